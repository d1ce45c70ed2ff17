#pragma once
// Radix-2 complex FFT (iterative, decimation in time) for power-of-two sizes.
// Two forms: one that makes its twiddles as it goes, for the noise reduction's
// occasional sizes, and one over precomputed tables, for the mel front end,
// which transforms thousands of 1024-point frames with the same tables.

#include <complex>
#include <vector>

namespace talmera::denoise_detail {

// In-place transform of data (size a power of two, the caller's guarantee).
// The inverse is not divided by the size.
void fft(std::vector<std::complex<double>>& data, bool inverse);

}  // namespace talmera::denoise_detail

namespace talmera::detail {

// The log2(n)-bit bit-reversal permutation of 0 ... n - 1.
std::vector<int> bitReversalOrder(int n);

// For each stage size s = 2, 4, ... n in turn, the s / 2 factors
// exp(-2 pi i k / s): n - 1 entries in all.
std::vector<std::complex<double>> stageTwiddles(int n);

// Forward transform of `data` (bitReverse.size() elements) with tables made by
// the two functions above for that size.
void fftWithTables(std::complex<double>* data, const std::vector<int>& bitReverse,
                   const std::vector<std::complex<double>>& twiddles);

}  // namespace talmera::detail
