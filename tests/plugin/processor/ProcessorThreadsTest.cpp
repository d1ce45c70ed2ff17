// The processor's threads: the audio thread against the message thread
// republishing snapshots, and destruction while the conversion thread ends
// regions.
#include "ProcessorFixture.h"

#include "RealtimeProbe.h"

#include <atomic>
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

std::atomic<bool> destroying{false};
std::atomic<int> callsDuringDestruction{0};
std::atomic<int> updates{0};

class ObservedProcessor : public TalmeraAudioProcessor {
public:
    // The stand-in for the conversion thread calls into the engine, so it
    // must end before the engine goes, as the engine's own thread does.
    ~ObservedProcessor() override {
        destroying = true;
        if (standIn.joinable()) standIn.join();
    }
    std::thread standIn;
    void handleAsyncUpdate() override {
        if (destroying) ++callsDuringDestruction;
        ++updates;
        TalmeraAudioProcessor::handleAsyncUpdate();
    }
    void timerCallback() override {
        if (destroying) ++callsDuringDestruction;
        TalmeraAudioProcessor::timerCallback();
    }
};

TEST_F(ProcessorThreads, DestructionWhileRegionsEndIsClean) {
    destroying = false;
    callsDuringDestruction = 0;
    updates = 0;
    auto observed = std::make_unique<ObservedProcessor>();
    std::atomic<int> signals{0};
    // Stands in for the conversion thread ending region after region, until
    // the processor has emptied its callback.
    observed->standIn = std::thread([&engine = observed->engine, &signals] {
        while (!destroying && engine.signalRegionDone()) ++signals;
    });
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while ((signals < 1000 || updates == 0) && juce::Time::getMillisecondCounter() < deadline) pumpMessages(5);
    EXPECT_GT(updates.load(), 0);
    observed.reset();
    pumpMessages(100);
    EXPECT_EQ(callsDuringDestruction.load(), 0);
}

}  // namespace
}  // namespace talmera::test
