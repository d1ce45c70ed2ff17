// The real-size checkpoints the skeleton tests use, saved in the training
// layout, read as what they are. Runs first, as the setup of the others: it
// makes the checkpoints and the PyTorch outputs.

#include <gtest/gtest.h>

#include "VoiceConfigs.h"
#include "pth/Checkpoint.h"
#include "pth/PthInfo.h"

namespace talmera::test {
namespace {

TEST(VoiceCheckpoints, ReadAsTheirConfiguration) {
    for (const VoiceConfig& config : kVoiceConfigs) {
        SCOPED_TRACE(config.name());
        const pth::PthInfo info = pth::inspectPth(voiceCheckpoint(config).string());
        ASSERT_TRUE(info.ok) << info.error;
        EXPECT_EQ(info.version, config.version);
        EXPECT_EQ(info.sr, config.sr);
        EXPECT_EQ(info.sampleRate, config.rate);
        EXPECT_EQ(info.embeddingDim, config.dim);
        EXPECT_TRUE(info.f0);
        EXPECT_EQ(info.tensorCount, config.keys);
    }
}

TEST(VoiceCheckpoints, SummaryFromRangesEqualsAWholeFileRead) {
    for (const VoiceConfig& config : kVoiceConfigs) {
        SCOPED_TRACE(config.name());
        const std::string path = voiceCheckpoint(config).string();
        const pth::PthInfo info = pth::inspectPth(path);
        const pth::Checkpoint whole(path, true);
        ASSERT_TRUE(info.ok) << info.error;
        EXPECT_EQ(info.version, whole.version);
        EXPECT_EQ(info.sr, whole.sr);
        EXPECT_EQ(info.sampleRate, whole.sampleRate);
        EXPECT_EQ(info.f0, whole.f0);
        EXPECT_EQ(info.embeddingDim, whole.embeddingDim());
        EXPECT_EQ(info.tensorCount, static_cast<std::int64_t>(whole.tensors.size()));
    }
}

}  // namespace
}  // namespace talmera::test
