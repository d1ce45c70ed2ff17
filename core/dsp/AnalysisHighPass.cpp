/*
 * Runs three biquad sections over a padded double-precision copy, once forward and once over the
 * reversed buffer, then copies the middle back into the float samples. The forward-backward pair
 * cancels the phase shift and squares the magnitude response.
 */
#include "dsp/AnalysisHighPass.h"

#include <algorithm>
#include <cstdint>

namespace talmera::detail {
namespace {

struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The Butterworth design as three sections (one first-order, two second-order).
constexpr Biquad kSections[] = {
    {0.9699606451838447, -0.9699606451838447, 0.0, -0.9813258904926881, 0.0},
    {1.0, -2.0, 1.0, -1.9696106864374547, 0.9699606452559844},
    {1.0, -2.0, 1.0, -1.9880652422382208, 0.9884184800471566},
};

constexpr std::size_t kMaxPad = 1600;

// Transposed direct form II; the state restarts at zero for each section, so the sections run one
// after another over the whole buffer.
void filterInPlace(std::vector<double>& x) {
    for (const Biquad& s : kSections) {
        double s1 = 0.0, s2 = 0.0;
        for (double& v : x) {
            const double y = s.b0 * v + s1;
            s1 = s.b1 * v - s.a1 * y + s2;
            s2 = s.b2 * v - s.a2 * y;
            v = y;
        }
    }
}

}  // namespace

void highPassZeroPhase(std::vector<float>& x) {
    const std::size_t K = x.size();
    if (K < 8) return;
    // Padding cannot exceed K - 1 because the mirror reads x[1] through x[P]; e.g. K = 100 gives P
    // = 99.
    const std::size_t P = std::min(K - 1, kMaxPad);

    // Odd extension at both ends keeps the filter from ringing on the edges.
    std::vector<double> buffer;
    buffer.reserve(K + 2 * P);
    for (std::size_t j = 0; j < P; ++j) buffer.push_back(2.0 * x[0] - x[P - j]);
    buffer.insert(buffer.end(), x.begin(), x.end());
    for (std::size_t j = 0; j < P; ++j) buffer.push_back(2.0 * x[K - 1] - x[K - 2 - j]);

    filterInPlace(buffer);
    std::reverse(buffer.begin(), buffer.end());
    filterInPlace(buffer);
    std::reverse(buffer.begin(), buffer.end());

    for (std::size_t i = 0; i < K; ++i) x[i] = static_cast<float>(buffer[P + i]);
}

}  // namespace talmera::detail
