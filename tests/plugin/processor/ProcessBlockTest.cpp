/*
 * Drives processBlock on a prepared processor that holds two ramp regions and a FakePlayHead,
 * checking where converted audio replaces or mixes with the input, how the output gain ramps, and
 * how regions follow the host rate. A ramp's sample k holds base + k/1000, so each output value
 * names the converted sample that produced it. The fixture adds its regions before prepareToPlay;
 * the stale case rebuilds the playback snapshot by hand after changing a status or adding a
 * region, before the next block is run.
 */
#include "ProcessorFixture.h"

#include <cmath>
#include <optional>
#include <vector>

namespace talmera::test {
namespace {

constexpr float kLeft = 0.2f;    // input on channel 0
constexpr float kRight = -0.4f;  // input on channel 1

// A region whose converted sample k is base + k / 1000, so that every output
// sample shows which converted sample reached it.
void addRamp(RegionStore& store, std::int64_t start, std::int64_t length, float base, double rate = 48000.0) {
    // The fill value 0 is overwritten below; the buffer holds exactly `length` samples, so the
    // whole region plays.
    auto region = addConverted(store, start, length, rate, static_cast<int>(length), 0.0f);
    for (int k = 0; k < length; ++k) region->converted->setSample(0, k, base + static_cast<float>(k) * 0.001f);
}

class ProcessBlock : public ProcessorTest {
protected:
    ProcessBlock() {
        // Regions cover 1000–1499 and 1600–1699 with a 100-sample gap; the second ramp starts at
        // 0.5, so it cannot be mistaken for the first.
        addRamp(processor->regions, 1000, 500, 0.0f);
        addRamp(processor->regions, 1600, 100, 0.5f);
        processor->prepareToPlay(48000.0, 512);
    }

