#pragma once
// Reading index-bank files ("TLIB"): magic "TLIB", version 1 (uint32), dim
// (uint32, 1 ... 4096), n (uint64, 1 ... 1048576), then n x dim float32
// values, all little-endian; bytes after the last vector are ignored.

#include <string>

#include "pth/IndexBank.h"

namespace talmera::pth {

// Throws "could not open index bank: " + path when the file cannot be opened
// and "invalid index bank file: " + path for any other fault, including a
// header that promises more vectors than the file holds (checked before any
// vector memory is allocated).
IndexBank readBank(const std::string& path);

}  // namespace talmera::pth
