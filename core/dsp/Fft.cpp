/*
 * Two radix-2 decimation-in-time transforms share one butterfly: data[j] and data[j + half] become
 * a + t and a - t, where t is the upper value times a twiddle. fft permutes in place and makes
 * each stage's twiddles by repeated multiplication, with the angle's sign picking forward or
 * inverse. fftWithTables is forward only and reads its permutation and factors from tables that
 * must be built for the same n as the data.
 */
#include "dsp/Fft.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

namespace talmera {
namespace {

using Complex = std::complex<double>;

void reorderByBitReversal(Complex* data, std::size_t n) {
    // j holds the bit-reversed i: adding one from the top bit clears the leading ones and sets the
    // first zero. For n = 8, i = 1 and 3 give j = 4 and 6; swapping only when i < j exchanges each
    // pair once.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
}

}  // namespace

namespace denoise_detail {

void fft(std::vector<std::complex<double>>& data, bool inverse) {
    const std::size_t n = data.size();
    if (n < 2)
        return;
    reorderByBitReversal(data.data(), n);
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = sign * 2.0 * std::numbers::pi / static_cast<double>(len);
        const Complex step(std::cos(angle), std::sin(angle));
        const std::size_t half = len / 2;
        for (std::size_t block = 0; block < n; block += len) {
            Complex twiddle(1.0, 0.0);
            for (std::size_t j = block; j < block + half; ++j) {
                const Complex t = twiddle * data[j + half];
                data[j + half] = data[j] - t;
                data[j] += t;
                // Advances to the next power of step for the next butterfly.
                twiddle *= step;
            }
        }
    }
}

}  // namespace denoise_detail

namespace detail {

std::vector<int> bitReversalOrder(int n) {
    int bits = 0;
    // bits is the smallest count with 2^bits >= n; n = 8 gives 3, so order[1] = 4 and order[3] =
    // 6.
    while ((1 << bits) < n)
        ++bits;
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1) << (bits - 1 - b);
        order[static_cast<std::size_t>(i)] = reversed;
    }
    return order;
}

std::vector<std::complex<double>> stageTwiddles(int n) {
    std::vector<Complex> twiddles;
    twiddles.reserve(static_cast<std::size_t>(n > 1 ? n - 1 : 0));
    // For n = 8: one factor for size 2, two for size 4, four for size 8, stored stage after stage.
    for (int size = 2; size <= n; size <<= 1)
        for (int k = 0; k < size / 2; ++k)
            twiddles.push_back(std::polar(1.0, -2.0 * std::numbers::pi * k / size));
    return twiddles;
}

void fftWithTables(std::complex<double>* data, const std::vector<int>& bitReverse,
                   const std::vector<std::complex<double>>& twiddles) {
    const std::size_t n = bitReverse.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(bitReverse[i]);
        if (i < j)
            std::swap(data[i], data[j]);
    }
    const Complex* stage = twiddles.data();
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        for (std::size_t block = 0; block < n; block += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const Complex t = stage[k] * data[block + k + half];
                data[block + k + half] = data[block + k] - t;
                data[block + k] += t;
            }
        }
        // Moves to the next stage's factors, matching the layout stageTwiddles produces.
        stage += half;
    }
}

}  // namespace detail
}  // namespace talmera
