// The processor's threads: the audio thread against the message thread
// republishing snapshots, and destruction while the conversion thread ends
// regions.
#include "ProcessorFixture.h"

#include "ChildProcess.h"
#include "RealtimeProbe.h"
#include "ScratchHome.h"
#include "conversion/AudioFiles.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace talmera::test {
namespace {

class ProcessorThreads : public ProcessorTest {};

TEST_F(ProcessorThreads, AudioThreadNeitherAllocatesNorFreesNorLocks) {
    addConverted(processor->regions, 0, 1 << 20, 48000.0, 1 << 20, 1.0f);
    processor->prepareToPlay(48000.0, 256);
    constexpr int kPublications = 2000;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> dryBlocks{0};
    RealtimeCounts counts;
    std::thread audio([&] {
        juce::AudioBuffer<float> block(2, 256);
        juce::MidiBuffer midi;
        beginRealtimeProbe();
        for (int i = 0; !stop || i < 5000; ++i) {
            playHead.timeInSamples = (i * 256) % (1 << 19);
            block.clear();
            processor->processBlock(block, midi);
            if (block.getSample(1, 0) != 1.0f) ++dryBlocks;
            ++blocks;
        }
        counts = endRealtimeProbe();
    });
    for (int i = 0; i < kPublications; ++i) {
        processor->rebuildPlaybackSnapshot();
        processor->timerCallback();
    }
    stop = true;
    audio.join();
    EXPECT_GE(blocks.load(), 5000);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(dryBlocks.load(), 0);  // a busy lock plays the previous snapshot, never dry
}

TEST_F(ProcessorThreads, BlockUnderAHeldSnapshotLockReturnsWithConvertedAudio) {
    addConverted(processor->regions, 0, 4096, 48000.0, 4096, 0.75f);
    processor->prepareToPlay(48000.0, 256);
    const juce::SpinLock::ScopedLockType held(processor->snapshotLock);
    const auto block = run(256, 0.1f);
    EXPECT_FLOAT_EQ(block.getSample(0, 0), 0.75f);
    EXPECT_FLOAT_EQ(block.getSample(1, 255), 0.75f);
}

std::atomic<int> updates{0};

// Counts the updates that reach the processor. Message-thread callbacks
// cannot race the destructor, which runs on that thread; what can is the
// conversion thread's done callback, watched through lateSignals below.
class ObservedProcessor : public TalmeraAudioProcessor {
public:
    void handleAsyncUpdate() override {
        ++updates;
        TalmeraAudioProcessor::handleAsyncUpdate();
    }
};

TEST_F(ProcessorThreads, DestructionWhileRegionsEndIsClean) {
    updates = 0;
    ScratchHome home;
    auto observed = std::make_unique<ObservedProcessor>();
    ConversionEngine& engine = observed->engine;
    const juce::AsyncUpdater& updater = *observed;
    std::atomic<int> signals{0};
    std::atomic<int> lateSignals{0};
    std::atomic<bool> pendingAtStop{false};
    // The processor's own conversion thread, at the end of a take's
    // conversion, ends region after region until it is asked to stop, so the
    // destructor meets it calling the done callback. The stop request comes
    // after the callback was emptied and the pending update cancelled: from
    // then on no call reaches the processor and no update is left pending.
    // The engine's own stop joins this thread before anything goes.
    engine.afterFinalGenerationRead = [&] {
        for (;;) {
            const bool stopping = engine.threadShouldExit();
            const bool called = engine.signalRegionDone();
            if (stopping) {
                lateSignals += called ? 1 : 0;
                pendingAtStop = updater.isUpdatePending();
                return;
            }
            if (called) ++signals;
            std::this_thread::yield();
        }
    };
    const juce::File take = home.folder("session").getChildFile("capture_1.wav");
    juce::AudioBuffer<float> samples(1, 4800);
    samples.clear();
    ASSERT_TRUE(io::writeWav(take, samples, 48000.0));
    observed->regions.add(0, samples.getNumSamples(), 48000.0, take);
    engine.notify();

    // The loop runs and the callback's updates reach the processor.
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (updates == 0 && std::chrono::steady_clock::now() < until) pumpMessages(5);
    EXPECT_GT(updates.load(), 0);
    // Another region ends after the last delivered update: the destructor
    // begins with an update pending.
    const int delivered = signals;
    while (signals == delivered && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_GT(signals.load(), delivered);
    observed.reset();
    pumpMessages(100);
    EXPECT_EQ(lateSignals.load(), 0);
    EXPECT_FALSE(pendingAtStop.load());
}

}  // namespace
}  // namespace talmera::test
