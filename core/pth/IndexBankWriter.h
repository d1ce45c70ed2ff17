#pragma once
// Writes an index bank as a TLIB file: "TLIB", version 1 (uint32), dim
// (uint32), n (uint64), then n x dim float32 values, all little-endian.

#include <cstdint>
#include <string>

#include "pth/IndexBank.h"

namespace talmera::pth {

// Most vectors a bank file keeps; a larger index is thinned to evenly spaced
// rows. Every writer of banks passes this.
inline constexpr std::uint64_t kMaxBankVectors = 131072;

// Limits of the bank reader; the writer refuses what the reader would not
// load instead of leaving a file that never loads.
inline constexpr int kMaxBankDim = 4096;
inline constexpr std::uint64_t kMaxBankFileVectors = 1048576;

// Writes at most maxVectors rows (when the bank holds more and maxVectors is
// at least 2: rows floor(i x step) with step = (count - 1) / (maxVectors - 1),
// the last row always count - 1). The file appears under path only when
// complete. Throws std::runtime_error.
void writeBank(const std::string& path, const IndexBank& bank, std::uint64_t maxVectors);

}  // namespace talmera::pth
