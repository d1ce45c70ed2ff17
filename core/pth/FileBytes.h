#pragma once
// Model files are read whole, with one read, before any of their bytes is
// interpreted.

#include <cstdint>
#include <string>
#include <vector>

namespace talmera::pth {

// Throws "cannot open: " + path when the file cannot be opened and
// "cannot read: " + path when it cannot be read completely.
std::vector<std::uint8_t> readFileBytes(const std::string& path);

}  // namespace talmera::pth
