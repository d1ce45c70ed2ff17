// The capture engine on its own: the FIFO seams (a small FIFO, a held-up
// writer thread), oversized blocks, re-arming, disarming and destruction,
// with every take file read by the tests' own WAVE parser.

#include "Fixtures.h"
#include "WavChunks.h"
#include "WriterPause.h"
#include "processor/CaptureEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace talmera {
namespace {

namespace fs = std::filesystem;
using test::parseWav;
using test::ScratchDir;

constexpr int kBlock = 256;

juce::File juceFile(const fs::path& path) { return juce::File(juce::String(path.string())); }

// One channel filled with `value`.
juce::AudioBuffer<float> constantBlock(float value, int frames = kBlock) {
    juce::AudioBuffer<float> block(1, frames);
    block.clear();
    for (int i = 0; i < frames; ++i) block.setSample(0, i, value);
    return block;
}

std::vector<fs::path> takeFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// The value each block of the file holds, or NaN when a block is not constant.
std::vector<float> blockValues(const test::ParsedWav& wav, int frames) {
    std::vector<float> values;
    for (std::size_t at = 0; at + std::size_t(frames) <= wav.samples.size(); at += std::size_t(frames)) {
        float value = wav.samples[at];
        for (int i = 1; i < frames; ++i)
            if (wav.samples[at + std::size_t(i)] != value) value = std::nanf("");
        values.push_back(value);
    }
    return values;
}

class CaptureEngineTest : public ::testing::Test {
protected:
    ScratchDir dir;

