#include "ActiveConversion.h"

#include "Fixtures.h"
#include "pipeline/Pipeline.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

namespace talmera {
namespace {

TEST(ActiveConversion, CancelAbortsOnlyTheConversionOfItsJob) {
    const test::ScratchDir data;
    const test::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    Pipeline::Params params;
    params.threads = 1;
    Pipeline pipeline(test::fixtureFile("make_models.py", "contentvec_768.onnx").string(),
                      test::fixtureFile("make_models.py", "sine_dyn.onnx").string(), "", "", params);
    ActiveConversion active;

    active.abortJob("7");  // nothing runs: nothing to stop
    {
        const ActiveScope running(active, pipeline, "8");
        active.abortJob("7");  // the CANCEL of a job that has just ended
        EXPECT_FALSE(pipeline.abortFlag.load());
        active.abortJob("8");
        EXPECT_TRUE(pipeline.abortFlag.load());
    }
    pipeline.abortFlag = false;
    active.abort();  // after the conversion: no effect
    EXPECT_FALSE(pipeline.abortFlag.load());
    {
        const ActiveScope running(active, pipeline, "");
        active.abort();  // the end of input stops whatever runs
        EXPECT_TRUE(pipeline.abortFlag.load());
    }
}

}  // namespace
}  // namespace talmera
