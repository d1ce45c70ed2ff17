#include "dsp/Levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace talmera::detail {
namespace {

std::vector<float> sine(std::size_t n, double freq, double rate, float amplitude) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
    return x;
}

TEST(Levels, EmptySignalHasHopButNoFrames) {
    const Levels levels = measureLevels({}, 44100.0);
    EXPECT_EQ(levels.hop, 441);
    EXPECT_TRUE(levels.rms.empty());
    EXPECT_EQ(levels.live, 0.0f);
    EXPECT_EQ(levels.dead, 0.0f);
}

TEST(Levels, FramesCoverEveryHopAndSpanTwoHops) {
    const double rate = 16000.0;
    const auto x = sine(1000, 1000.0, rate, 0.5f);  // hop 160: 6 full hops and one of 40 samples
    const Levels levels = measureLevels(x, rate);
    EXPECT_EQ(levels.hop, 160);
    ASSERT_EQ(levels.rms.size(), 7u);
    const float full = 0.5f / std::sqrt(2.0f);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_NEAR(levels.rms[i], full, 0.01f) << i;
    // The last frame has only its own 40 samples over two hops.
    EXPECT_NEAR(levels.rms[6], full * std::sqrt(40.0f / 320.0f), 0.01f);
}

TEST(Levels, RumbleBelowTheHighPassDoesNotCount) {
    const double rate = 48000.0;
    const auto hum = sine(48000, 20.0, rate, 0.5f);
    const Levels levels = measureLevels(hum, rate);
    // A 20 Hz tone lies 2 octaves under the 70 Hz corner of a 12 dB/octave filter.
    EXPECT_LT(levels.rms[50], 0.5f / std::sqrt(2.0f) * 0.1f);
}

TEST(Levels, ThresholdsFollowTheLoudFrames) {
    const double rate = 16000.0;
    auto x = sine(16000, 300.0, rate, 0.4f);
    x.resize(32000, 0.0f);  // one second of voice, one of digital silence
    const Levels levels = measureLevels(x, rate);
    const float loud = 0.4f / std::sqrt(2.0f);
    EXPECT_NEAR(levels.live, 0.0316f * loud, 0.0316f * loud * 0.02f);
    EXPECT_NEAR(levels.dead, 0.01f * loud, 0.01f * loud * 0.02f);
}

TEST(Levels, SteadyNoiseLiftsTheThresholdsOverItsFloor) {
    const double rate = 16000.0;
    auto x = sine(32000, 300.0, rate, 0.4f);
    std::fill(x.begin() + 16000, x.end(), 0.0f);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (float& s : x) s += noise(rng);
    const Levels levels = measureLevels(x, rate);
    const float loud = 0.4f / std::sqrt(2.0f);
    const float floor = levels.rms.at(150);  // a frame of noise alone
    // Without the steady-noise rule live would be 0.0316 x loud = 0.0089, under
    // the floor of about 0.01; with it live clears the floor by about 10 dB
    // (capped at a quarter of the loud level) and dead by about 6 dB.
    EXPECT_GT(levels.live, 2.8f * floor);
    EXPECT_LE(levels.live, 0.25f * loud * 1.02f);
    EXPECT_GT(levels.dead, 1.8f * floor);
    EXPECT_LE(levels.dead, levels.live);
}

}  // namespace
}  // namespace talmera::detail
