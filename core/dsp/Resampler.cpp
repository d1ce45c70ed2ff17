/*
 * Chooses per call between a polyphase FIR of its own and libsamplerate. resample checks both
 * rates, returns a copy when they match, and reduces integer rate pairs by their gcd into up and
 * down factors. Small factors get a design from designPoly, built once per (up, down, purpose) and
 * kept in a mutex-guarded process-wide map, and resamplePoly applies it. Non-integer rates, large
 * factors, oversized designs or the QUENDA_RESAMPLE_SRC variable send the signal to resampleSrc
 * instead.
 */
#include "dsp/Resampler.h"

#include "dsp/SampleRate.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>

namespace talmera {
namespace {

constexpr int kMaxUp = 1024;
constexpr int kMaxDown = 4096;
constexpr std::int64_t kMaxTaps = 4000000;
constexpr double kKaiserLengthFactor = 14.357078426905355;  // 2.285 * 2 pi
// Beyond this a double holds no fraction, and llround would leave its range.
constexpr double kLargestIntegerRate = 1e15;

struct UseParams {
    double attenuationDb;
    double transitionFactor;
};

// Output pays for 110 dB of attenuation and a transition of 0.08 of the cutoff with a longer
// filter than Analysis gets at 80 dB and 0.12.
UseParams paramsFor(ResampleUse use) {
    if (use == ResampleUse::Output)
        return {110.0, 0.08};
    return {80.0, 0.12};
}

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    // Each term (x/2)^(2m)/(m!)^2 is built from the previous one; the loop stops once a term falls
    // below 1e-17 of the sum.
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1; m < 200; ++m) {
        const double factor = x / (2.0 * m);
        term *= factor * factor;
        sum += term;
        if (sum * 1e-17 > term)
            break;
    }
    return sum;
}

// Returns the rate as a positive integer when it is one (within 1e-6), else 0.
long long integerRate(double rate) {
    // E.g. 44100.0 gives 44100, while 22050.5 gives 0 and goes to libsamplerate.
    if (rate >= kLargestIntegerRate)
        return 0;
    const long long rounded = std::llround(rate);
    if (rounded <= 0 || std::abs(rate - static_cast<double>(rounded)) >= 1e-6)
        return 0;
    return rounded;
}

bool srcForcedByEnvironment() {
    // Read once, on first use; later changes to the environment have no effect.
    static const bool forced = std::getenv("QUENDA_RESAMPLE_SRC") != nullptr;
    return forced;
}

using DesignKey = std::tuple<int, int, int>;

struct DesignCache {
    std::mutex mutex;
    std::map<DesignKey, std::shared_ptr<const detail::PolyDesign>> designs;
};

DesignCache& designCache() {
    static DesignCache cache;
    return cache;
}

}  // namespace

namespace detail {

std::shared_ptr<const PolyDesign> designPoly(int up, int down, ResampleUse use) {
    // Every purpose other than Output designs as Analysis, so it shares that key.
    const DesignKey key{up, down, use == ResampleUse::Output ? 1 : 0};
    DesignCache& cache = designCache();
    {
        // Only the look-up is locked and the design is built unlocked, so two threads missing the
        // same key may both build it; the later insert replaces the earlier, and each caller keeps
        // the design it got.
        std::lock_guard lock(cache.mutex);
        if (auto found = cache.designs.find(key); found != cache.designs.end())
            return found->second;
    }

    // Cutoff at the lower Nyquist of the two rates, in cycles per sample of
    // the upsampled signal; the transition band ends exactly there.
    const UseParams params = paramsFor(use);
    // E.g. 44100 to 16000 reduces to up 160, down 441: cutoff 0.5/441 ≈ 0.001134, Analysis
    // transition ≈ 0.000136.
    const double cutoff = 0.5 / std::max(up, down);
    const double transition = params.transitionFactor * cutoff;
    const double passEdge = cutoff - transition / 2.0;

    // Kaiser's length estimate, always odd so the prototype has a centre tap.
    const auto estimate = static_cast<std::int64_t>(
        std::ceil((params.attenuationDb - 7.95) / (kKaiserLengthFactor * transition)));
    // Continuing the example: (80 - 7.95) / (14.357 × 0.000136) rounds up to 36886, made odd as
    // 36887 taps.
    const std::int64_t taps = estimate | 1;
    if (taps >= kMaxTaps + 1)
        return nullptr;

    auto design = std::make_shared<PolyDesign>();
    design->up = up;
    design->down = down;
    // Ceiling of taps / up, so up rows cover every prototype tap; 36887 taps at up 160 give 231,
    // and slots past the last tap stay zero.
    design->phaseLen = static_cast<int>((taps + up - 1) / up);
    // estimate >> 1 equals (taps - 1) / 2 whether estimate was odd or even: the centre tap, 18443
    // in the example.
    design->halfLen = estimate >> 1;
    design->coeffs.assign(static_cast<std::size_t>(up) * design->phaseLen, 0.0f);

    // Kaiser's beta for the attenuation: about 7.86 for Analysis and 11.16 for Output.
    const double beta = 0.1102 * (params.attenuationDb - 8.7);
    const double i0Beta = besselI0(beta);
    const auto half = static_cast<double>(design->halfLen);
    std::vector<double> phase(design->phaseLen);
    for (int p = 0; p < up; ++p) {
        // Windowed sinc taps of this phase, normalised to unit DC gain so that
        // a constant input stays constant whatever the phase.
        double sum = 0.0;
        for (int j = 0; j < design->phaseLen; ++j) {
            // Phase p takes every up-th prototype tap starting at p; j counts back in input
            // samples from the newest one.
            const std::int64_t k = p + static_cast<std::int64_t>(up) * j;
            double value = 0.0;
            if (k < taps) {
                const double d = static_cast<double>(k - design->halfLen);
                const double sinc = std::abs(d) < 1e-12
                                        ? 2.0 * passEdge
                                        : std::sin(2.0 * std::numbers::pi * passEdge * d) / (std::numbers::pi * d);
                const double ratio = d / half;
                const double window = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))) / i0Beta;
                value = sinc * window * up;
            }
            phase[j] = value;
            sum += value;
        }
        // A phase whose taps sum to almost nothing keeps its raw taps rather than being scaled by
        // a near-zero divisor.
        const double scale = std::abs(sum) > 1e-9 ? 1.0 / sum : 1.0;
        float* row = design->coeffs.data() + static_cast<std::size_t>(p) * design->phaseLen;
        for (int j = 0; j < design->phaseLen; ++j)
            row[design->phaseLen - 1 - j] = static_cast<float>(phase[j] * scale);
    }

    std::lock_guard lock(cache.mutex);
    cache.designs[key] = design;
    return design;
}

