/*
 * Reduces steady noise in two passes over Hann-windowed frames. estimateNoise takes a low
 * percentile of each bin's power across the take as its noise level. The second pass applies a
 * per-bin Wiener gain driven by a decision-directed a-priori SNR and floored at floorDb below
 * unity, then rebuilds the signal by weighted overlap-add. Frames run from one frame before the
 * signal to past its end, with zeros outside, so every sample gets full overlap.
 */
#include "dsp/SteadyNoise.h"

#include "dsp/Fft.h"
#include "dsp/SampleRate.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>

namespace talmera {
namespace {

using Complex = std::complex<double>;

constexpr int kMinFrameSize = 256;
constexpr double kFrameSeconds = 0.016;
constexpr std::int64_t kMaxEstimateFrames = 4000;
constexpr double kNoisePercentile = 0.1;
// The 10th percentile of an exponentially distributed power sits at about
// 0.105 of its mean: dividing by it turns the percentile into a mean estimate.
constexpr double kPercentileToMean = 0.105;
constexpr double kPriorSmoothing = 0.96;
constexpr double kSilentBinPower = 1e-20;
constexpr double kMinWindowSum = 1e-9;

// Either part infinite gives infinity whatever the other part holds, so the bin reads as loud
// rather than as an undefined sum.
double binPower(const Complex& bin) {
    if (std::isinf(bin.real()) || std::isinf(bin.imag()))
        return std::numeric_limits<double>::infinity();
    return bin.real() * bin.real() + bin.imag() * bin.imag();
}

// Frames start N samples before the signal and end past it; outside samples are 0.
void loadWindowedFrame(std::vector<Complex>& buffer, const std::vector<float>& samples, std::int64_t frame,
                       std::int64_t hop, const std::vector<double>& window) {
    const auto size = static_cast<std::int64_t>(window.size());
    const auto len = static_cast<std::int64_t>(samples.size());
    // Frame d starts at d × hop - N, so frame 0 holds only zeros and the frames begin one whole
    // frame before the signal.
    const std::int64_t start = frame * hop - size;
    for (std::int64_t j = 0; j < size; ++j) {
        const std::int64_t i = start + j;
        const double sample = (i >= 0 && i < len) ? samples[static_cast<std::size_t>(i)] : 0.0;
        buffer[static_cast<std::size_t>(j)] = Complex(sample * window[static_cast<std::size_t>(j)], 0.0);
    }
}

// Per-bin noise power: a low percentile of the bin's power over frames spread
// across the whole take, scaled to the mean.
std::vector<double> estimateNoise(const std::vector<float>& samples, std::int64_t frames, std::int64_t hop,
                                  const std::vector<double>& window) {
    const auto size = static_cast<std::int64_t>(window.size());
    const std::size_t bins = static_cast<std::size_t>(size / 2 + 1);
    const auto len = static_cast<std::int64_t>(samples.size());
    // Thins long takes: e.g. 10,000 frames give stride 2, so 5,000 frames are measured.
    const std::int64_t stride = std::max<std::int64_t>(1, frames / kMaxEstimateFrames);

    std::vector<std::vector<float>> powers(bins);
    std::vector<Complex> buffer(static_cast<std::size_t>(size));
    for (std::int64_t d = 0; d < frames; d += stride) {
        // Skips frames made only of padding: frame 0, and frames that start at or after the
        // signal's end.
        if (!(d * hop > 0 && d * hop < len + size))
            continue;
        loadWindowedFrame(buffer, samples, d, hop, window);
        denoise_detail::fft(buffer, false);
        for (std::size_t k = 0; k < bins; ++k)
            powers[k].push_back(static_cast<float>(binPower(buffer[k])));
    }

    std::vector<double> noise(bins, 0.0);
    for (std::size_t k = 0; k < bins; ++k) {
        std::vector<float>& list = powers[k];
        if (list.empty())
            continue;
        // Rank floor(0.1 × (count - 1)); e.g. 5,000 powers give rank 499.
        const auto rank = static_cast<std::size_t>(kNoisePercentile * static_cast<double>(list.size() - 1));
        std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(rank), list.end());
        noise[k] = static_cast<double>(list[rank]) / kPercentileToMean;
    }
    return noise;
}

}  // namespace