    // Moves the play head and runs one stereo block of constant inputs; playing state and
    // parameters stay as the case left them.
    juce::AudioBuffer<float> runAt(std::int64_t pos, int samples) {
        playHead.timeInSamples = pos;
        juce::AudioBuffer<float> block(2, samples);
        juce::FloatVectorOperations::fill(block.getWritePointer(0), kLeft, samples);
        juce::FloatVectorOperations::fill(block.getWritePointer(1), kRight, samples);
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
        return block;
    }
};

TEST_F(ProcessBlock, MixesConvertedAudioInsideRegions) {
    struct Sample {
        int index;
        float left, right;
    };
    struct Case {
        const char* what;
        float drywet;
        bool bypass, playing;
        std::optional<std::int64_t> pos;
        int samples;
        std::vector<Sample> expected;
    };
    // At 1100 with wet 100 both channels read converted sample 100, value 0.1; at wet 50 left is
    // 0.5·0.2 + 0.5·0.1 = 0.15 and right is 0.5·(−0.4) + 0.5·0.1 = −0.15. From 968 the region
    // begins at index 32 (value 0.0); from 1480 index 19 is sample 499 and index 20 is past the
    // end; from 1450 region two runs from index 150 (0.5) to 249.
    const std::vector<Case> cases = {
        {"wet 100 inside, from the matching offset", 100, false, true, 1100, 64, {{0, 0.1f, 0.1f}, {5, 0.105f, 0.105f}}},
        {"wet 50 keeps half of each channel", 50, false, true, 1100, 64, {{0, 0.15f, -0.15f}}},
        {"wet 0 plays the input", 0, false, true, 1100, 64, {{0, kLeft, kRight}}},
        {"bypass plays the input", 100, true, true, 1100, 64, {{0, kLeft, kRight}}},
        {"stopped transport plays the input", 100, false, false, 1100, 64, {{0, kLeft, kRight}}},
        {"no position plays the input", 100, false, true, std::nullopt, 64, {{0, kLeft, kRight}}},
        {"outside every region", 100, false, true, 0, 64, {{0, kLeft, kRight}, {63, kLeft, kRight}}},
        {"region starting mid-block", 100, false, true, 968, 64, {{31, kLeft, kRight}, {32, 0.0f, 0.0f}, {33, 0.001f, 0.001f}}},
        {"region ending mid-block", 100, false, true, 1480, 64, {{19, 0.499f, 0.499f}, {20, kLeft, kRight}}},
        {"two regions in one block",
         100,
         false,
         true,
         1450,
         256,
         {{0, 0.45f, 0.45f}, {49, 0.499f, 0.499f}, {50, kLeft, kRight}, {150, 0.5f, 0.5f}, {250, kLeft, kRight}}},
    };
    for (const auto& c : cases) {
        setParameter(*processor, "drywet", c.drywet);
        setParameter(*processor, "bypass", c.bypass ? 1.0f : 0.0f);
        playHead.playing = c.playing;
        playHead.timeInSamples = c.pos;
        juce::AudioBuffer<float> block(2, c.samples);
        juce::FloatVectorOperations::fill(block.getWritePointer(0), kLeft, c.samples);
        juce::FloatVectorOperations::fill(block.getWritePointer(1), kRight, c.samples);
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
        // hostPosition keeps the play head's sample time, or -1 when the head gives none.
        EXPECT_EQ(processor->hostPosition.load(), c.pos.value_or(-1)) << c.what;
        for (const auto& s : c.expected) {
            EXPECT_NEAR(block.getSample(0, s.index), s.left, 1e-6) << c.what << " sample " << s.index;
            EXPECT_NEAR(block.getSample(1, s.index), s.right, 1e-6) << c.what << " sample " << s.index;
        }
    }
}

TEST_F(ProcessBlock, NoPlayHeadMeansNoPositionAndNoMix) {
    processor->setPlayHead(nullptr);
    const auto block = run(64, kLeft);
    EXPECT_EQ(processor->hostPosition.load(), -1);
    EXPECT_FLOAT_EQ(block.getSample(0, 0), kLeft);
}

TEST_F(ProcessBlock, GainRampsOnceToANewValueThenStaysFlat) {
    // −6 dB gives 10^(−0.3), about 0.501; the first block after a change ramps linearly over its
    // 100 samples, so sample 50 is 1 + 50·(target − 1)/100, and the next block sits flat at the
    // target.
    const float target = std::pow(10.0f, -6.0f * 0.05f);
    setParameter(*processor, "outgain", -6.0f);
    // With the transport stopped no region is mixed, so only the gain shapes the output.
    playHead.playing = false;
    const auto ramp = run(100, 1.0f);
    EXPECT_FLOAT_EQ(ramp.getSample(0, 0), 1.0f);
    EXPECT_NEAR(ramp.getSample(1, 50), 1.0f + 50.0f * (target - 1.0f) / 100.0f, 1e-6);
    const auto flat = run(100, 1.0f);
    EXPECT_NEAR(flat.getSample(0, 0), target, 1e-6);
    EXPECT_NEAR(flat.getSample(1, 99), target, 1e-6);
}

TEST_F(ProcessBlock, PreparationStartsAtTheCurrentGainWithoutARamp) {
    setParameter(*processor, "outgain", -6.0f);
    // Preparing after the change starts straight at the new gain, so the first block is already
    // flat.
    processor->prepareToPlay(48000.0, 512);
    playHead.playing = false;
    const auto block = run(100, 1.0f);
    EXPECT_NEAR(block.getSample(0, 0), std::pow(10.0f, -0.3f), 1e-6);
    EXPECT_NEAR(block.getSample(0, 99), std::pow(10.0f, -0.3f), 1e-6);
}

TEST_F(ProcessBlock, BypassKeepsTheOutputGain) {
    setParameter(*processor, "outgain", -6.0f);
    setParameter(*processor, "bypass", 1.0f);
    processor->prepareToPlay(48000.0, 512);
    // Inside a region at 1100, bypass keeps the input rather than the take, yet the −6 dB gain
    // still scales it: 0.2·10^(−0.3).
    const auto block = runAt(1100, 64);
    EXPECT_NEAR(block.getSample(0, 10), kLeft * std::pow(10.0f, -0.3f), 1e-6);
}

TEST_F(ProcessBlock, RegionsLeaveAndComeBackWithTheHostRate) {
    addRamp(processor->regions, 3000, 100, 0.25f, 44100.0);
    struct Step {
        double rate;
        bool regionAt48kPlays, regionAt44kPlays;
    };
    // 44100.2 lies under half a hertz from 44100, so the 44.1 kHz region still plays; a sample 0
    // that differs from the left input shows that a region played.
    for (const Step step : {Step{44100.0, false, true}, Step{48000.0, true, false}, Step{44100.2, false, true}}) {
        processor->prepareToPlay(step.rate, 512);
        EXPECT_EQ(processor->hostSampleRate.load(), step.rate);
        EXPECT_EQ(runAt(1000, 16).getSample(0, 0) != kLeft, step.regionAt48kPlays) << step.rate;
        EXPECT_EQ(runAt(3000, 16).getSample(0, 0) != kLeft, step.regionAt44kPlays) << step.rate;
    }
}

TEST_F(ProcessBlock, StaleRegionKeepsPlayingUntilRebuilt) {
    {
        // The status is changed under the store's lock, as addConverted does when it sets its
        // fields.
        const juce::ScopedLock lock(processor->regions.mutex);
        processor->regions.regions.front()->status = Region::Stale;
    }
    processor->rebuildPlaybackSnapshot();
    // A Stale region still plays after the rebuild: position 1003 gives 0.003.
    EXPECT_NEAR(runAt(1000, 16).getSample(0, 3), 0.003f, 1e-6);
    processor->regions.add(900, 700, 48000.0, juce::File());  // a new take over both regions
    processor->rebuildPlaybackSnapshot();
    // After the rebuild, the unconverted region laid over 900–1599 makes position 1000 play the
    // input.
    EXPECT_FLOAT_EQ(runAt(1000, 16).getSample(0, 3), kLeft);
}

}  // namespace
}  // namespace talmera::test
