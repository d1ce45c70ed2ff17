#pragma once
// Reading index-bank files ("TLIB", layout and limits in IndexBankFormat.h):
// dim must lie in 1 ... kMaxBankDim and n in 1 ... kMaxBankFileVectors;
// bytes after the last vector are ignored.

#include <string>

#include "pth/IndexBank.h"

namespace talmera::pth {

// Throws "could not open index bank: " + path when the file cannot be opened
// and "invalid index bank file: " + path for any other fault, including a
// header that promises more vectors than the file holds (checked before any
// vector memory is allocated).
IndexBank readBank(const std::string& path);

}  // namespace talmera::pth
