// Capture through the real processor, driven as a host drives it and armed
// the way the editor's capture button arms it: where takes start and end,
// what their files hold, and how a finished take becomes a region.

#include "Fixtures.h"
#include "ProcessorFixture.h"
#include "RealtimeProbe.h"
#include "WavChunks.h"
#include "processor/UiState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talmera {
namespace {

namespace fs = std::filesystem;
using test::parseWav;

// Every played block is this many frames long, so take edges fall on multiples of it: the first
// test's take runs from 9600 to 9600 + 3 * 512 = 11136.
constexpr int kBlock = 512;

// A real processor driven the way a host drives it: a play head the test
// sets, blocks through processBlock and the timer ticked by hand, with its
// conversion thread stopped so that regions stay as capture leaves them.
class HostedProcessor {
public:
    explicit HostedProcessor(int channels = 2, double sampleRate = 48000.0, int blockSize = kBlock) {
        test::stopConversionThread(processor);
        // Only a count of one asks for a mono layout on both sides; any other count keeps the
        // layout the processor was built with, which the two-channel tests use.
        if (channels == 1) {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add(juce::AudioChannelSet::mono());
            mono.outputBuses.add(juce::AudioChannelSet::mono());
            processor.setBusesLayout(mono);
        }
        processor.setPlayHead(&playHead);
        processor.prepareToPlay(sampleRate, blockSize);
    }

    // One block at `position` (negative: a position without a time), playing or not.
    void play(juce::AudioBuffer<float>& block, juce::int64 position, bool playing) {
        // A negative position becomes an empty optional, so the processor sees a play head with no
        // time; the "no position" ending and the -1 block in the first test rely on this.
        playHead.timeInSamples = position >= 0 ? std::optional<std::int64_t>(position) : std::nullopt;
        playHead.playing = playing;
        processor.processBlock(block, midi);
    }
    // The timer is never started here, so a finished take turns into a region only on a tick the
    // test calls itself.
    void tick() { processor.timerCallback(); }

    TalmeraAudioProcessor processor;
    test::FakePlayHead playHead;
    juce::MidiBuffer midi;
};

// Every channel of every sample different, so a mix-up of channels, blocks
// or samples shows in the file.
juce::AudioBuffer<float> signalBlock(int channels, int block, int frames = kBlock) {
    // Channel c uses frequency factor c + 1 and channel 1 is scaled by -0.3 rather than 0.8, so
    // the channels differ and a swapped or dropped channel changes their mean; the phase runs on
    // across blocks through block * frames.
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, std::sin(0.01f * float(block * frames + i) * float(c + 1)) * (c == 1 ? -0.3f : 0.8f));
    return buffer;
}

// The expected mono sample: the sum over all channels divided by their count, which for one
// channel is that channel's sample.
float channelMean(const juce::AudioBuffer<float>& buffer, int sample) {
    float sum = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c) sum += buffer.getSample(c, sample);
    return sum / float(buffer.getNumChannels());
}

class CaptureProcessor : public ::testing::Test {
protected:
    test::ScratchDir session;
    // The folder the tests arm capture into; filesInSession counts the same directory.
    juce::File sessionFolder{juce::String(session.path().string())};

    static int state(const HostedProcessor& host) { return host.processor.capture.state.load(); }
    std::size_t filesInSession() const {
        // Counts every entry directly in the session folder, without recursing, so a deleted take
        // shows as one file fewer.
        return std::size_t(std::distance(fs::directory_iterator(session.path()), fs::directory_iterator()));
    }
};

TEST_F(CaptureProcessor, TakeStartsAtFirstPlayingPositionAndBecomesARegion) {
    HostedProcessor host;
    auto& processor = host.processor;
    processor.capture.arm(sessionFolder);
    EXPECT_EQ(processor.getUiState(), int(UiState::Armed));

    auto block = signalBlock(2, 0);
    // A stopped transport does not start the take, and neither does a playing one with no time;
    // the state is still Armed after both.
    host.play(block, 0, false);       // transport stopped
    host.play(block, -1, true);       // playing without a position
    EXPECT_EQ(state(host), CaptureEngine::Armed);

    for (int b = 0; b < 3; ++b) {
        block = signalBlock(2, b);
        host.play(block, 9600 + b * kBlock, true);
    }
    EXPECT_EQ(processor.getUiState(), int(UiState::Capturing));
    // The take starts at the first block that is both playing and has a time, not at the blocks
    // before it.
    EXPECT_EQ(processor.capture.startSample.load(), 9600);
    // Stopping ends the take, yet no region exists until the timer tick turns the finished take
    // into one.
    host.play(block, 9600 + 3 * kBlock, false);
    EXPECT_TRUE(processor.regions.getAll().empty());
    processor.engine.wait(0);  // forget any earlier wake-up
    const auto snapshotBefore = processor.snapshot;
    host.tick();

    // One tick takes the take from Finishing to Idle, adds one region of 3 * 512 frames at 9600,
    // and both rebuilds the playback snapshot and wakes the conversion thread; the earlier wait(0)
    // cleared any old wake-up so this one is counted.
    EXPECT_EQ(state(host), CaptureEngine::Idle);
    const auto regions = processor.regions.getAll();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0]->start, 9600);
    EXPECT_EQ(regions[0]->length, 3 * kBlock);
    EXPECT_EQ(regions[0]->sampleRate, 48000.0);
    EXPECT_EQ(regions[0]->dryFile, processor.capture.takeFile());
    EXPECT_EQ(processor.getUiState(), int(UiState::Processing));
    EXPECT_NE(processor.snapshot, snapshotBefore) << "the playback snapshot was not rebuilt";
    EXPECT_TRUE(processor.engine.wait(0)) << "the conversion thread was not woken";
}

