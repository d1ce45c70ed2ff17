#pragma once
// A WAVE reader and writer of the tests' own, independent of the framework:
// the reader walks the RIFF chunks (skipping any it does not know, such as
// filler chunks) to the format and data chunks; the writer makes files of
// any channel count in the plain 16-byte-format layout.

#include "Fixtures.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace talmera::test {

struct ParsedWav {
    bool valid = false;  // RIFF/WAVE with a format chunk and a whole data chunk
    int formatTag = 0;
    int channels = 0;
    std::uint32_t rate = 0;
    int bits = 0;
    std::uint64_t frames = 0;
    std::vector<float> samples;  // interleaved; filled for 32-bit float data
};

namespace wavdetail {
inline std::uint32_t le(const std::vector<unsigned char>& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= std::uint32_t(b[at + std::size_t(i)]) << (8 * i);
    return v;
}
inline void put(std::vector<unsigned char>& b, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
}  // namespace wavdetail

inline ParsedWav parseWav(const std::filesystem::path& path) {
    ParsedWav wav;
    if (!std::filesystem::exists(path)) return wav;
    const auto b = readBytes(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return wav;
    bool haveFormat = false;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = wavdetail::le(b, at + 4, 4);
        const std::size_t body = at + 8;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= b.size()) {
            wav.formatTag = int(wavdetail::le(b, body, 2));
            wav.channels = int(wavdetail::le(b, body + 2, 2));
            wav.rate = wavdetail::le(b, body + 4, 4);
            wav.bits = int(wavdetail::le(b, body + 14, 2));
            haveFormat = true;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            if (!haveFormat || wav.channels < 1 || wav.bits < 8 || body + size > b.size()) return wav;
            const std::size_t frameBytes = std::size_t(wav.channels) * std::size_t(wav.bits / 8);
            wav.frames = size / frameBytes;
            if (wav.formatTag == 3 && wav.bits == 32) {
                wav.samples.resize(wav.frames * std::size_t(wav.channels));
                std::memcpy(wav.samples.data(), b.data() + body, wav.samples.size() * 4);
            }
            wav.valid = true;
            return wav;
        }
        at = body + size + (size & 1);
    }
    return wav;
}

// Interleaved 32-bit float samples of `channels` channels.
inline void writeWavFile(const std::filesystem::path& path, const std::vector<float>& interleaved, int channels,
                         std::uint32_t rate) {
    const auto data = static_cast<std::uint32_t>(interleaved.size() * 4);
    std::vector<unsigned char> b;
    const auto tag = [&](std::string_view four) { b.insert(b.end(), four.begin(), four.end()); };
    tag("RIFF");
    wavdetail::put(b, 36 + data, 4);
    tag("WAVEfmt ");
    wavdetail::put(b, 16, 4);
    wavdetail::put(b, 3, 2);
    wavdetail::put(b, std::uint32_t(channels), 2);
    wavdetail::put(b, rate, 4);
    wavdetail::put(b, rate * 4 * std::uint32_t(channels), 4);
    wavdetail::put(b, 4 * std::uint32_t(channels), 2);
    wavdetail::put(b, 32, 2);
    tag("data");
    wavdetail::put(b, data, 4);
    const std::size_t at = b.size();
    b.resize(at + data);
    if (data > 0) std::memcpy(b.data() + at, interleaved.data(), data);
    writeBytes(path, b);
}

}  // namespace talmera::test
