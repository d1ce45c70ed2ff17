/*
 * Tests the engine's WAV reader and writer. saveWavMono writes a 44-byte, 32-bit float mono header
 * and then the samples. floatWavHeader returns no header when a size or rate cannot fit its 32-bit
 * field. loadWavMono reads fixture files generated by make_wavs.py, in many encodings and
 * container formats, and averages their channels to mono. Whenever a read or write fails, the
 * output file and the caller's outputs must stay unchanged.
 */
#include "WavFile.h"

#include "Fixtures.h"
#include "LittleEndianBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace talmera {
namespace {

using test::readBytes;
using test::ScratchDir;
using test::writeBytes;
using Bytes = std::vector<unsigned char>;

using test::putLittle;
using test::readLittle;

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The rate 44100.9 is written as 44100, so the rate is truncated. The RIFF size is 36 + 12 for
// three 4-byte samples. Format tag 3 marks IEEE float, with block align 4 and 32 bits. The three
// words are the IEEE encodings of 0.5, -1.0 and 0.25. Each is written little-endian after the
// 44-byte header.
TEST(WavFile, WritesTheCanonicalFloatHeaderAndTheSamples) {
    ScratchDir dir;
    const std::vector<float> samples{0.5f, -1.0f, 0.25f};
    ASSERT_TRUE(saveWavMono((dir / "out.wav").string(), samples, 44100.9));
    // This 16-character prefix leaves four placeholder bytes at offset 4, which the RIFF size
    // below overwrites. The resize to 44 zero-fills the remaining header fields.
    Bytes expected = text("RIFF....WAVEfmt ");
    expected.resize(44);
    putLittle(expected, 4, 36 + 12, 4);
    putLittle(expected, 16, 16, 4);
    putLittle(expected, 20, 3, 2);
    putLittle(expected, 22, 1, 2);
    putLittle(expected, 24, 44100, 4);
    putLittle(expected, 28, 44100 * 4, 4);
    putLittle(expected, 32, 4, 2);
    putLittle(expected, 34, 32, 2);
    std::memcpy(expected.data() + 36, "data", 4);
    putLittle(expected, 40, 12, 4);
    for (std::uint32_t bits : {0x3f000000u, 0xbf800000u, 0x3e800000u}) {
        expected.resize(expected.size() + 4);
        putLittle(expected, expected.size() - 4, bits, 4);
    }
    EXPECT_EQ(readBytes(dir / "out.wav"), expected);
}

// With n samples, the data size is 4n, the RIFF size is 4n + 36 and the file size is 4n + 44. For
// example, 7 samples give 28, 64 and 72 bytes. The byte rate is four times the rate: 1.0 gives 4.
TEST(WavFile, SizeFieldsFollowTheSampleCount) {
    ScratchDir dir;
    const struct {
        std::size_t samples;
        double rate;
        std::uint64_t fileSize, chunkSize, dataSize, sampleRate, byteRate;
    } cases[] = {
        {0, 16000.0, 44, 36, 0, 16000, 64000},
        {1000, 48000.0, 4044, 4036, 4000, 48000, 192000},
        {7, 1.0, 72, 64, 28, 1, 4},
    };
    for (const auto& c : cases) {
        const auto path = dir / "sizes.wav";
        ASSERT_TRUE(saveWavMono(path.string(), std::vector<float>(c.samples, 0.1f), c.rate));
        const Bytes bytes = readBytes(path);
        ASSERT_EQ(bytes.size(), c.fileSize);
        EXPECT_EQ(readLittle(bytes, 4, 4), c.chunkSize);
        EXPECT_EQ(readLittle(bytes, 24, 4), c.sampleRate);
        EXPECT_EQ(readLittle(bytes, 28, 4), c.byteRate);
        EXPECT_EQ(readLittle(bytes, 40, 4), c.dataSize);
    }
}

// The second write leaves 44 + 10 * 4 = 84 bytes. A file written in place over the longer one
// would keep its old tail.
TEST(WavFile, ReplacesALongerFileWhole) {
    ScratchDir dir;
    const auto path = (dir / "again.wav").string();
    ASSERT_TRUE(saveWavMono(path, std::vector<float>(1000, 0.2f), 8000.0));
    ASSERT_TRUE(saveWavMono(path, std::vector<float>(10, 0.3f), 8000.0));
    EXPECT_EQ(readBytes(path).size(), 84u);
}

// A rate must be finite and at least 1. Four times its truncated value must fit 32 bits.
// 1073741823.9 truncates to 1073741823, and times 4 that is 4294967292, which fits. 1073741824
// times 4 is 2^32, which does not fit. 1073741814 samples give 4294967256 data bytes and a RIFF
// size of 4294967292. One more sample reaches 2^32 and is refused. With 2^62 samples, four bytes
// each would be 2^64, which wraps to zero in 64-bit arithmetic, yet that case must still be
// refused.
TEST(WavFile, RefusesHeadersThatCannotHoldTheirValues) {
    const double maxRate = 4294967295.0;
    const struct {
        std::uint64_t samples;
        double rate;
        bool fits;
    } cases[] = {
        {0, 0.0, false}, {0, 0.99, false}, {0, -44100.0, false}, {0, NAN, false}, {0, INFINITY, false},
        {0, -INFINITY, false}, {0, maxRate, false}, {0, maxRate + 1.0, false}, {0, 1073741823.9, true},
        {0, 1073741824.0, false}, {0, 1.0, true}, {1073741814, 48000.0, true}, {1073741815, 48000.0, false},
        {std::uint64_t{1} << 62, 48000.0, false},
    };
    for (const auto& c : cases) {
        const auto header = floatWavHeader(c.samples, c.rate);
        EXPECT_EQ(header.has_value(), c.fits) << c.samples << " samples at " << c.rate;
        if (header && c.samples == 1073741814) {
            EXPECT_EQ(readLittle(Bytes(header->begin(), header->end()), 4, 4), 4294967292u);
        }
    }
}

// Each refused rate must fail before the file is touched, so the old bytes survive. A path in a
// missing folder, or one naming a directory, must also fail.
TEST(WavFile, AWriteThatCannotHappenLeavesAnExistingFileAlone) {
    ScratchDir dir;
    const auto path = dir / "keep.wav";
    writeBytes(path, text("old contents"));
    for (double rate : {0.0, -1.0, double(NAN), 5e9}) EXPECT_FALSE(saveWavMono(path.string(), {0.1f}, rate)) << rate;
    EXPECT_EQ(readBytes(path), text("old contents"));
    EXPECT_FALSE(saveWavMono((dir / "no-such-folder" / "x.wav").string(), {0.1f}, 44100.0));
    EXPECT_FALSE(saveWavMono(dir.path().string(), {0.1f}, 44100.0));
}

// Float samples survive the round trip bit for bit, and the rate comes back exactly.
TEST(WavFile, ReadsBackWhatItWrote) {
    ScratchDir dir;
    std::vector<float> samples(5000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.01f * static_cast<float>(i)) * 0.9f;
    const auto path = (dir / "round.wav").string();
    ASSERT_TRUE(saveWavMono(path, samples, 40000.0));
    std::vector<float> read;
    double rate = 0.0;
    ASSERT_TRUE(loadWavMono(path, read, rate));
    EXPECT_EQ(read, samples);
    EXPECT_EQ(rate, 40000.0);
}

// Reads the sidecar file named with ".expected" appended, as raw floats in host byte order. A
// trailing partial float is dropped by the division by 4.
std::vector<float> expectedSignal(const std::filesystem::path& file) {
    const Bytes bytes = readBytes(file.string() + ".expected");
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// Each fixture is compared with its sidecar signal using a per-encoding worst-case error bound.
// Lossy encodings such as u-law, A-law and ADPCM get wider bounds.
TEST(WavFile, ReadsTheWaveFamilyAndAiffInEveryEncodingAsMono) {
    const struct {
        const char* name;
        double rate;
        float tolerance;
        bool padded;  // ADPCM fills its last block: more frames may follow
    } cases[] = {
        {"pcm16_mono_22050.wav", 22050, 1e-4f, false},
        {"pcm24_stereo_48000.wav", 48000, 1e-6f, false},
        {"pcm32_mono_44100.wav", 44100, 1e-6f, false},
        {"u8_mono_8000.wav", 8000, 1.0f / 64, false},
        {"float_stereo_44100.wav", 44100, 1e-6f, false},
        {"double_mono_32000.wav", 32000, 1e-6f, false},
        {"ulaw_mono_8000.wav", 8000, 0.03f, false},
        {"alaw_stereo_8000.wav", 8000, 0.03f, false},
        {"ima_adpcm_mono_16000.wav", 16000, 0.15f, true},
        {"ms_adpcm_stereo_16000.wav", 16000, 0.01f, true},
        {"wavex_6ch_48000.wav", 48000, 1e-4f, false},
        {"rf64_float_mono_96000.wav", 96000, 1e-6f, false},
        {"w64_pcm16_stereo_44100.w64", 44100, 1e-4f, false},
        {"aiff_pcm16_mono_44100.aiff", 44100, 1e-4f, false},
        {"aiff_pcm24_stereo_48000.aiff", 48000, 1e-6f, false},
        {"aifc_float_3ch_24000.aiff", 24000, 1e-6f, false},
    };
    for (const auto& c : cases) {
        const auto file = test::fixtureFile("make_wavs.py", c.name);
        const std::vector<float> expected = expectedSignal(file);
        std::vector<float> mono;
        double rate = 0.0;
        ASSERT_TRUE(loadWavMono(file.string(), mono, rate)) << c.name;
        EXPECT_EQ(rate, c.rate) << c.name;
        // ADPCM output may run longer than the sidecar signal. The extra frames are cut off before
        // the lengths are compared.
        if (c.padded) {
            ASSERT_GE(mono.size(), expected.size()) << c.name;
            mono.resize(expected.size());
        }
        ASSERT_EQ(mono.size(), expected.size()) << c.name;
        float worst = 0.0f;
        for (std::size_t i = 0; i < mono.size(); ++i) worst = std::max(worst, std::abs(mono[i] - expected[i]));
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

// The comparison is exact. For three channels of 0.3, the reader must add each channel times the
// float 1/3 in single precision, left to right. Averaging in double precision, or dividing once at
// the end, could differ in the last bit.
TEST(WavFile, AveragesChannelsInSinglePrecision) {
    const float third = 1.0f / 3.0f;
    const float three = ((0.0f + 0.3f * third) + 0.3f * third) + 0.3f * third;
    const struct {
        const char* name;
        float value;
    } cases[] = {{"stereo_cancel.wav", 0.0f}, {"stereo_same.wav", 0.5f}, {"three_0.3.wav", three}};
    for (const auto& c : cases) {
        std::vector<float> mono;
        double rate = 0.0;
        ASSERT_TRUE(loadWavMono(test::fixtureFile("make_wavs.py", c.name).string(), mono, rate)) << c.name;
        EXPECT_EQ(mono, std::vector<float>(64, c.value)) << c.name;
    }
}

// A valid 100-sample float file to damage.
Bytes validFile() {
    // 100 samples at 8000 Hz always fit, so the header is dereferenced without a check. The
    // samples are 0.00, 0.01 and so on up to 0.99, stored after byte 44.
    const auto header = floatWavHeader(100, 8000.0);
    Bytes bytes(header->begin(), header->end());
    bytes.resize(44 + 400);
    for (std::size_t i = 0; i < 100; ++i) {
        const float value = 0.01f * static_cast<float>(i);
        std::memcpy(bytes.data() + 44 + 4 * i, &value, 4);
    }
    return bytes;
}

// Takes a copy so that each damaged case starts from the untouched original.
Bytes patched(Bytes bytes, std::size_t at, std::uint64_t value, int size) {
    putLittle(bytes, at, value, size);
    return bytes;
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Returns the offset of the first four-character tag. If the tag is absent, it reports a test
// failure and returns the byte count.
std::size_t find(const Bytes& bytes, const char* tag) {
    const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
    EXPECT_NE(at, bytes.end()) << tag;
    return static_cast<std::size_t>(at - bytes.begin());
}

// A case with maxSamples 0 must be refused. Any other case may be refused, or read with a positive
// rate and at most maxSamples samples. The patched offsets are the fields of the canonical header:
// 4 is the RIFF size, 20 the format tag, 22 the channels, 24 the rate, 32 the block align, 34 the
// bits and 40 the data size.
TEST(WavFile, DamagedFilesFailCleanly) {
    const Bytes good = validFile();
    const Bytes rf64 = readBytes(test::fixtureFile("make_wavs.py", "rf64_float_mono_96000.wav"));
    const Bytes aiff = readBytes(test::fixtureFile("make_wavs.py", "aiff_pcm16_mono_44100.aiff"));
    const Bytes w64 = readBytes(test::fixtureFile("make_wavs.py", "w64_pcm16_stereo_44100.w64"));
    const Bytes adpcm = readBytes(test::fixtureFile("make_wavs.py", "ima_adpcm_mono_16000.wav"));
    const std::size_t comm = find(aiff, "COMM");
    const std::size_t adpcmFmt = find(adpcm, "fmt ");
    const std::uint64_t huge32 = 0xFFFFFFF0u;
    const std::uint64_t huge64 = 0x7FFFFFFFFFFFFFF0u;
    const struct {
        const char* name;
        Bytes bytes;
        std::size_t maxSamples;  // 0: the read must fail; else it may also read at most these
    } cases[] = {
        {"empty", {}, 0},
        {"only RIFF", text("RIFF"), 0},
        {"header cut short", cut(good, 30), 0},
        {"plain text", text("this is not a sound file at all, just words\n"), 0},
        {"zero channels", patched(good, 22, 0, 2), 0},
        {"zero rate", patched(good, 24, 0, 4), 0},
        {"unknown format tag", patched(good, 20, 0x7777, 2), 0},
        {"zero bits per sample", patched(good, 34, 0, 2), 0},
        {"zero block align", patched(good, 32, 0, 2), 100},
        {"65535 channels", patched(good, 22, 65535, 2), 0},
        {"data size past the end", patched(good, 40, huge32, 4), 100},
        {"riff size past the end", patched(good, 4, huge32, 4), 100},
        {"data cut inside a sample", cut(good, 44 + 4 * 50 + 3), 51},
        {"RF64 sizes past the end", patched(patched(rf64, 20, huge64, 8), 28, huge64, 8), 3000},
        {"RF64 cut in its ds64", cut(rf64, 30), 0},
        {"AIFF frame count past the end", patched(aiff, comm + 10, 0xFFFFFFF0u, 4), 3000},
        {"AIFF zero channels", patched(aiff, comm + 8, 0, 2), 0},
        {"W64 data size past the end", patched(w64, w64.size() - 12000 - 16, huge64, 8), 6000},
        {"ADPCM zero block align", patched(adpcm, adpcmFmt + 20, 0, 2), 0},
        {"ADPCM huge block align", patched(adpcm, adpcmFmt + 20, 0xFFFF, 2), 4000},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const auto path = dir / "damaged";
        writeBytes(path, c.bytes);
        // The outputs are preset to sentinel values so that a failed read can be shown to have
        // left them unchanged.
        std::vector<float> mono{7.0f};
        double rate = -1.0;
        const bool read = loadWavMono(path.string(), mono, rate);
        if (!read) {
            EXPECT_EQ(mono, std::vector<float>{7.0f}) << c.name;
            EXPECT_EQ(rate, -1.0) << c.name;
        } else {
            EXPECT_LE(mono.size(), c.maxSamples) << c.name;
            EXPECT_GT(rate, 0.0) << c.name;
        }
        if (c.maxSamples == 0) {
            EXPECT_FALSE(read) << c.name;
        }
    }
}

TEST(WavFile, PathsThatAreNoFilesFailAndLeaveTheOutputsAlone) {
    ScratchDir dir;
    // A missing file, a directory and an empty path must each fail without writing either output.
    for (const auto& path : {dir / "missing.wav", dir.path(), std::filesystem::path("")}) {
        std::vector<float> mono{1.0f, 2.0f};
        double rate = 5.0;
        EXPECT_FALSE(loadWavMono(path.string(), mono, rate)) << path;
        EXPECT_EQ(mono, (std::vector<float>{1.0f, 2.0f}));
        EXPECT_EQ(rate, 5.0);
    }
}

}  // namespace
}  // namespace talmera