TEST_F(CaptureProcessor, TakeFileHoldsTheMeanOfTheInputChannels) {
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        // A fractional rate: the region keeps 44100.7 while the WAVE header, whose rate field is a
        // whole number, holds 44100.
        HostedProcessor host(channels, 44100.7, kBlock);
        host.processor.capture.arm(sessionFolder);
        std::vector<juce::AudioBuffer<float>> played;
        for (int b = 0; b < 4; ++b) {
            played.push_back(signalBlock(channels, b));
            // A copy goes to processBlock, which writes its output into the buffer in place, so
            // the stored block stays the reference for the file.
            auto block = played.back();
            host.play(block, 1000 + b * kBlock, true);
        }
        // A different block index gives the stopping block samples of its own; none of them may
        // appear in the file.
        auto stop = signalBlock(channels, 9);
        host.play(stop, 1000 + 4 * kBlock, false);
        host.tick();

        const auto regions = host.processor.regions.getAll();
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_EQ(regions[0]->sampleRate, 44100.7);
        const auto wav = parseWav(regions[0]->dryFile.getFullPathName().toStdString());
        ASSERT_TRUE(wav.valid);
        // Format tag 3 is the WAVE code for IEEE float; with 32 bits and one channel this is the
        // mean of the input channels as floats.
        EXPECT_EQ(wav.formatTag, 3);
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.rate, 44100u);
        EXPECT_EQ(wav.bits, 32);
        ASSERT_EQ(wav.frames, std::uint64_t(regions[0]->length));
        ASSERT_EQ(wav.frames, std::uint64_t(4 * kBlock));
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_FLOAT_EQ(wav.samples[std::size_t(b * kBlock + i)], channelMean(played[std::size_t(b)], i))
                    << "block " << b << " sample " << i;
    }
}

