#pragma once
// The layout of an index-bank file ("TLIB"), shared by its reader and writer:
// magic "TLIB", version 1 (uint32), dim (uint32), n (uint64), then n x dim
// float32 values, all little-endian.

#include <cstddef>
#include <cstdint>

namespace talmera::pth {

inline constexpr char kBankMagic[4] = {'T', 'L', 'I', 'B'};
inline constexpr std::uint32_t kBankVersion = 1;
inline constexpr std::size_t kBankHeaderBytes = 20;

// Limits of the bank reader; the writer refuses what the reader would not
// load instead of leaving a file that never loads.
inline constexpr int kMaxBankDim = 4096;
inline constexpr std::uint64_t kMaxBankFileVectors = 1048576;

}  // namespace talmera::pth
