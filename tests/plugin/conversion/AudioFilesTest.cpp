// Reading audio files as mono and writing mono float WAV files, checked with
// the tests' own WAVE parser.

#include "Fixtures.h"
#include "WavChunks.h"
#include "conversion/AudioFiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace talmera {
namespace {

namespace fs = std::filesystem;
using test::ParsedWav;
using test::parseWav;
using test::ScratchDir;
using test::writeWavFile;

juce::File juceFile(const fs::path& path) { return juce::File(juce::String(path.string())); }

// Fills one channel with sin(i * step), so neighbouring samples differ and a dropped, repeated or
// shifted sample shows in the sample-by-sample comparisons.
juce::AudioBuffer<float> ramp(int frames, float step) {
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i) buffer.setSample(0, i, std::sin(float(i) * step));
    return buffer;
}

// Lists the plain entry names of one folder, without recursing; the write tests compare them to
// catch temporaries left behind.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// make writes the case's file into the scratch folder and returns the path to load. A negative
// maxFrames calls loadMono without its frame limit. mono and rate are checked only when loads is
// true.
struct LoadCase {
    const char* name;
    std::function<fs::path(const ScratchDir&)> make;
    juce::int64 maxFrames;
    bool loads;
    std::vector<float> mono;  // expected samples when it loads
    double rate;
};

TEST(AudioFiles, LoadMonoTable) {
    // Interleaved samples mix down by averaging: (0.5 + -0.5) / 2 = 0 for each stereo frame, and
    // for three channels (0.3 + 0.6 + 0.9) / 3 = 0.6, then (-0.3 + 0 + 0) / 3 = -0.1. A limit of 3
    // keeps the first three of four frames.
    const std::vector<LoadCase> cases = {
        {"opposite stereo channels cancel",
         [](const ScratchDir& d) {
             writeWavFile(d / "opposite.wav", {0.5f, -0.5f, -0.25f, 0.25f, 1.0f, -1.0f}, 2, 22050);
             return d / "opposite.wav";
         },
         -1, true, {0.0f, 0.0f, 0.0f}, 22050},
        {"three channels average",
         [](const ScratchDir& d) {
             writeWavFile(d / "three.wav", {0.3f, 0.6f, 0.9f, -0.3f, 0.0f, 0.0f}, 3, 44100);
             return d / "three.wav";
         },
         -1, true, {0.6f, -0.1f}, 44100},
        {"frame limit",
         [](const ScratchDir& d) {
             writeWavFile(d / "long.wav", {0.1f, 0.2f, 0.3f, 0.4f}, 1, 48000);
             return d / "long.wav";
         },
         3, true, {0.1f, 0.2f, 0.3f}, 48000},
        {"header without frames",
         [](const ScratchDir& d) {
             writeWavFile(d / "empty.wav", {}, 1, 48000);
             return d / "empty.wav";
         },
         -1, false, {}, 0},
        {"missing file", [](const ScratchDir& d) { return d / "missing.wav"; }, -1, false, {}, 0},
        {"garbage",
         [](const ScratchDir& d) {
             test::writeBytes(d / "garbage.wav", std::vector<unsigned char>(300, 0x5a));
             return d / "garbage.wav";
         },
         -1, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto path = c.make(dir);
        // The buffer and rate start with marker values (two channels, seven frames, 42 at the last
        // sample, rate 12345), so a failed load can be shown to leave them untouched.
        juce::AudioBuffer<float> out(2, 7);
        out.clear();
        out.setSample(1, 6, 42.0f);
        double rate = 12345.0;
        const bool loaded = c.maxFrames < 0 ? io::loadMono(juceFile(path), out, rate)
                                            : io::loadMono(juceFile(path), out, rate, c.maxFrames);
        ASSERT_EQ(loaded, c.loads);
        if (!c.loads) {
            EXPECT_EQ(rate, 12345.0);
            EXPECT_EQ(out.getNumChannels(), 2);
            EXPECT_EQ(out.getNumSamples(), 7);
            EXPECT_EQ(out.getSample(1, 6), 42.0f);
            continue;
        }
        EXPECT_EQ(rate, c.rate);
        ASSERT_EQ(out.getNumChannels(), 1);
        ASSERT_EQ(out.getNumSamples(), int(c.mono.size()));
        // The 1e-7 tolerance allows for rounding in the channel average.
        for (int i = 0; i < out.getNumSamples(); ++i) EXPECT_NEAR(out.getSample(0, i), c.mono[size_t(i)], 1e-7f);
    }
}

// Offsets 4 and 40 are treated as the little-endian RIFF and data size fields. Setting byte at +
// 3, the highest, to 0x70 makes each size at least 0x70000000.
TEST(AudioFiles, AHeaderClaimingMoreFramesThanTheFileHoldsLoadsOnlyWhatIsThere) {
    ScratchDir dir;
    const auto path = dir / "claims.wav";
    writeWavFile(path, {0.1f, 0.2f, 0.3f, 0.4f}, 1, 48000);
    auto bytes = test::readBytes(path);
    for (const std::size_t at : {std::size_t(4), std::size_t(40)})  // RIFF and data sizes: 1.75 GiB
        bytes[at + 3] = 0x70;
    test::writeBytes(path, bytes);

    juce::AudioBuffer<float> out;
    double rate = 0.0;
    ASSERT_TRUE(io::loadMono(juceFile(path), out, rate));
    // The file holds at most bytes.size() / 4 float samples, header included, so a longer buffer
    // would mean the claimed size was trusted.
    EXPECT_LE(out.getNumSamples(), int(bytes.size() / 4));
    ASSERT_GE(out.getNumSamples(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.getSample(0, i), 0.1f * float(i + 1), 1e-7f);
}

TEST(AudioFiles, WrittenFileParsesBackAndReplaces) {
    ScratchDir dir;
    const auto path = dir / "take.wav";
    const auto first = ramp(24000, 0.01f);
    ASSERT_TRUE(io::writeWav(juceFile(path), first, 48000.0));
    ParsedWav wav = parseWav(path);
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.formatTag, 3);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits, 32);
    EXPECT_EQ(wav.rate, 48000u);
    ASSERT_EQ(wav.frames, 24000u);
    // Equality is exact: 32-bit float samples must come back unchanged.
    for (int i = 0; i < 24000; ++i) ASSERT_EQ(wav.samples[size_t(i)], first.getSample(0, i)) << i;

    const auto second = ramp(100, 0.3f);
    ASSERT_TRUE(io::writeWav(juceFile(path), second, 44100.7));
    wav = parseWav(path);
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.rate, 44100u);
    ASSERT_EQ(wav.frames, 100u);
    EXPECT_EQ(wav.samples[99], second.getSample(0, 99));
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"take.wav"});
}

