#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace talmera::detail {
namespace {

// Second-order high-pass at 70 Hz, Q = 1/sqrt(2), transposed direct form II.
class HighPass70 {
public:
    explicit HighPass70(double rate) {
        const double w0 = 439.822971502571 / rate;  // 2 pi 70 / rate
        const double alpha = std::sin(w0) / 1.41421356237;
        const double cosW0 = std::cos(w0);
        const double a0 = 1.0 + alpha;
        b0_ = (1.0 + cosW0) / 2.0 / a0;
        b1_ = -(1.0 + cosW0) / a0;
        b2_ = b0_;
        a1_ = -2.0 * cosW0 / a0;
        a2_ = (1.0 - alpha) / a0;
    }

    double operator()(double x) {
        const double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return y;
    }

private:
    double b0_, b1_, b2_, a1_, a2_;
    double z1_ = 0.0, z2_ = 0.0;
};

// Value of rank floor(q m) among the levels (m = count - 1).
float percentile(std::vector<float>& scratch, double q) {
    const std::size_t m = scratch.size() - 1;
    const std::size_t rank = std::min(m, static_cast<std::size_t>(std::floor(q * static_cast<double>(m))));
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(rank), scratch.end());
    return scratch[rank];
}

}  // namespace

Levels measureLevels(std::span<const float> samples, double rate) {
    Levels levels;
    levels.hop = std::max<std::int64_t>(1, std::llround(0.01 * rate));
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n == 0) return levels;
    const std::int64_t hop = levels.hop;
    const std::int64_t frames = (n + hop - 1) / hop;

    // Energy of each hop after the high-pass; one extra zero so the last
    // frame, which has no successor, reads only its own energy.
    std::vector<double> energy(static_cast<std::size_t>(frames) + 1, 0.0);
    HighPass70 highPass(rate);
    for (std::int64_t i = 0; i < n; ++i) {
        const double y = highPass(samples[static_cast<std::size_t>(i)]);
        energy[static_cast<std::size_t>(i / hop)] += y * y;
    }

    // Each level spans two hops.
    levels.rms.resize(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < levels.rms.size(); ++i)
        levels.rms[i] = static_cast<float>(std::sqrt((energy[i] + energy[i + 1]) / (2.0 * static_cast<double>(hop))));

    std::vector<float> scratch = levels.rms;
    const float p95 = percentile(scratch, 0.95);
    const float p02 = percentile(scratch, 0.02);
    const float p05 = percentile(scratch, 0.05);
    const float p10 = percentile(scratch, 0.1);

    float live = 0.0316f * p95;           // about -30 dB under the loud frames
    float deadCandidate = 0.01f * p95;    // about -40 dB
    if (p02 > 0.0f && p10 < 1.4125f * p02) {
        // The quietest tenth sits within 3 dB of the floor: steady noise, so
        // the thresholds must clear the noise floor itself.
        live = std::min(std::max(0.0316f * p95, 3.162f * p05), 0.25f * p95);
        deadCandidate = std::max(2.0f * p05, 0.01f * p95);
    }
    levels.live = live;
    levels.dead = std::min(live, deadCandidate);
    return levels;
}

}  // namespace talmera::detail