std::vector<float> resamplePoly(const std::vector<float>& samples, const PolyDesign& design) {
    const auto inLen = static_cast<std::int64_t>(samples.size());
    // Output length is floor(inLen × up / down); 44100 samples at 160/441 give 16000.
    const std::int64_t outLen = inLen * design.up / design.down;
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(outLen, 0)));
    const float* x = samples.data();
    const int taps = design.phaseLen;
    for (std::int64_t i = 0; i < outLen; ++i) {
        // Position on the upsampled time line, offset by halfLen to remove the filter's delay so
        // that output i lines up with input time i × down / up.
        const std::int64_t pos = design.halfLen + design.down * i;
        const std::int64_t newest = pos / design.up;
        const auto phase = static_cast<std::size_t>(pos % design.up);
        const std::int64_t first = newest - taps + 1;
        const float* row = design.coeffs.data() + phase * taps;
        // The whole window lies inside the input: unrolled dot product. Otherwise only the
        // in-range part of the row is summed.
        if (newest < inLen && first >= 0) {
            // Eight partial sums let the compiler keep the lanes independent.
            float lanes[8] = {};
            const float* in = x + first;
            int m = 0;
            for (; m + 8 <= taps; m += 8)
                for (int l = 0; l < 8; ++l)
                    lanes[l] += row[m + l] * in[m + l];
            float sum = 0.0f;
            for (; m < taps; ++m)
                sum += row[m] * in[m];
            for (float lane : lanes)
                sum += lane;
            out[static_cast<std::size_t>(i)] = sum;
        } else {
            // Near the ends: samples outside the input count as zeros.
            const std::int64_t lo = std::max<std::int64_t>(first, 0);
            const std::int64_t hi = std::min(inLen - 1, newest);
            float sum = 0.0f;
            for (std::int64_t k = lo; k <= hi; ++k)
                sum += row[k - first] * x[k];
            out[static_cast<std::size_t>(i)] = sum;
        }
    }
    return out;
}

std::vector<float> resampleSrc(const std::vector<float>& samples, double fromRate, double toRate) {
    const double ratio = toRate / fromRate;
    const auto inFrames = static_cast<long>(samples.size());
    // A ratio libsamplerate refuses could size an absurd buffer: give it one
    // frame and let the library report the ratio.
    const long capacity = src_is_valid_ratio(ratio)
                              ? static_cast<long>(std::ceil(static_cast<double>(inFrames) * ratio)) + 16
                              : 1;
    std::vector<float> out(static_cast<std::size_t>(capacity), 0.0f);

    SRC_DATA data{};
    data.data_in = samples.data();
    data.data_out = out.data();
    data.input_frames = inFrames;
    data.output_frames = capacity;
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1); error != 0)
        throw std::runtime_error(std::string("libsamplerate: ") + src_strerror(error));
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
}

}  // namespace detail

bool rateReachable(double fromRate, double toRate) {
    if (!(std::isfinite(fromRate) && fromRate > 0.0 && std::isfinite(toRate) && toRate > 0.0)) return false;
    const double ratio = toRate / fromRate;
    // Both ends inclusive: ratios 1/256 and 256 pass, while NaN and infinite rates fail the first
    // test.
    return ratio >= 1.0 / kMaxRateRatio && ratio <= kMaxRateRatio;
}

std::vector<float> resample(const std::vector<float>& samples, double fromRate, double toRate,
                            ResampleUse use) {
    detail::checkSampleRate(fromRate);
    detail::checkSampleRate(toRate);
    if (samples.empty())
        return {};
    if (std::abs(fromRate - toRate) < 1e-9)
        return samples;

    const long long from = integerRate(fromRate);
    const long long to = integerRate(toRate);
    const bool forced = srcForcedByEnvironment();
    // Non-integer rates have no up and down factors, so they go to libsamplerate, as does
    // everything when the variable is set.
    if (from == 0 || to == 0 || forced)
        return detail::resampleSrc(samples, fromRate, toRate);

    const long long common = std::gcd(from, to);
    const long long up = to / common;
    const long long down = from / common;
    // E.g. 48000 to 44100 reduces to up 147, down 160 and stays polyphase; 44101 to 44100 has up
    // 44100 and goes to libsamplerate.
    if (up > kMaxUp || down > kMaxDown)
        return detail::resampleSrc(samples, fromRate, toRate);

    // designPoly returns null past the tap limit, which also falls back to libsamplerate.
    if (auto design = detail::designPoly(static_cast<int>(up), static_cast<int>(down), use))
        return detail::resamplePoly(samples, *design);
    return detail::resampleSrc(samples, fromRate, toRate);
}

}  // namespace talmera
