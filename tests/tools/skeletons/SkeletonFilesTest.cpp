// The skeletons the build makes: one per configuration and length, described
// by their metadata, small, and matched by real-size checkpoints of their own
// configuration only.

#include <gtest/gtest.h>

#include "VoiceConfigs.h"
#include "pth/PthInfo.h"
#include "pth/SkeletonMeta.h"

#include <algorithm>
#include <set>

namespace talmera::test {
namespace {
namespace fs = std::filesystem;

TEST(ShippedSkeletons, EachConfigurationAndLengthHasItsOwnFile) {
    std::set<std::string> expected;
    std::uintmax_t total = 0;
    for (const VoiceConfig& config : kVoiceConfigs) {
        for (int frames : kSkeletonLengths) {
            const fs::path file = skeletonFile(config, frames);
            SCOPED_TRACE(file.string());
            expected.insert(file.filename().string());
            const pth::SkeletonMeta meta = pth::readSkeletonMeta(file.string());
            EXPECT_EQ(meta.version, config.version);
            EXPECT_EQ(meta.sr, config.sr);
            EXPECT_EQ(meta.sampleRate, config.rate);
            EXPECT_EQ(meta.dim, config.dim);
            EXPECT_EQ(meta.block, frames);
            EXPECT_EQ(meta.dynamic, frames == 0);
            // Without its weights a synthesizer of 27 to 29 million parameters
            // is a graph of a few hundred kilobytes.
            const std::uintmax_t size = fs::file_size(file);
            EXPECT_LT(size, 1u << 20);
            total += size;
        }
    }
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(QUENDA_SKELETON_DIR))
        if (entry.path().extension() == ".tlsk") present.insert(entry.path().filename().string());
    EXPECT_EQ(present, expected);
    RecordProperty("total_bytes", std::to_string(total));
}

TEST(ShippedSkeletons, CheckpointsMatchTheirOwnConfigurationOnly) {
    for (const VoiceConfig& owner : kVoiceConfigs) {
        pth::PthInfo info = pth::inspectPth(voiceCheckpoint(owner).string());
        ASSERT_TRUE(info.ok) << info.error;
        // A checkpoint without a version entry is told by its content width.
        pth::PthInfo unversioned = info;
        unversioned.version.clear();
        for (const pth::PthInfo& summary : {info, unversioned}) {
            for (const VoiceConfig& config : kVoiceConfigs) {
                for (int frames : kSkeletonLengths) {
                    const fs::path file = skeletonFile(config, frames);
                    EXPECT_EQ(pth::skeletonMatches(pth::readSkeletonMeta(file.string()), summary), &config == &owner)
                        << owner.name() << " (version '" << summary.version << "') against " << file.filename();
                }
            }
        }
    }
}

}  // namespace
}  // namespace talmera::test
