#include "pipeline/Phrases.h"

#include <gtest/gtest.h>

#include <vector>

namespace talmera::detail {
namespace {

// Levels of `frames` frames of 100 samples: 0 (dead) unless set.
struct Profile {
    Levels levels;
    std::vector<float> samples;

    explicit Profile(std::size_t frames) : samples(frames * 100, 0.0f) {
        levels.hop = 100;
        levels.rms.assign(frames, 0.0f);
        levels.live = 1.0f;
        levels.dead = 0.1f;
    }
    Profile& set(std::size_t from, std::size_t to, float level) {
        for (std::size_t i = from; i < to; ++i) levels.rms[i] = level;
        return *this;
    }
    std::vector<Phrase> phrases() const { return findPhrases(samples, levels); }
};

TEST(Phrases, ARunNeedsFourLiveFrames) {
    EXPECT_TRUE(Profile(400).set(200, 203, 2.0f).phrases().empty());
    const auto four = Profile(400).set(200, 204, 2.0f).phrases();
    ASSERT_EQ(four.size(), 1u);
    // Trimmed run [200, 204) widened by 25 frames and one more at the end.
    EXPECT_EQ(four[0].start, 175 * 100);
    EXPECT_EQ(four[0].end, 230 * 100);
    EXPECT_FALSE(four[0].atStart);
    EXPECT_FALSE(four[0].atEnd);
}

TEST(Phrases, QuietButNotDeadFramesAreKeptUpToSixHundredMilliseconds) {
    // Quiet frames (above dead, not live) from 0 to 1000, voice at 500..510.
    const auto phrases = Profile(1200).set(0, 1000, 0.5f).set(500, 510, 2.0f).phrases();
    ASSERT_EQ(phrases.size(), 1u);
    EXPECT_EQ(phrases[0].start, (440 - 25) * 100);
    EXPECT_EQ(phrases[0].end, (570 + 26) * 100);
}

TEST(Phrases, EdgeFlagsAndTheTakeEnd) {
    // Voice from the first frame to the last: the phrase is the whole take.
    const auto phrases = Profile(300).set(0, 300, 2.0f).phrases();
    ASSERT_EQ(phrases.size(), 1u);
    EXPECT_EQ(phrases[0].start, 0);
    EXPECT_EQ(phrases[0].end, 300 * 100);
    EXPECT_TRUE(phrases[0].atStart);
    EXPECT_TRUE(phrases[0].atEnd);
    // A run starting at frame 2 is not at the start.
    EXPECT_FALSE(Profile(300).set(2, 300, 2.0f).phrases()[0].atStart);
}

TEST(Phrases, ClosePhrasesMergeKeepingTheFirstStartAndTheLastEnd) {
    const auto phrases = Profile(400).set(0, 10, 2.0f).set(60, 400, 2.0f).phrases();
    ASSERT_EQ(phrases.size(), 1u);
    EXPECT_EQ(phrases[0].start, 0);
    EXPECT_EQ(phrases[0].end, 400 * 100);
    EXPECT_TRUE(phrases[0].atStart);
    EXPECT_TRUE(phrases[0].atEnd);
    // Far apart they stay two.
    EXPECT_EQ(Profile(400).set(0, 10, 2.0f).set(200, 400, 2.0f).phrases().size(), 2u);
}

TEST(Phrases, JoiningConcatenatesAndRecordsOffsets) {
    std::vector<float> samples(20);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
    const JoinedSignal joined = joinPhrases(samples, {{2, 5, false, false}, {10, 12, false, false}});
    EXPECT_EQ(joined.samples, (std::vector<float>{2, 3, 4, 10, 11}));
    EXPECT_EQ(joined.offsets, (std::vector<std::int64_t>{0, 3}));
}

}  // namespace
}  // namespace talmera::detail
