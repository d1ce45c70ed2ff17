/*
 * Reads any file libsndfile opens as a mono float signal, and writes mono 32-bit float WAV files.
 * loadWavMono decodes in fixed-size chunks and averages the channels. saveWavMono builds its
 * header with floatWavHeader, then streams the samples through WholeFileWriter in chunks and
 * commits only after every write succeeded. putLe writes the little-endian fields used by both the
 * header and the sample bytes.
 */
#include "WavFile.h"

#include "RegularFile.h"
#include "WholeFileWriter.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace talmera {
namespace {

// The largest value a 32-bit RIFF size or rate field can hold.
constexpr std::uint64_t kMaxField = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kReadChunkSamples = 65536;  // per read, whatever the file's header claims

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

void putLe(unsigned char* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

bool loadWavMono(const std::string& path, std::vector<float>& out, double& rate) {
    const int fd = openRegularFile(path);
    if (fd < 0) return false;
    SF_INFO info{};
    SndfileHandle file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
    if (!file || info.channels <= 0 || info.samplerate <= 0) return false;

    // Read in chunks and grow with what arrives: a frame count in a damaged
    // header never decides how much memory is taken.
    const auto channels = static_cast<std::size_t>(info.channels);
    // For 2 channels this is 65536 / 2 = 32768 frames per read; above 65536 channels it still
    // reads one frame at a time.
    const std::size_t chunkFrames = std::max<std::size_t>(1, kReadChunkSamples / channels);
    std::vector<float> chunk(chunkFrames * channels);
    // Each sample is scaled before summing, so stereo samples 0.8 and 0.4 give 0.4 + 0.2 = 0.6.
    const float gain = 1.0f / static_cast<float>(channels);
    std::vector<float> mono;
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), chunk.data(), static_cast<sf_count_t>(chunkFrames));
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            const float* frame = chunk.data() + static_cast<std::size_t>(i) * channels;
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += frame[c] * gain;
            mono.push_back(sum);
        }
    }
    // A decode error part-way through rejects the whole file instead of returning the frames read
    // so far.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) return false;

    out = std::move(mono);
    rate = static_cast<double>(info.samplerate);
    return true;
}

std::optional<std::array<unsigned char, 44>> floatWavHeader(std::uint64_t samples, double rate) {
    // Rates from 1 up to just under 2^32 pass, and truncation then yields 1 through 2^32 - 1.
    if (!std::isfinite(rate) || rate < 1.0 || rate >= static_cast<double>(kMaxField) + 1.0) return std::nullopt;
    const auto sampleRate = static_cast<std::uint64_t>(rate);
    const std::uint64_t byteRate = sampleRate * 4;
    // The RIFF size is 36 + 4 * samples, so samples may not exceed (2^32 - 1 - 36) / 4. A rate of
    // 44100 gives a byte rate of 176400.
    if (samples > (kMaxField - 36) / 4 || byteRate > kMaxField) return std::nullopt;
    const std::uint64_t dataSize = samples * 4;

    std::array<unsigned char, 44> header{};
    unsigned char* h = header.data();
    std::memcpy(h + 0, "RIFF", 4);
    putLe(h + 4, 36 + dataSize, 4);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    putLe(h + 16, 16, 4);
    putLe(h + 20, 3, 2);  // IEEE float
    putLe(h + 22, 1, 2);  // mono
    putLe(h + 24, sampleRate, 4);
    putLe(h + 28, byteRate, 4);
    putLe(h + 32, 4, 2);   // block align
    putLe(h + 34, 32, 2);  // bits per sample
    std::memcpy(h + 36, "data", 4);
    putLe(h + 40, dataSize, 4);
    return header;
}

bool saveWavMono(const std::string& path, const std::vector<float>& samples, double rate) {
    const auto header = floatWavHeader(samples.size(), rate);
    if (!header) return false;
    try {
        WholeFileWriter file(path);
        file.write(header->data(), header->size());
        std::vector<unsigned char> bytes;
        constexpr std::size_t kWriteChunk = 16384;
        for (std::size_t at = 0; at < samples.size(); at += kWriteChunk) {
            const std::size_t count = std::min(kWriteChunk, samples.size() - at);
            bytes.resize(count * 4);
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &samples[at + i], 4);
                // The float's bit pattern is copied and written little-endian, so the bytes do not
                // depend on the host's byte order.
                putLe(bytes.data() + i * 4, bits, 4);
            }
            file.write(bytes.data(), bytes.size());
        }
        file.commit();
        return true;
    } catch (const std::exception&) {
        return false;  // the file at `path` is as it was
    }
}

}  // namespace talmera
