#pragma once
// Mono 32-bit float WAVE files in the canonical 44-byte layout the engine
// writes: takes handed to the real engine and the results read back.

#include "Fixtures.h"
#include "WavChunks.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace talmera::test {

struct FloatWav {
    std::uint32_t rate = 0;
    std::vector<float> samples;
};

inline void writeFloatWav(const std::filesystem::path& path, const std::vector<float>& samples, std::uint32_t rate) {
    writeWavFile(path, samples, 1, rate);
}

// Nothing (rate 0) unless the file is a mono float file of exactly that layout.
inline FloatWav readFloatWav(const std::filesystem::path& path) {
    const auto bytes = readBytes(path);
    FloatWav wav;
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 || wavdetail::le(bytes, 20, 2) != 3 ||
        wavdetail::le(bytes, 22, 2) != 1 || std::memcmp(bytes.data() + 36, "data", 4) != 0 ||
        wavdetail::le(bytes, 40, 4) != bytes.size() - 44)
        return wav;
    wav.rate = wavdetail::le(bytes, 24, 4);
    wav.samples.resize((bytes.size() - 44) / 4);
    std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 4);
    return wav;
}

}  // namespace talmera::test