    // Runs blocks of constant values from `position` on, one block each.
    static juce::int64 play(CaptureEngine& capture, juce::int64 position, const std::vector<float>& values) {
        for (float value : values) {
            capture.captureBlock(constantBlock(value), position, true);
            position += kBlock;
        }
        return position;
    }
    static CaptureEngine::Take stopAndFinish(CaptureEngine& capture, juce::int64 position) {
        capture.captureBlock(constantBlock(0.0f), position, false);
        auto take = capture.finishTake();
        EXPECT_TRUE(take.has_value());
        return take.value_or(CaptureEngine::Take{});
    }
};

// A full FIFO drops no place on the timeline: the refused blocks become
// silence in the file, owed until there is room, and what follows sits where
// it was played. The owed silence goes in either with later blocks or, when
// the take ends first, in the finishing step.
TEST_F(CaptureEngineTest, FullFifoLeavesSilenceInPlace) {
    for (const bool endsWhileOwed : {false, true}) {
        SCOPED_TRACE(endsWhileOwed ? "take ends while silence is owed" : "later blocks push the silence");
        CaptureEngine capture(4 * kBlock);  // holds three blocks
        capture.prepare(48000.0, kBlock);
        capture.arm(juceFile(dir.path()));
        juce::int64 position = 5000;
        {
            test::WriterPause pause(capture.writerThread);
            position = play(capture, position, {1, 2, 3, 4, 5, 6});
        }
        std::vector<float> played = {1, 2, 3, 4, 5, 6};
        if (!endsWhileOwed) {
            // Time for the writer to drain between blocks.
            for (float value = 7; value <= 12; ++value) {
                juce::Thread::sleep(50);
                position = play(capture, position, {value});
                played.push_back(value);
            }
        }
        const auto take = stopAndFinish(capture, position);
        EXPECT_EQ(take.start, 5000);
        EXPECT_EQ(take.length, juce::int64(played.size()) * kBlock);

        const auto wav = parseWav(take.file.getFullPathName().toStdString());
        ASSERT_TRUE(wav.valid);
        ASSERT_EQ(wav.frames, std::uint64_t(take.length));
        const auto values = blockValues(wav, kBlock);
        ASSERT_EQ(values.size(), played.size());
        EXPECT_EQ((std::vector<float>(values.begin(), values.begin() + 6)), (std::vector<float>{1, 2, 3, 0, 0, 0}));
        // Later blocks are either still owed silence or themselves, never shifted.
        for (std::size_t b = 6; b < values.size(); ++b) {
            EXPECT_TRUE(values[b] == 0.0f || values[b] == played[b]) << "block " << b << " holds " << values[b];
        }
        if (!endsWhileOwed) {
            EXPECT_EQ(values.back(), played.back());
        }
        take.file.deleteFile();
    }
}

TEST_F(CaptureEngineTest, OversizedBlockIsCapturedWhole) {
    CaptureEngine capture;
    capture.prepare(44100.0, 64);  // 256-sample scratch
    capture.arm(juceFile(dir.path()));
    juce::AudioBuffer<float> big(2, 1000);
    for (int i = 0; i < 1000; ++i) {
        big.setSample(0, i, float(i) * 0.001f);
        big.setSample(1, i, 0.25f);
    }
    capture.captureBlock(big, 0, true);
    capture.captureBlock(constantBlock(0.5f, 64), 1000, true);  // follows on: the take goes on
    EXPECT_EQ(capture.state.load(), CaptureEngine::Recording);
    const auto take = stopAndFinish(capture, 1064);
    EXPECT_EQ(take.length, 1064);
    const auto wav = parseWav(take.file.getFullPathName().toStdString());
    ASSERT_EQ(wav.frames, 1064u);
    for (int i = 0; i < 1000; ++i) ASSERT_FLOAT_EQ(wav.samples[size_t(i)], (float(i) * 0.001f + 0.25f) / 2) << i;
    EXPECT_EQ(wav.samples[1063], 0.5f);
}

// A host that dies mid-take still leaves a file whose header covers what was
// written up to the last flush, about every two seconds of audio.
TEST_F(CaptureEngineTest, HeaderIsBroughtUpToDateWhileRecording) {
    constexpr double kRate = 8000.0;
    CaptureEngine capture;
    capture.prepare(kRate, 500);
    capture.arm(juceFile(dir.path()));
    // Five seconds: the writer may flush first after any chunk, and the next
    // flush follows two seconds of audio after that one.
    juce::int64 position = 0;
    for (int b = 0; b < 80; ++b, position += 500) capture.captureBlock(constantBlock(0.5f, 500), position, true);
    const auto path = capture.takeFile().getFullPathName().toStdString();
    std::uint64_t frames = 0;
    for (int wait = 0; wait < 200 && frames < std::uint64_t(2 * kRate); ++wait) {
        juce::Thread::sleep(10);
        frames = parseWav(path).frames;
    }
    EXPECT_GE(frames, std::uint64_t(2 * kRate));
    EXPECT_EQ(capture.state.load(), CaptureEngine::Recording);
}

TEST_F(CaptureEngineTest, DisarmDeletesTheFileAndTheNextArmGetsANewName) {
    CaptureEngine capture;
    capture.prepare(48000.0, kBlock);
    capture.arm(juceFile(dir.path()));
    const auto first = capture.takeFile();
    ASSERT_TRUE(first.existsAsFile());
    EXPECT_TRUE(first.getFileName().matchesWildcard("capture_*.wav", false));
    EXPECT_TRUE(first.getFileNameWithoutExtension().fromFirstOccurrenceOf("_", false, false).containsOnly("0123456789"));
    capture.disarm();
    EXPECT_EQ(capture.state.load(), CaptureEngine::Idle);
    EXPECT_FALSE(first.exists());
    capture.arm(juceFile(dir.path()));
    EXPECT_NE(capture.takeFile(), first);
    EXPECT_EQ(takeFiles(dir.path()).size(), 1u);
}

// Rate changes: an armed take is opened anew when the rate moves more than
// 0.5 Hz; a take already recording keeps the rate its file was opened at.
TEST_F(CaptureEngineTest, RateChangesWhileArmedAndWhileRecording) {
    CaptureEngine capture;
    capture.prepare(48000.0, kBlock);
    capture.arm(juceFile(dir.path()));
    const auto armed = capture.takeFile();
    capture.prepare(48000.5, kBlock);
    EXPECT_EQ(capture.takeFile(), armed);
    capture.prepare(48001.0, kBlock);
    EXPECT_EQ(capture.state.load(), CaptureEngine::Armed);
    EXPECT_NE(capture.takeFile(), armed);
    EXPECT_FALSE(armed.exists());
    EXPECT_EQ(takeFiles(dir.path()).size(), 1u);

    const auto position = play(capture, 0, {0.1f, 0.2f});
    capture.prepare(44100.0, kBlock);
    EXPECT_EQ(capture.sampleRate.load(), 44100.0);
    const auto take = stopAndFinish(capture, position);
    EXPECT_EQ(take.sampleRate, 48001.0);
    EXPECT_EQ(parseWav(take.file.getFullPathName().toStdString()).rate, 48001u);
}

TEST_F(CaptureEngineTest, DestructionWhileRecordingLeavesACompleteFile) {
    juce::File file;
    {
        CaptureEngine capture(4 * kBlock);
        capture.prepare(48000.0, kBlock);
        capture.arm(juceFile(dir.path()));
        file = capture.takeFile();
        test::WriterPause pause(capture.writerThread);
        play(capture, 0, {1, 2, 3, 4, 5});
        pause.release();
    }
    const auto wav = parseWav(file.getFullPathName().toStdString());
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(blockValues(wav, kBlock), (std::vector<float>{1, 2, 3, 0, 0}));
}

TEST_F(CaptureEngineTest, ArmedTakeIsDroppedAtDestruction) {
    juce::File file;
    {
        CaptureEngine capture;
        capture.arm(juceFile(dir.path()));
        file = capture.takeFile();
        ASSERT_TRUE(file.existsAsFile());
    }
    EXPECT_FALSE(file.exists());
}

TEST_F(CaptureEngineTest, FolderThatCannotBeMadeLeavesTheEngineIdle) {
    test::writeBytes(dir / "plain", {});
    CaptureEngine capture;
    capture.arm(juceFile(dir / "plain" / "session"));
    EXPECT_EQ(capture.state.load(), CaptureEngine::Idle);
}

// An engine that was never prepared has no scratch buffer and captures no
// sample: its take leaves no file.
TEST_F(CaptureEngineTest, TakeWithoutSamplesLeavesNothing) {
    CaptureEngine capture;  // never prepared: no scratch, nothing captured
    capture.arm(juceFile(dir.path()));
    capture.captureBlock(constantBlock(1.0f), 0, true);
    EXPECT_EQ(capture.state.load(), CaptureEngine::Recording);
    capture.captureBlock(constantBlock(1.0f), kBlock, false);
    EXPECT_FALSE(capture.finishTake().has_value());
    EXPECT_EQ(capture.state.load(), CaptureEngine::Idle);
    EXPECT_TRUE(takeFiles(dir.path()).empty());
}

}  // namespace
}  // namespace talmera
