// Real-size checkpoints of every configuration baked through the shipped
// skeletons by talmera-convd: the baked models compute what the PyTorch
// definition computes, at the dynamic length and at each fixed one. PyTorch
// takes minutes for the longer lengths, so there the fixed-length model is
// held to the dynamic one, which PyTorch checked at the shorter ones.

#include <gtest/gtest.h>

#include "OrtTestSupport.h"
#include "ArrayFile.h"
#include "EngineBake.h"
#include "ort/OrtModel.h"
#include "ThrownText.h"
#include "VoiceConfigs.h"
#include "pth/Bake.h"

#include <cmath>
#include <map>

namespace talmera::test {
namespace {
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr int kDynamicFrames = 137;     // the fixture's length for the dynamic model
constexpr int kLongestReference = 300;  // the fixture's PyTorch outputs go up to this length

// The baked model with its source noise replaced by zeros, run by ONNX
// Runtime on the fixture's inputs for `frames` frames.
std::vector<float> runQuiet(const fs::path& baked, const VoiceConfig& config, int frames,
                            std::vector<std::int64_t>& shape) {
    const fs::path quiet = baked.string() + ".quiet.onnx";
    const CommandResult silenced = runCommand(
        {python3(), (sourceDir() / "tools/skeletons/silence_source_noise.py").string(), baked.string(), quiet.string()});
    EXPECT_EQ(silenced.status, 0) << silenced.output;
    Ort::Env& env = testEnv();  // sets the runtime up before any tensor is made
    const std::string in = "in" + std::to_string(frames) + "_";
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace("phone", ownedTensor<float>({1, frames, config.dim},
                                               readArray<float>(voiceFixture(in + "phone" + std::to_string(config.dim) + ".bin"))));
    inputs.emplace("phone_lengths", ownedTensor<std::int64_t>({1}, {frames}));
    inputs.emplace("pitch", ownedTensor<std::int64_t>({1, frames}, readArray<std::int64_t>(voiceFixture(in + "pitch.bin"))));
    inputs.emplace("pitchf", ownedTensor<float>({1, frames}, readArray<float>(voiceFixture(in + "pitchf.bin"))));
    inputs.emplace("ds", ownedTensor<std::int64_t>({1}, {0}));
    inputs.emplace("rnd", ownedTensor<float>({1, 192, frames}, readArray<float>(voiceFixture(in + "rnd.bin"))));
    OrtModel model(env, quiet.string(), 2, Accel::CPU, "");
    std::vector<float> audio = model.run(inputs, shape, nullptr);
    fs::remove(quiet);
    return audio;
}

double relativeRms(const std::vector<float>& got, const std::vector<float>& want) {
    double error = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        error += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
        energy += double(want[i]) * want[i];
    }
    return std::sqrt(error / energy);
}

class SkeletonBake : public ::testing::TestWithParam<VoiceConfig> {};

TEST_P(SkeletonBake, BakedModelsComputeTheSynthesizerAtEveryLength) {
    const VoiceConfig& config = GetParam();
    ScratchDir scratch;
    const auto baked = [&](int frames) { return scratch / (std::to_string(frames) + ".onnx"); };
    Lines jobs, expectedReplies;
    for (int frames : kSkeletonLengths) {
        const std::string id = std::to_string(frames);
        jobs.push_back(bakeLine(id, voiceCheckpoint(config), skeletonFile(config, frames), baked(frames)));
        expectedReplies.push_back("D\t" + id + "\tok\t-\t0");
    }
    ASSERT_EQ(bakeThroughEngine(jobs), expectedReplies);

    for (int frames : kSkeletonLengths) {
        SCOPED_TRACE(config.name() + " skeleton of " + std::to_string(frames) + " frames");
        const int length = frames == 0 ? kDynamicFrames : frames;
        std::vector<std::int64_t> shape;
        const std::vector<float> audio = runQuiet(baked(frames), config, length, shape);
        ASSERT_EQ(shape, (std::vector<std::int64_t>{1, 1, std::int64_t(length) * config.hop()}));
        std::vector<float> expected;
        if (length <= kLongestReference) {
            expected = readArray<float>(voiceFixture(config.name() + "_" + std::to_string(length) + "_audio.bin"));
        } else {
            std::vector<std::int64_t> dynamicShape;
            expected = runQuiet(baked(0), config, length, dynamicShape);
        }
        ASSERT_EQ(audio.size(), expected.size());
        EXPECT_LT(relativeRms(audio, expected), 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, SkeletonBake, ::testing::ValuesIn(kVoiceConfigs),
                         [](const auto& instance) { return instance.param.name(); });

// Tensors the skeleton does not name (training leftovers) are ignored; a
// tensor of another shape is refused, and so is a checkpoint of another
// version or rate before any tensor is read.
TEST(SkeletonBakeRefusals, LeftoversAreIgnoredAndForeignCheckpointsRefused) {
    ScratchDir scratch;
    const VoiceConfig& v2at40 = kVoiceConfigs[4];
    const fs::path dyn = skeletonFile(v2at40, 0);
    const Lines replies = bakeThroughEngine({
        bakeLine("clean", voiceCheckpoint(v2at40), dyn, scratch / "clean.onnx"),
        bakeLine("leftovers", voiceFixture("v2_40k_leftovers.pth"), dyn, scratch / "leftovers.onnx"),
        bakeLine("v1", voiceCheckpoint(kVoiceConfigs[1]), dyn, scratch / "v1.onnx"),
    });
    EXPECT_EQ(replies, (Lines{"D\tclean\tok\t-\t0", "D\tleftovers\tok\t-\t0", "E\tv1\tskeleton does not fit this model"}));
    EXPECT_TRUE(readBytes(scratch / "clean.onnx") == readBytes(scratch / "leftovers.onnx"));
    EXPECT_FALSE(fs::exists(scratch / "v1.onnx"));

    // Baking itself checks every shape, whatever the metadata say.
    const std::pair<const VoiceConfig*, std::string> foreign[] = {
        {&kVoiceConfigs[1], "shape mismatch on enc_p.emb_phone.weight (model does not fit this skeleton)"},
        {&kVoiceConfigs[5], "shape mismatch on dec.ups.0.weight_v (model does not fit this skeleton)"},
    };
    for (const auto& [config, message] : foreign) {
        const fs::path out = scratch / (config->name() + ".onnx");
        EXPECT_EQ(thrownText([&] { pth::bake(voiceCheckpoint(*config).string(), dyn.string(), out.string()); }), message);
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace talmera::test
