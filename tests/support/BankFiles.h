#pragma once
// Index-bank (TLIB) file bytes for tests: the exact file a writer must
// produce, and damaged files with any header and any payload.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace talmera::test {

// Header magic, version, dim, count, then rows as they are (raw little-endian
// floats); nothing ties count to the rows, so any mismatch can be written.
std::vector<unsigned char> bankFileBytes(std::uint32_t dim, std::uint64_t count, const std::vector<unsigned char>& rows,
                                         const char* magic = "TLIB", std::uint32_t version = 1);

// The same with the rows given as floats.
std::vector<unsigned char> bankBytes(std::uint32_t dim, std::uint64_t count, const std::vector<float>& values,
                                     const char* magic = "TLIB", std::uint32_t version = 1);

// A sound bank file of the given raw rows ("TLIB", version 1, n from the rows).
std::vector<unsigned char> expectedBankFile(std::uint32_t dim, const std::vector<unsigned char>& rows);

// Writes a sound bank of rows.size() / dim vectors to path and returns path.
std::filesystem::path writeBank(const std::filesystem::path& path, std::uint32_t dim, const std::vector<float>& rows);

}  // namespace talmera::test
