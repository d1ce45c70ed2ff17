/*
 * Implements the placeholder effect: a pitch shift that keeps the take's length by overlap-adding
 * resampled Hann frames, a one-pole tilt applied after it, and the length of the effect's progress
 * waits. The window is built once and shared by every call.
 */
#include "PlaceholderEffect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace talmera::placeholder {
namespace {

constexpr int kFrame = 2048;
constexpr int kHop = 512;

// Symmetric Hann window (2047 in the denominator), in single precision.
const std::array<float, kFrame>& hann() {
    // A function-local static is built on the first call only, and C++ makes that first build safe
    // when several threads call at once.
    static const std::array<float, kFrame> window = [] {
        std::array<float, kFrame> w{};
        for (int i = 0; i < kFrame; ++i)
            w[static_cast<std::size_t>(i)] =
                0.5f * (1.0f - std::cos(2.0f * juce::MathConstants<float>::pi * static_cast<float>(i) /
                                        static_cast<float>(kFrame - 1)));
        return w;
    }();
    return window;
}

}  // namespace

void pitchShiftSameLength(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, double ratio) {
    // A buffer with no channels counts as empty, whatever sample count it reports.
    const int n = in.getNumChannels() > 0 ? in.getNumSamples() : 0;
    // Sized to at least one sample, so an empty input still yields a one-sample silent buffer,
    // never a zero-length one.
    out.setSize(1, std::max(n, 1));
    out.clear();
    if (n == 0) return;
    const float* src = in.getReadPointer(0);
    float* dst = out.getWritePointer(0);
    // A ratio within 1e-6 of 1 copies the input exactly and skips the window weighting and its
    // small division error.
    if (std::abs(ratio - 1.0) < 1e-6) {
        std::copy(src, src + n, dst);
        return;
    }

    const auto& w = hann();
    // Starting at 1e-6 instead of 0 keeps the final division finite: an unreached position divides
    // 0 by 1e-6 and stays 0.
    std::vector<float> weight(static_cast<std::size_t>(n), 1e-6f);
    for (int s = 0; s < n; s += kHop) {
        for (int i = 0; i < kFrame && s + i < n; ++i) {
            // Output sample s+i of the frame starting at s reads source position s + i*ratio. With
            // ratio 2 and s = 512, output 522 reads source 532, so frames run ahead through the
            // source and the pitch rises.
            const double p = i * ratio + s;
            const auto k = static_cast<long long>(p);
            // The interpolation needs src[k+1], so a frame stops where that would pass the end.
            // With ratio above 1, frames near the end cover fewer output samples.
            if (k + 1 >= n) break;
            const double frac = p - static_cast<double>(k);
            const auto v = static_cast<float>(src[k + 1] * frac + src[k] * (1.0 - frac));
            dst[s + i] += v * w[static_cast<std::size_t>(i)];
            weight[static_cast<std::size_t>(s + i)] += w[static_cast<std::size_t>(i)];
        }
    }
    // Dividing by the summed window weights undoes the overlap gain; for example, two frames with
    // weights 0.5 and 0.5 sum to 1.
    for (int j = 0; j < n; ++j) dst[j] /= weight[static_cast<std::size_t>(j)];
}

void applyTilt(juce::AudioBuffer<float>& buffer, float formant) {
    if (std::abs(formant) <= 0.001f || buffer.getNumChannels() == 0) return;
    float* x = buffer.getWritePointer(0);
    float low = 0.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i) {
        // `low` follows the signal with coefficient 0.15, and x - low is what lies above it. With
        // formant 0.5, 0.4 of that part is added.
        low += (x[i] - low) * 0.15f;
        x[i] = std::clamp(x[i] + (x[i] - low) * formant * 0.8f, -1.0f, 1.0f);
    }
}

int stepMilliseconds(int samples, double rate) {
    // The rate is clamped to at least 1 so the division cannot be by zero. For 480000 samples at
    // 48000 Hz the result is 10 s, giving 800 ms and 66 ms per step; a 1 s take gives 80 ms,
    // raised to 300, so 25 ms per step.
    const auto t = static_cast<int>(samples / std::max(rate, 1.0) * 1000.0 * 0.08);
    return std::max(t, 300) / kSteps;
}

}  // namespace talmera::placeholder
