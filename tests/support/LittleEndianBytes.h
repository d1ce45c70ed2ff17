#pragma once
// Little-endian numbers in files the tests make or damage: appended,
// overwritten in place, read back. Header-only, so the fuzz targets (which do
// not link GoogleTest) share it too.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talmera::test {

// Appends the low width bytes of value, least significant first.
template <typename Byte>
void appendLittle(std::vector<Byte>& bytes, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<Byte>(value >> (8 * i)));
}

// Overwrites the width bytes at `at`; throws std::out_of_range past the end.
template <typename Byte>
void putLittle(std::vector<Byte>& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes.at(at + i) = static_cast<Byte>(value >> (8 * i));
}

// The width bytes at `at` as a number; throws std::out_of_range past the end.
template <typename Byte>
std::uint64_t readLittle(const std::vector<Byte>& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes.at(at + i)} << (8 * i);
    return value;
}

}  // namespace talmera::test
