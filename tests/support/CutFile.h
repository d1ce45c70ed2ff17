#pragma once
// Truncation tables write thousands of cut copies of one file. Each copy goes
// to a fresh file: truncating and rewriting the same file makes the file
// system flush it every time, which costs far more than the test itself.

#include <filesystem>
#include <vector>

#include "Fixtures.h"

namespace talmera::test {

inline void writeCut(const std::filesystem::path& path, const std::vector<unsigned char>& whole, std::size_t length) {
    std::filesystem::remove(path);
    writeBytes(path, std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
}

}  // namespace talmera::test
