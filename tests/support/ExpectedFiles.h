#pragma once
// What the model-file tests compare against: the exact bytes of a bank file,
// and the names a folder holds (no temporary file may be left behind).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace talmera::test {

// Header "TLIB", version 1, dim, n, followed by rows (raw little-endian floats).
std::vector<unsigned char> expectedBankFile(std::uint32_t dim, const std::vector<unsigned char>& rows);

std::vector<std::string> folderEntries(const std::filesystem::path& folder);

}  // namespace talmera::test