TEST(AudioFiles, WriteIntoMissingFolderFails) {
    ScratchDir dir;
    // The failed write must not create the missing folder or anything else in the scratch folder.
    EXPECT_FALSE(io::writeWav(juceFile(dir / "no" / "take.wav"), ramp(10, 0.1f), 48000.0));
    EXPECT_TRUE(folderNames(dir.path()).empty());
}

// The disk fills up while a take is rewritten: the old file must survive and
// no temporary may be left, whether the limit strikes early or only the last
// buffered bytes. The file-size limit acts on a child process only.
TEST(AudioFiles, FullDiskKeepsTheOldFile) {
    // Writes the take once to learn its full size, then removes it. The two limits are 64 KiB,
    // which is hit early, and one byte short of that full size, which is hit only by the final
    // bytes.
    ScratchDir dir;
    const auto take = ramp(100000, 0.01f);
    ASSERT_TRUE(io::writeWav(juceFile(dir / "whole.wav"), take, 48000.0));
    const auto wholeSize = static_cast<rlim_t>(fs::file_size(dir / "whole.wav"));
    fs::remove(dir / "whole.wav");
    const auto path = dir / "take.wav";
    // The small file that each failed rewrite must leave byte for byte.
    writeWavFile(path, {0.25f, 0.5f}, 1, 48000);
    const auto before = test::readBytes(path);

    for (const rlim_t limit : {rlim_t{64 * 1024}, wholeSize - 1}) {
        SCOPED_TRACE(limit);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // In the child, SIGXFSZ is ignored, so writes past the limit fail with an error instead of
        // killing the process. Exit status 1 means writeWav reported success.
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            ::_exit(io::writeWav(juceFile(path), take, 48000.0) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a short file was reported as written";
        EXPECT_EQ(test::readBytes(path), before);
        EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"take.wav"});
    }
}

}  // namespace
}  // namespace talmera
