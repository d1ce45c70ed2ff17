// A baked voice model is an ordinary synthesizer: the conversion pipeline
// loads it, dynamic or fixed-length.

#include <gtest/gtest.h>

#include "../OrtTestSupport.h"
#include "Pipeline.h"
#include "pth/Bake.h"

namespace talmera {
namespace {

TEST(BakedModelPipeline, LoadsDynamicAndFixedLengthModels) {
    test::ScratchDir scratch;
    test::ScopedEnv xdg("XDG_DATA_HOME", scratch.path().string());
    const std::string checkpoint = test::fixtureFile("make_checkpoints.py", "voice.pth").string();
    const std::pair<const char*, int> cases[] = {{"rvc_v2_40k_dyn", 0}, {"rvc_v2_40k_b300", 300}};
    for (const auto& [skeleton, frames] : cases) {
        SCOPED_TRACE(skeleton);
        const std::string model = (scratch / (std::string(skeleton) + ".onnx")).string();
        pth::bake(checkpoint, test::fixtureFile("make_skeletons.py", std::string(skeleton) + ".tlsk").string(), model);

        Pipeline::Params params;
        params.threads = 1;
        const Pipeline pipeline(test::modelPath("contentvec_768.onnx"), model, "", "", params);
        EXPECT_EQ(pipeline.synthFixedFrames, frames);
        EXPECT_EQ(pipeline.provider(), "CPU");
    }
}

}  // namespace
}  // namespace talmera
