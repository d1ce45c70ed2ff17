#pragma once
// The one whole-file read that every model-format reader starts from.

#include <cstdint>
#include <string>
#include <vector>

namespace talmera::pth {

// Reads a regular file whole, with one read. Throws std::runtime_error
// "cannot open: " + path when it cannot be opened, and "cannot read: " + path
// when it is not a regular file (a directory or a device reports a size that
// means nothing) or when fewer bytes arrive than its length.
std::vector<std::uint8_t> readFileBytes(const std::string& path);

}  // namespace talmera::pth
