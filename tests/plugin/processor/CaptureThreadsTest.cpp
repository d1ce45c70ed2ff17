// The editor's disarm against the audio thread's start of recording: whoever
// moves the take away from Armed first wins, and every take ends either
// recorded whole or deleted.

#include "Fixtures.h"
#include "WavChunks.h"
#include "processor/CaptureEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace talmera {
namespace {

namespace fs = std::filesystem;

TEST(CaptureThreads, ArmAndDisarmAgainstASpinningAudioThread) {
    constexpr int kCycles = 10000;
    constexpr int kBlock = 64;
    test::ScratchDir dir;
    CaptureEngine capture;
    capture.prepare(48000.0, kBlock);

    std::atomic<bool> running{true};
    std::thread audio([&] {
        juce::AudioBuffer<float> block(2, kBlock);
        block.clear();
        juce::int64 position = 0;
        while (running.load(std::memory_order_relaxed)) {
            capture.captureBlock(block, position, true);
            position += kBlock;
        }
    });

    std::mt19937 random(7);
    std::set<std::string> recorded;
    int deleted = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        capture.arm(juce::File(juce::String(dir.path().string())));
        ASSERT_NE(capture.state.load(), CaptureEngine::Idle) << "arm failed in cycle " << cycle;
        const auto file = capture.takeFile();
        for (auto spin = random() % 2000; spin > 0; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
        capture.disarm();
        if (capture.state.load() == CaptureEngine::Idle) {
            ASSERT_FALSE(file.exists());
            ++deleted;
            continue;
        }
        capture.requestStop();
        // The stop may reach the very block that started the take: then it
        // holds no sample and is deleted like a disarmed one.
        std::optional<CaptureEngine::Take> take;
        while (capture.state.load() != CaptureEngine::Idle)
            if (!(take = capture.finishTake())) std::this_thread::yield();
        if (!take) {
            ASSERT_FALSE(file.exists());
            ++deleted;
            continue;
        }
        ASSERT_EQ(take->file, file);
        const auto wav = test::parseWav(file.getFullPathName().toStdString());
        ASSERT_TRUE(wav.valid);
        ASSERT_EQ(wav.frames, std::uint64_t(take->length));
        recorded.insert(file.getFileName().toStdString());
    }
    running.store(false);
    audio.join();

    std::set<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator(dir.path())) onDisk.insert(entry.path().filename().string());
    EXPECT_EQ(onDisk, recorded);
    EXPECT_EQ(int(recorded.size()) + deleted, kCycles);
    std::cout << "recorded " << recorded.size() << ", deleted " << deleted << "\n";
}

}  // namespace
}  // namespace talmera