std::vector<float> reduceSteadyNoise(const std::vector<float>& samples, double rate, double floorDb) {
    detail::checkSampleRate(rate);
    const auto len = static_cast<std::int64_t>(samples.size());

    // Frame size: a power of two of at least 16 ms. The doubling stops once the
    // take is too short for the size anyway, so a huge rate cannot run it away.
    std::int64_t size = kMinFrameSize;
    // At 48 kHz, 768 samples are needed, so 256 becomes 512 and then 1024; at 16 kHz, 256 already
    // covers 16 ms and stays.
    while (kFrameSeconds * rate > static_cast<double>(size) && size <= len)
        size *= 2;
    // A take shorter than four frames, or a floor of 0 dB or less, comes back unchanged.
    if (floorDb <= 0.0 || len < 4 * size)
        return samples;
    // A quarter-frame hop gives 75% overlap; the frame count runs until a frame starts at or past
    // the signal's end, so the tail is fully covered.
    const std::int64_t hop = size / 4;
    const std::int64_t frames = (len + size) / hop + 1;
    const std::size_t bins = static_cast<std::size_t>(size / 2 + 1);

    std::vector<double> window(static_cast<std::size_t>(size));
    for (std::size_t j = 0; j < window.size(); ++j)
        window[j] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(size)));

    const std::vector<double> noise = estimateNoise(samples, frames, hop, window);
    // Linear gain floor: floorDb 20 gives 0.1, so no bin is cut by more than 20 dB.
    const double minGain = std::pow(10.0, -floorDb / 20.0);

    // Gain pass: decision-directed a-priori SNR, Wiener gain, overlap-add.
    std::vector<double> prior(bins, 0.0);
    // Signal sample i sits at index i + N; the extra 2N holds the frames that hang over both ends.
    std::vector<double> acc(static_cast<std::size_t>(len + 2 * size), 0.0);
    std::vector<double> weight(acc.size(), 0.0);
    std::vector<Complex> buffer(static_cast<std::size_t>(size));
    const auto n = static_cast<std::size_t>(size);
    for (std::int64_t d = 0; d < frames; ++d) {
        loadWindowedFrame(buffer, samples, d, hop, window);
        denoise_detail::fft(buffer, false);
        for (std::size_t k = 0; k < bins; ++k) {
            // Bins with essentially no noise pass through unchanged.
            if (noise[k] > kSilentBinPower) {
                const double snr = binPower(buffer[k]) / noise[k];
                // Smoothed a-priori SNR: 96% from the previous frame's estimate, 4% from the
                // current SNR's excess over 1.
                const double xi = kPriorSmoothing * prior[k] + (1.0 - kPriorSmoothing) * std::max(snr - 1.0, 0.0);
                const double gain = std::max(minGain, xi / (1.0 + xi));
                // This frame's clean-to-noise estimate, carried into the next frame's prior.
                prior[k] = gain * gain * snr;
                buffer[k] *= gain;
            }
            // Mirrors the positive bins onto the negative ones so the inverse stays real; bins 0
            // and N/2 are their own mirrors.
            if (k > 0 && k < n / 2)
                buffer[n - k] = std::conj(buffer[k]);
        }
        denoise_detail::fft(buffer, true);
        const auto base = static_cast<std::size_t>(d * hop);
        for (std::size_t j = 0; j < n; ++j) {
            // The inverse fft is unscaled, hence the division by N; the window is applied again,
            // and weight sums its square.
            acc[base + j] += buffer[j].real() / static_cast<double>(size) * window[j];
            weight[base + j] += window[j] * window[j];
        }
    }

    std::vector<float> out(samples.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(acc[i + n] / std::max(kMinWindowSum, weight[i + n]));
    return out;
}

}  // namespace talmera
