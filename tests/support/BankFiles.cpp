/*
 * Builds index-bank file images in memory: a little-endian header of a 4-byte magic, a 32-bit
 * version, a 32-bit dim and a 64-bit count, followed by the row bytes unchanged. The float form
 * copies its values into raw bytes and passes them to the byte form. writeBank stores the
 * resulting image at the path.
 */
#include "BankFiles.h"

#include <cstring>

#include "Fixtures.h"
#include "LittleEndianBytes.h"

namespace talmera::test {

std::vector<unsigned char> bankFileBytes(std::uint32_t dim, std::uint64_t count, const std::vector<unsigned char>& rows,
                                         const char* magic, std::uint32_t version) {
    std::vector<unsigned char> bytes(magic, magic + 4);
    appendLittle(bytes, version, 4);
    appendLittle(bytes, dim, 4);
    appendLittle(bytes, count, 8);
    bytes.insert(bytes.end(), rows.begin(), rows.end());
    return bytes;
}

std::vector<unsigned char> bankBytes(std::uint32_t dim, std::uint64_t count, const std::vector<float>& values,
                                     const char* magic, std::uint32_t version) {
    std::vector<unsigned char> rows(values.size() * sizeof(float));
    if (!values.empty()) std::memcpy(rows.data(), values.data(), rows.size());
    return bankFileBytes(dim, count, rows, magic, version);
}

std::vector<unsigned char> expectedBankFile(std::uint32_t dim, const std::vector<unsigned char>& rows) {
    // The count floors: with dim 3 and 28 bytes of rows it is 28 / 12 = 2, yet all 28 bytes are
    // still written.
    return bankFileBytes(dim, rows.size() / (sizeof(float) * dim), rows);
}

std::filesystem::path writeBank(const std::filesystem::path& path, std::uint32_t dim, const std::vector<float>& rows) {
    // With 7 floats and dim 3 the header says 2 vectors, but all 7 floats follow it.
    writeBytes(path, bankBytes(dim, rows.size() / dim, rows));
    return path;
}

}  // namespace talmera::test
