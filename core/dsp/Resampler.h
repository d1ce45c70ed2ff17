#pragma once
// Sample-rate conversion of mono signals. Integer rates with a small reduced
// ratio run through a polyphase Kaiser-windowed sinc of our own design, cached
// per ratio and purpose; every other pair goes through libsamplerate.
//
// Thread safety: every function may be called from several threads at once;
// the design cache takes its lock only for look-up and insertion.

#include <cstdint>
#include <memory>
#include <vector>

namespace talmera {

// What the resampled signal is for; selects the filter design.
enum class ResampleUse : int {
    Analysis = 0,  // 80 dB stopband, wider transition: the 16 kHz analysis copy
    Output = 1,    // 110 dB stopband, narrower transition: audio the user hears
};

// Returns `samples` converted from fromRate to toRate (Hz). Throws
// std::runtime_error for a zero, negative or non-finite rate, and
// "libsamplerate: <reason>" when libsamplerate fails.
std::vector<float> resample(const std::vector<float>& samples, double fromRate, double toRate,
                            ResampleUse use);

// True when both rates are finite and positive and toRate / fromRate lies
// within [1 / kMaxRateRatio, kMaxRateRatio], the widest ratio that every path
// of resample reaches (libsamplerate's own limit).
inline constexpr double kMaxRateRatio = 256.0;
bool rateReachable(double fromRate, double toRate);

namespace detail {

// One polyphase filter; immutable once made and shared by every user of the
// same (up, down, use).
struct PolyDesign {
    int up = 1;              // interpolation factor (reduced target rate)
    int down = 1;            // decimation factor (reduced source rate)
    int phaseLen = 0;        // taps per phase
    std::int64_t halfLen = 0;  // centre tap of the prototype
    // `up` rows of `phaseLen` taps; each row reversed so that a forward dot
    // product runs from the oldest to the newest input sample.
    std::vector<float> coeffs;
};

// The cached design for a ratio and purpose, or null when the filter would
// exceed 4,000,000 taps.
std::shared_ptr<const PolyDesign> designPoly(int up, int down, ResampleUse use);

// Filters with a design; output sample i sits at input time i * down / up.
std::vector<float> resamplePoly(const std::vector<float>& samples, const PolyDesign& design);

// libsamplerate's best sinc converter in one call.
std::vector<float> resampleSrc(const std::vector<float>& samples, double fromRate, double toRate);

}  // namespace detail
}  // namespace talmera
