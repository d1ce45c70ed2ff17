#pragma once
// Writes an index bank as a TLIB file (layout in IndexBankFormat.h).

#include <cstdint>
#include <string>

#include "pth/IndexBank.h"
#include "pth/IndexBankFormat.h"

namespace talmera::pth {

// Most vectors a bank file keeps; a larger index is thinned to evenly spaced
// rows. Every writer of banks passes this.
inline constexpr std::uint64_t kMaxBankVectors = 131072;

// Writes at most maxVectors rows (when the bank holds more and maxVectors is
// at least 2: rows floor(i x step) with step = (count - 1) / (maxVectors - 1),
// the last row always count - 1). The file appears under path only when
// complete. Throws std::runtime_error.
void writeBank(const std::string& path, const IndexBank& bank, std::uint64_t maxVectors);

}  // namespace talmera::pth
