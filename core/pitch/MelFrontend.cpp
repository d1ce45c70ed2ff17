/*
 * Builds once the tables a log-mel spectrogram needs: a periodic Hann window, FFT twiddles and
 * bit-reversal order, and a triangular mel filterbank with, per band, the range of bins holding
 * nonzero weights. computeLogMel only reads those tables. It cuts the 16 kHz signal into
 * 1024-sample frames centred every 160 samples, with reflected edges, and takes each frame's FFT
 * magnitude. It then sums each band over its bin range and stores the log, floored at 1e-5,
 * band-major into a zero-filled buffer padded to a multiple of 32 frames.
 */
#include "pitch/MelFrontend.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace talmera::rmvpe {
namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kMelLow = 47.29340817558667;     // HTK mel of 30 Hz
constexpr double kMelSpan = 2792.729638532732;    // HTK mel of 8000 Hz minus that of 30 Hz
constexpr double kLogFloor = 1e-5;

// Edges are evenly spaced in HTK mel: k = 0 gives 30 Hz and k = 129 gives 8000 Hz, so 128 bands
// need 130 edges.
double melEdgeHz(int k) {
    const double mel = kMelLow + k * kMelSpan / (kMelBands + 1);
    return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

// Input position of a frame sample: mirrored at both edges without repeating
// the edge sample, then clamped for signals shorter than the mirror reach.
std::int64_t reflectedIndex(std::int64_t p, std::int64_t n) {
    // With n = 10, p = −3 maps to 3 and p = 12 maps to 6. With n = 2, p = −5 maps to 5, then to
    // −3, and the clamp gives 0.
    if (p < 0)
        p = -p;
    if (p >= n)
        p = 2 * n - 2 - p;
    return std::clamp<std::int64_t>(p, 0, n - 1);
}

}  // namespace

MelFrontend::MelFrontend()
    : window(kMelFftSize),
      filterbank(static_cast<std::size_t>(kMelBands) * kMelBins, 0.0f),
      bandStart(kMelBands, 0),
      bandEnd(kMelBands, 0),
      twiddles(detail::stageTwiddles(kMelFftSize)),
      bitReverse(detail::bitReversalOrder(kMelFftSize)) {
    for (int n = 0; n < kMelFftSize; ++n)
        window[static_cast<std::size_t>(n)] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * n / kMelFftSize));

    double edges[kMelBands + 2];
    for (int k = 0; k < kMelBands + 2; ++k)
        edges[k] = melEdgeHz(k);

    for (int b = 0; b < kMelBands; ++b) {
        const double low = edges[b], centre = edges[b + 1], high = edges[b + 2];
        // Unit-area triangles: the peak is 2 / the width in Hz.
        const double areaScale = 2.0 / (high - low);
        float* row = filterbank.data() + static_cast<std::size_t>(b) * kMelBins;
        for (int j = 0; j < kMelBins; ++j) {
            // The 513 bins run from 0 to 8000 Hz in steps of 15.625 Hz.
            const double f = j * (kSampleRate / 2.0) / (kMelBins - 1);
            const double rising = (f - low) / (centre - low);
            const double falling = (high - f) / (high - centre);
            // The smaller slope is negative outside (low, high) and peaks at 1 at the centre, so
            // the weight is positive only inside the triangle.
            const double weight = std::min(rising, falling) * areaScale;
            if (weight <= 0.0)
                continue;
            row[j] = static_cast<float>(weight);
            // A bandEnd of 0 means no nonzero bin has been seen yet. The nonzero bins form one
            // run, so start and end bound them all.
            if (bandEnd[static_cast<std::size_t>(b)] == 0)
                bandStart[static_cast<std::size_t>(b)] = j;
            bandEnd[static_cast<std::size_t>(b)] = j + 1;
        }
    }
}

std::vector<float> MelFrontend::computeLogMel(const std::vector<float>& samples16k, int& frames,
                                              int& paddedFrames) const {
    const auto n = static_cast<std::int64_t>(samples16k.size());
    // 16000 samples give 101 frames and 32 × (16000 / 5120) + 32 = 128 padded frames. The padding
    // always reaches at least frames.
    frames = static_cast<int>(n / kMelHop + 1);
    paddedFrames = static_cast<int>(kMelFrameMultiple * (n / (kMelHop * kMelFrameMultiple)) + kMelFrameMultiple);
    std::vector<float> mel(static_cast<std::size_t>(kMelBands) * static_cast<std::size_t>(paddedFrames), 0.0f);

    std::vector<std::complex<double>> spectrum(kMelFftSize);
    std::vector<double> magnitude(kMelBins);
    for (int t = 0; t < frames; ++t) {
        // Window the frame centred on sample 160 t; an empty signal reads as silence.
        const std::int64_t start = static_cast<std::int64_t>(t) * kMelHop - kMelFftSize / 2;
        for (int j = 0; j < kMelFftSize; ++j) {
            const double sample = n > 0 ? samples16k[static_cast<std::size_t>(reflectedIndex(start + j, n))] : 0.0;
            spectrum[static_cast<std::size_t>(j)] = {sample * window[static_cast<std::size_t>(j)], 0.0};
        }

        detail::fftWithTables(spectrum.data(), bitReverse, twiddles);
        for (int j = 0; j < kMelBins; ++j)
        {
            const std::complex<double>& bin = spectrum[static_cast<std::size_t>(j)];
            magnitude[static_cast<std::size_t>(j)] = std::sqrt(bin.real() * bin.real() + bin.imag() * bin.imag());
        }

        // Mel projection over each band's nonzero bins, then the clamped log.
        for (int b = 0; b < kMelBands; ++b) {
            const float* row = filterbank.data() + static_cast<std::size_t>(b) * kMelBins;
            double energy = 0.0;
            for (int j = bandStart[static_cast<std::size_t>(b)]; j < bandEnd[static_cast<std::size_t>(b)]; ++j)
                energy += row[j] * magnitude[static_cast<std::size_t>(j)];
            mel[static_cast<std::size_t>(b) * static_cast<std::size_t>(paddedFrames) + static_cast<std::size_t>(t)] =
                static_cast<float>(std::log(std::max(energy, kLogFloor)));
        }
    }
    return mel;
}

}  // namespace talmera::rmvpe
