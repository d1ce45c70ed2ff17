#pragma once
// The log-mel spectrogram that RMVPE pitch models read: 128 bands over a
// 1024-point spectrum of the 16 kHz signal, one frame per 160 samples.
//
// The bands must match the front end the models were trained on: each band
// sums the spectrum's magnitude through a triangle of unit area (HTK mel edges
// between 30 and 8000 Hz, triangles scaled by 2 / their width in Hz).
//
// Built once per pipeline and read-only afterwards; computeLogMel may run on
// several threads at once.

#include <complex>
#include <vector>

namespace talmera::rmvpe {

inline constexpr int kMelBands = 128;
inline constexpr int kMelFftSize = 1024;
inline constexpr int kMelBins = kMelFftSize / 2 + 1;
inline constexpr int kMelHop = 160;
inline constexpr int kMelFrameMultiple = 32;  // the model's time axis halves five times

class MelFrontend {
public:
    MelFrontend();

    // Band-major log-mel of the 16 kHz signal: the value of band b in frame t
    // is at b * paddedFrames + t. frames = N / 160 + 1; paddedFrames rounds it
    // up to a multiple of 32 and the extra columns hold 0.
    std::vector<float> computeLogMel(const std::vector<float>& samples16k, int& frames, int& paddedFrames) const;

    std::vector<double> window;                    // periodic Hann, 1024
    std::vector<float> filterbank;                 // 128 x 513, band-major
    std::vector<int> bandStart;                    // first bin with a nonzero weight
    std::vector<int> bandEnd;                      // one past the last such bin
    std::vector<std::complex<double>> twiddles;    // per FFT stage, 1023 in all
    std::vector<int> bitReverse;                   // 10-bit bit reversal
};

}  // namespace talmera::rmvpe
