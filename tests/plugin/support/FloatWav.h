#pragma once
// Mono 32-bit float WAVE files in the canonical 44-byte layout the engine
// writes: takes handed to the real engine and the results read back.

#include "Fixtures.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace talmera::test {

struct FloatWav {
    std::uint32_t rate = 0;
    std::vector<float> samples;
};

namespace detail {
inline void putLe(std::vector<unsigned char>& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline std::uint32_t getLe(const std::vector<unsigned char>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint32_t(bytes[at + std::size_t(i)]) << (8 * i);
    return value;
}
}  // namespace detail

inline void writeFloatWav(const std::filesystem::path& path, const std::vector<float>& samples, std::uint32_t rate) {
    const auto data = static_cast<std::uint32_t>(samples.size() * 4);
    std::vector<unsigned char> bytes;
    const auto tag = [&](std::string_view four) { bytes.insert(bytes.end(), four.begin(), four.end()); };
    tag("RIFF");
    detail::putLe(bytes, 36 + data, 4);
    tag("WAVEfmt ");
    detail::putLe(bytes, 16, 4);
    detail::putLe(bytes, 3, 2);  // IEEE float
    detail::putLe(bytes, 1, 2);
    detail::putLe(bytes, rate, 4);
    detail::putLe(bytes, rate * 4, 4);
    detail::putLe(bytes, 4, 2);
    detail::putLe(bytes, 32, 2);
    tag("data");
    detail::putLe(bytes, data, 4);
    const std::size_t at = bytes.size();
    bytes.resize(at + data);
    std::memcpy(bytes.data() + at, samples.data(), data);
    writeBytes(path, bytes);
}

// Nothing (rate 0) unless the file is a mono float file of exactly that layout.
inline FloatWav readFloatWav(const std::filesystem::path& path) {
    const auto bytes = readBytes(path);
    FloatWav wav;
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 || detail::getLe(bytes, 20, 2) != 3 ||
        detail::getLe(bytes, 22, 2) != 1 || std::memcmp(bytes.data() + 36, "data", 4) != 0 ||
        detail::getLe(bytes, 40, 4) != bytes.size() - 44)
        return wav;
    wav.rate = detail::getLe(bytes, 24, 4);
    wav.samples.resize((bytes.size() - 44) / 4);
    std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 4);
    return wav;
}

}  // namespace talmera::test