// The block that ends a take is never part of it.
TEST_F(CaptureProcessor, EndingsTable) {
    // Each ending is a way of playing the block that follows two recorded ones; every ending must
    // close the take before that block.
    struct Ending {
        const char* name;
        std::function<void(HostedProcessor&, juce::AudioBuffer<float>&, juce::int64 next)> play;
    };
    const std::vector<Ending> endings = {
        {"stop", [](auto& host, auto& block, juce::int64 next) { host.play(block, next, false); }},
        {"no position", [](auto& host, auto& block, juce::int64) { host.play(block, -1, true); }},
        {"jump", [](auto& host, auto& block, juce::int64 next) { host.play(block, next + 100, true); }},
        {"loop back", [](auto& host, auto& block, juce::int64) { host.play(block, 2000, true); }},
        {"stop request",
         [](auto& host, auto& block, juce::int64 next) {
             // The stop is requested before the block, whose position follows on exactly, so only
             // the request ends the take.
             host.processor.capture.requestStop();
             host.play(block, next, true);
         }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        HostedProcessor host;
        host.processor.capture.arm(sessionFolder);
        for (int b = 0; b < 2; ++b) {
            auto block = signalBlock(2, b);
            host.play(block, 2000 + b * kBlock, true);
        }
        juce::AudioBuffer<float> last(2, kBlock);
        // Both channels hold 0.75, so their mean is 0.75 too; finding that value anywhere in the
        // file would mean the ending block was recorded.
        for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill(last.getWritePointer(c), 0.75f, kBlock);
        ending.play(host, last, 2000 + 2 * kBlock);
        // After the ending block and before the tick the engine waits in Finishing.
        EXPECT_EQ(state(host), CaptureEngine::Finishing);
        host.tick();

        const auto regions = host.processor.regions.getAll();
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_EQ(regions[0]->start, 2000);
        EXPECT_EQ(regions[0]->length, 2 * kBlock);
        const auto wav = parseWav(regions[0]->dryFile.getFullPathName().toStdString());
        ASSERT_EQ(wav.frames, std::uint64_t(2 * kBlock));
        for (float sample : wav.samples) ASSERT_NE(sample, 0.75f);
    }
}

TEST_F(CaptureProcessor, TakeWithoutSamplesLeavesNoFileAndNoRegion) {
    HostedProcessor host;
    host.processor.capture.arm(sessionFolder);
    // Zero-frame blocks: the first starts the take, yet no sample ever reaches it, so finishing
    // leaves neither a file nor a region.
    juce::AudioBuffer<float> empty(2, 0);
    host.play(empty, 700, true);
    EXPECT_EQ(state(host), CaptureEngine::Recording);
    host.play(empty, 700, false);
    host.tick();
    EXPECT_EQ(state(host), CaptureEngine::Idle);
    EXPECT_TRUE(host.processor.regions.getAll().empty());
    EXPECT_EQ(filesInSession(), 0u);
}

TEST_F(CaptureProcessor, RateChangesWhileArmedAndWhileRecording) {
    HostedProcessor host;
    auto& processor = host.processor;
    processor.capture.arm(sessionFolder);
    const auto armed = processor.capture.takeFile();
    // A move of 0.5 Hz keeps the armed file, while 1 Hz reopens it under a new name and deletes
    // the old one, leaving one file in the session.
    processor.prepareToPlay(48000.5, kBlock);
    EXPECT_EQ(processor.capture.takeFile(), armed);
    processor.prepareToPlay(48001.0, kBlock);
    EXPECT_EQ(state(host), CaptureEngine::Armed);
    EXPECT_NE(processor.capture.takeFile(), armed);
    EXPECT_FALSE(armed.exists());
    EXPECT_EQ(filesInSession(), 1u);

    auto block = signalBlock(2, 0);
    host.play(block, 0, true);
    // Once recording has begun a rate change does not touch the take; the region and its file keep
    // 48001.
    processor.prepareToPlay(44100.0, kBlock);
    host.play(block, kBlock, true);
    host.play(block, 2 * kBlock, false);
    host.tick();
    const auto regions = processor.regions.getAll();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0]->sampleRate, 48001.0);
    EXPECT_EQ(parseWav(regions[0]->dryFile.getFullPathName().toStdString()).rate, 48001u);
}

TEST_F(CaptureProcessor, DestroyedWhileRecordingLeavesACompleteFile) {
    // Held in a pointer so that reset destroys the processor mid-take with no stopping block; the
    // file must still hold all 5 * 512 = 2560 frames.
    auto host = std::make_unique<HostedProcessor>();
    host->processor.capture.arm(sessionFolder);
    const auto file = host->processor.capture.takeFile();
    for (int b = 0; b < 5; ++b) {
        auto block = signalBlock(2, b);
        host->play(block, b * kBlock, true);
    }
    EXPECT_TRUE(host->processor.regions.getAll().empty());
    host.reset();
    const auto wav = parseWav(file.getFullPathName().toStdString());
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.frames, std::uint64_t(5 * kBlock));
}

// While a take records, the audio callback allocates nothing and takes no
// lock but the one inside the writer thread's wake-up, once per block.
TEST_F(CaptureProcessor, ProcessBlockAllocatesNothingWhileCapturing) {
    // Only builds with the realtime probe count allocations and locks.
    if (!QUENDA_REALTIME_PROBE) GTEST_SKIP() << "locks cannot be counted under ThreadSanitizer";
    constexpr int kBlocks = 64;
    HostedProcessor host;
    host.processor.capture.arm(sessionFolder);
    auto block = signalBlock(2, 0);
    // The first block moves the take from Armed to Recording before the probe begins, so the start
    // of the take is not counted.
    host.play(block, 0, true);
    ASSERT_EQ(state(host), CaptureEngine::Recording);

    test::beginRealtimeProbe();
    for (int b = 1; b <= kBlocks; ++b) host.play(block, b * kBlock, true);
    const auto counts = test::endRealtimeProbe();
    EXPECT_EQ(state(host), CaptureEngine::Recording);
    EXPECT_EQ(counts.allocations, 0);
    // At most one lock per block, the writer thread's wake-up; at least one shows the probe counts
    // anything.
    EXPECT_LE(counts.locks, kBlocks);
    EXPECT_GE(counts.locks, 1) << "the probe saw no wake-up: is it counting at all?";
}

}  // namespace
}  // namespace talmera
