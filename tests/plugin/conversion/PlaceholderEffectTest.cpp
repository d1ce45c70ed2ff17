// The placeholder effect's pitch shift, tilt and pacing.

#include "conversion/PlaceholderEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talmera {
namespace {

juce::AudioBuffer<float> bufferOf(const std::vector<float>& samples) {
    juce::AudioBuffer<float> buffer(1, static_cast<int>(samples.size()));
    for (int i = 0; i < buffer.getNumSamples(); ++i) buffer.setSample(0, i, samples[static_cast<std::size_t>(i)]);
    return buffer;
}

juce::AudioBuffer<float> sine(double hz, double rate, int samples) {
    juce::AudioBuffer<float> buffer(1, samples);
    for (int i = 0; i < samples; ++i)
        buffer.setSample(0, i, static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / rate)));
    return buffer;
}

// The frequency (1 Hz steps, 20...1000 Hz) with the most energy in samples
// [from, from + count).
int dominantHz(const juce::AudioBuffer<float>& buffer, double rate, int from, int count) {
    int best = 0;
    double bestPower = -1.0;
    for (int hz = 20; hz <= 1000; ++hz) {
        double re = 0.0, im = 0.0;
        for (int i = from; i < from + count; ++i) {
            const double phase = 2.0 * std::numbers::pi * hz * i / rate;
            re += buffer.getSample(0, i) * std::cos(phase);
            im += buffer.getSample(0, i) * std::sin(phase);
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = hz;
        }
    }
    return best;
}

TEST(PitchShiftSameLength, KeepsTheLengthAndMovesThePitch) {
    const auto in = sine(100.0, 48000.0, 48000);
    juce::AudioBuffer<float> out;
    placeholder::pitchShiftSameLength(in, out, 2.0);
    ASSERT_EQ(out.getNumChannels(), 1);
    ASSERT_EQ(out.getNumSamples(), 48000);
    // Each frame starts at its own phase, so the overlap smears the tone a little.
    EXPECT_NEAR(dominantHz(out, 48000.0, 12000, 24000), 200, 10);
}

TEST(PitchShiftSameLength, TinyRatioChangeCopiesAndShortInputsGiveZeros) {
    const struct {
        std::vector<float> in;
        double ratio;
        std::vector<float> out;
    } cases[] = {
        {{0.25f, -0.5f, 0.75f}, 1.0000005, {0.25f, -0.5f, 0.75f}},  // below the 1e-6 threshold: copied
        {{0.7f}, 2.0, {0.0f}},                                      // the first frame ends at once
        {{}, 2.0, {0.0f}},                                          // empty in, one silent sample out
        {{}, 1.0, {0.0f}},
    };
    for (const auto& c : cases) {
        juce::AudioBuffer<float> out(2, 7);
        out.clear();
        placeholder::pitchShiftSameLength(bufferOf(c.in), out, c.ratio);
        ASSERT_EQ(out.getNumChannels(), 1);
        ASSERT_EQ(out.getNumSamples(), static_cast<int>(c.out.size()));
        for (int i = 0; i < out.getNumSamples(); ++i)
            EXPECT_EQ(out.getSample(0, i), c.out[static_cast<std::size_t>(i)]) << "ratio " << c.ratio << " at " << i;
    }
}

TEST(PlaceholderTilt, BrightensAgainstTheLowPassAndClamps) {
    const struct {
        std::vector<float> in;
        float formant;
        int index;
        float expected;
    } cases[] = {
        {{1.5f, 0.5f}, 0.0005f, 0, 1.5f},                      // no tilt: untouched, not clamped
        {{0.5f}, 1.0f, 0, 0.84f},                              // 0.5 + (0.5 - 0.075) * 0.8
        {std::vector<float>(200, 0.9f), 1.0f, 199, 0.9f},      // a steady 0.9 settles back to 0.9
        {{0.9f, 0.9f, 0.9f, 1.5f}, 1.0f, 3, 1.0f},             // a jump to 1.5 is clamped
        {{-1.5f}, 1.0f, 0, -1.0f},
    };
    for (const auto& c : cases) {
        auto buffer = bufferOf(c.in);
        placeholder::applyTilt(buffer, c.formant);
        EXPECT_NEAR(buffer.getSample(0, c.index), c.expected, 1e-5f) << "formant " << c.formant;
        if (c.formant > 0.001f) {
            for (int i = 0; i < buffer.getNumSamples(); ++i) EXPECT_LE(std::abs(buffer.getSample(0, i)), 1.0f);
        }
    }
}

TEST(PlaceholderPacing, WaitsEightPercentOfTheTakeAtLeast300Ms) {
    const struct {
        int samples;
        double rate;
        int stepMs;
    } cases[] = {
        {96000, 48000.0, 25},      // 2 s: 160 ms, raised to 300
        {2880000, 48000.0, 400},   // 60 s: 4800 ms
        {0, 0.0, 25},              // no rate: treated as 1 Hz
        {441000, 44100.0, 66},     // 10 s: 800 ms / 12
    };
    for (const auto& c : cases)
        EXPECT_EQ(placeholder::stepMilliseconds(c.samples, c.rate), c.stepMs) << c.samples << " at " << c.rate;
}

}  // namespace
}  // namespace talmera
