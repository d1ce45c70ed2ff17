/*
 * Checks the radix-2 FFT against a direct DFT summed in long double, forward and inverse, for
 * sizes 1 to 1024. It also checks that the inverse leaves the factor n to the caller. Finally it
 * checks that the table-driven variant, built from a bit-reversal order and per-stage twiddles,
 * gives the same forward transform.
 */
#include "dsp/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace talmera {
namespace {

using Complex = std::complex<double>;

std::vector<Complex> randomSignal(std::size_t n, unsigned seed) {
    // Seeding with n makes each size's input the same on every run.
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<Complex> x(n);
    for (auto& v : x)
        v = {normal(rng), normal(rng)};
    return x;
}

// The textbook sum, in long double, as the reference.
std::vector<Complex> directDft(const std::vector<Complex>& x, bool inverse) {
    const std::size_t n = x.size();
    const long double sign = inverse ? 1.0L : -1.0L;
    std::vector<Complex> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        long double re = 0.0L, im = 0.0L;
        for (std::size_t j = 0; j < n; ++j) {
            const long double angle = sign * 2.0L * std::numbers::pi_v<long double> *
                                      static_cast<long double>((j * k) % n) / static_cast<long double>(n);
            re += x[j].real() * std::cos(angle) - x[j].imag() * std::sin(angle);
            im += x[j].real() * std::sin(angle) + x[j].imag() * std::cos(angle);
        }
        // The sums stay in long double and are narrowed only once, at the end.
        out[k] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return out;
}

double maxError(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Errors of a radix-2 FFT grow with log n; 1e-11 bounds them to n = 1024 for
// unit-variance input, with room to spare.
TEST(Fft, MatchesDirectDftBothWays) {
    for (std::size_t n : {1u, 2u, 4u, 8u, 64u, 256u, 1024u}) {
        for (const bool inverse : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (inverse ? " inverse" : " forward"));
            const std::vector<Complex> x = randomSignal(n, static_cast<unsigned>(n));
            std::vector<Complex> y = x;
            // fft transforms y in place; x is kept unchanged for the reference.
            denoise_detail::fft(y, inverse);
            EXPECT_LT(maxError(y, directDft(x, inverse)), 1e-11);
        }
    }
}

TEST(Fft, InverseIsUnscaled) {
    const std::vector<Complex> x = randomSignal(512, 3);
    std::vector<Complex> y = x;
    denoise_detail::fft(y, false);
    denoise_detail::fft(y, true);
    for (auto& v : y)
        v /= 512.0;
    EXPECT_LT(maxError(y, x), 1e-13);
}

TEST(Fft, TablesGiveTheSameForwardTransform) {
    const int n = 1024;
    const std::vector<int> order = detail::bitReversalOrder(n);
    const std::vector<Complex> twiddles = detail::stageTwiddles(n);
    // One twiddle per butterfly offset in each of the 10 stages: 1 + 2 + … + 512 = 1023 = n − 1.
    ASSERT_EQ(twiddles.size(), 1023u);
    // Reversing 10 bits maps 1 (0000000001) to 1000000000 = 512, and 3 to 1100000000 = 768.
    EXPECT_EQ(order[1], 512);
    EXPECT_EQ(order[3], 768);
    const std::vector<Complex> x = randomSignal(n, 11);
    std::vector<Complex> y = x;
    detail::fftWithTables(y.data(), order, twiddles);
    EXPECT_LT(maxError(y, directDft(x, false)), 1e-11);
}

}  // namespace
}  // namespace talmera
