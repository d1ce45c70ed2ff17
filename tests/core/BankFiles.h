/*
 * Builds TLIB bank byte images for tests. A 4-byte magic is followed by version, dim and count
 * written little-endian byte by byte whatever the host order, then the float payload copied raw in
 * host order. The count is written as given and need not match the payload length.
 */
#pragma once
// Writes index-bank (TLIB) files for tests: any header, any payload.

#include "Fixtures.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace talmera::test {

inline std::vector<unsigned char> bankBytes(std::uint32_t dim, std::uint64_t count, const std::vector<float>& values,
                                            const char* magic = "TLIB", std::uint32_t version = 1) {
    // Only the first four bytes of magic are copied, without its terminator, so it needs at least
    // four readable bytes.
    std::vector<unsigned char> bytes(magic, magic + 4);
    auto append = [&](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    append(version, 4);
    append(dim, 4);
    append(count, 8);
    const std::size_t header = bytes.size();
    bytes.resize(header + values.size() * sizeof(float));
    // memcpy with a null source is undefined even for zero bytes, and an empty vector's data() may
    // be null.
    if (!values.empty()) std::memcpy(bytes.data() + header, values.data(), values.size() * sizeof(float));
    return bytes;
}

inline std::filesystem::path writeBank(const std::filesystem::path& path, std::uint32_t dim,
                                       const std::vector<float>& rows) {
    // The count is rows.size() / dim rounded down, while the whole payload is written: 10 floats
    // at dim 4 give count 2 and 40 payload bytes.
    writeBytes(path, bankBytes(dim, rows.size() / dim, rows));
    return path;
}

}  // namespace talmera::test
