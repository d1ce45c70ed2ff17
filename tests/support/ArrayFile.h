#pragma once
// Reading the raw little-endian arrays that fixture scripts write with numpy's
// tofile (this machine is little-endian, like every machine the tests run on).

#include "Fixtures.h"

#include <cstring>
#include <filesystem>
#include <vector>

namespace talmera::test {

template <typename T>
std::vector<T> readArray(const std::filesystem::path& path) {
    const std::vector<unsigned char> bytes = readBytes(path);
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

}  // namespace talmera::test
