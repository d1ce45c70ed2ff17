#pragma once
// Helpers shared by the bank tests: the bytes a TLIB file must hold, and the
// files a folder holds.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace talmera::test {

// Header "TLIB", version 1, dim, n, followed by rows (raw little-endian floats).
std::vector<unsigned char> expectedBankFile(std::uint32_t dim, const std::vector<unsigned char>& rows);

std::vector<std::string> folderEntries(const std::filesystem::path& folder);

}  // namespace talmera::test
