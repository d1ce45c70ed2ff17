/*
 * Tests for the processor's timer-driven hand-over of parameter changes to the conversion engine,
 * counted by the engine's paramsGeneration. A fake millisecond clock replaces the processor's own,
 * so each test sets `now`, changes parameters and calls timerCallback through tickAt. The cases
 * show that a change is handed over only once more than 200 ms have passed since the last change,
 * even across a wrap of the clock counter. They also show that mix and gain parameters and values
 * that came back hand nothing over, that a hand-over marks Converted and Failed regions Stale, and
 * that choosing a model hands over at once.
 */
#include "ProcessorFixture.h"

#include <cmath>
#include <vector>

namespace talmera::test {
namespace {

// Shared by every test in the file and never reset, so each test sets it before its first change.
std::atomic<juce::uint32> now{0};
juce::uint32 testClock() { return now.load(); }

class HandOver : public ProcessorTest {
protected:
    // The conversion thread would take up the regions the hand-over marks
    // stale and change their status under the test.
    HandOver() {
        // Set before any parameter changes so their change times are read from `now`.
        processor->millisecondClock = &testClock;
        stopConversionThread(*processor);
    }

    // One tick of the processor's timer at `time`.
    void tickAt(juce::uint32 time) {
        now = time;
        processor->timerCallback();
    }
    int generation() const { return processor->engine.paramsGeneration.load(); }
};

TEST_F(HandOver, SettlesAfterMoreThanTheQuietTime) {
    // The first three rows set the quiet time: 200 ms after a change is not enough and 201 ms is.
    // The wrapped rows are measured across the counter's end: 0x10 - 0xFFFFFFF0 is 32 ms, and 0x10
    // - 0xFFFFFF00 is 272 ms.
    const struct {
        juce::uint32 changedAt, tickedAt;
        bool handsOver;
    } cases[] = {
        {1000, 1100, false},
        {1000, 1200, false},
        {1000, 1201, true},
        {0xFFFFFF00u, 0x10, true},  // the counter wrapped in between: 272 ms
        {0xFFFFFFF0u, 0x10, false},  // 32 ms across the wrap
    };
    // Each case sets a new whole value, 1, 2, 3 and so on; when nothing is handed over, the engine
    // still holds the previous case's value, pitch - 1.
    float pitch = 1.0f;
    for (const auto& c : cases) {
        now = c.changedAt;
        setParameter(*processor, "pitch", pitch);
        const int before = generation();
        tickAt(c.tickedAt);
        EXPECT_EQ(generation(), before + (c.handsOver ? 1 : 0)) << c.changedAt << " -> " << c.tickedAt;
        EXPECT_EQ(processor->engine.getParams().pitch, c.handsOver ? static_cast<int>(pitch) : static_cast<int>(pitch) - 1);
        // A second later any waiting change is handed over, so the next case starts from a settled
        // engine.
        tickAt(c.tickedAt + 1000);  // settle before the next case
        pitch += 1.0f;
    }
}

TEST_F(HandOver, AKnobTurnedForTwoSecondsHandsOverOnce) {
    const int before = generation();
    juce::uint32 t = 1000;
    // Forty-one changes 50 ms apart, each ticked 25 ms later, so no tick is ever quiet for long
    // enough; the last value is 0.2 + 0.01 * 40 = 0.6.
    for (int step = 0; step <= 40; ++step, t += 50) {
        now = t;
        setParameter(*processor, "index", 0.2f + 0.01f * static_cast<float>(step));
        tickAt(t + 25);
    }
    EXPECT_EQ(generation(), before);
    for (juce::uint32 later = t; later < t + 1000; later += 50) tickAt(later);
    EXPECT_EQ(generation(), before + 1);
    EXPECT_NEAR(processor->engine.getParams().index, 0.6f, 1e-6f);
}

TEST_F(HandOver, MixAndGainParametersTouchNothing) {
    addConverted(processor->regions, 0, 100, 48000.0, 100, 0.5f);
    const int before = generation();
    now = 1000;
    setParameter(*processor, "drywet", 30.0f);
    setParameter(*processor, "outgain", -6.0f);
    setParameter(*processor, "bypass", 1.0f);
    // These parameters do not even mark the change dirty; four seconds later there is still no
    // hand-over and the converted region stays Converted.
    EXPECT_FALSE(processor->paramsDirty.load());
    tickAt(5000);
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(processor->regions.getAll()[0]->status.load(), Region::Converted);
}

TEST_F(HandOver, ConvertedAndFailedRegionsGoStale) {
    const struct {
        int before, after;
    } cases[] = {
        {Region::Pending, Region::Pending},       {Region::Converting, Region::Converting},
        {Region::Converted, Region::Stale},       {Region::Stale, Region::Stale},
        {Region::Failed, Region::Stale},
    };
    std::vector<std::shared_ptr<Region>> added;
    for (int i = 0; i < 5; ++i) added.push_back(addConverted(processor->regions, i * 100, 50, 48000.0, 50, 0.5f, cases[i].before));
    const int before = generation();
    now = 1000;
    setParameter(*processor, "protect", 0.1f);
    setParameter(*processor, "formant", -0.5f);
    // 250 ms after both changes, a single hand-over carries both values and marks the regions.
    tickAt(1250);
    EXPECT_EQ(generation(), before + 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(added[i]->status.load(), cases[i].after) << "from " << cases[i].before;
    const auto params = processor->engine.getParams();
    EXPECT_NEAR(params.protect, 0.1f, 1e-6f);
    EXPECT_NEAR(params.formant, -0.5f, 1e-6f);
}

TEST_F(HandOver, PitchArrivesInWholeSemitones) {
    for (const float pitch : {-24.0f, 24.0f, 2.5f, -2.5f, 7.0f}) {
        // Moves the clock a second for each value so that every change settles on its own.
        now += 1000;
        auto* parameter = processor->apvts.getParameter("pitch");
        parameter->setValueNotifyingHost(parameter->convertTo0to1(pitch));
        tickAt(now + 300);
        const float raw = processor->apvts.getRawParameterValue("pitch")->load();
        EXPECT_EQ(static_cast<float>(processor->engine.getParams().pitch), std::round(raw)) << pitch;
        // The parameter value itself is whole, so 2.5 and -2.5 are rounded before they reach the
        // engine.
        EXPECT_EQ(raw, std::round(raw)) << pitch;
    }
    EXPECT_EQ(processor->engine.getParams().pitch, 7);
}

TEST_F(HandOver, ValuesThatCameBackConvertNothingAgain) {
    auto region = addConverted(processor->regions, 0, 100, 48000.0, 100, 0.5f);
    const int before = generation();
    now = 1000;
    setParameter(*processor, "index", 0.3f);
    // The change goes back to the value the engine already holds, so 500 ms later nothing is
    // handed over and the dirty flag is clear.
    setParameter(*processor, "index", 0.75f);  // the value the engine holds
    tickAt(1500);
    EXPECT_FALSE(processor->paramsDirty.load());
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(region->status.load(), Region::Converted);
}

TEST_F(HandOver, ModelSelectionActsAtOnceEvenForTheSameModel) {
    auto region = addConverted(processor->regions, 0, 100, 48000.0, 100, 0.5f);
    const juce::File model("/models/Alto Voice.pth");
    now = 1000;
    // A change still inside its quiet time is handed over along with the model, so the engine ends
    // with pitch 3.
    setParameter(*processor, "pitch", 3.0f);  // a change that is still waiting
    for (int round = 1; round <= 2; ++round) {
        const int before = generation();
        processor->setModelFile(model);
        EXPECT_EQ(generation(), before + 1) << round;
        EXPECT_EQ(region->status.load(), Region::Stale) << round;
        EXPECT_TRUE(processor->paramsDirty.load()) << round;
        // Restored so the second round shows that choosing the same model again still marks the
        // region Stale.
        region->status = Region::Converted;
    }
    EXPECT_EQ(processor->engine.getModelFile(), model);
    EXPECT_EQ(processor->engine.getParams().pitch, 3);
    EXPECT_EQ(processor->apvts.state["modelPath"].toString(), model.getFullPathName());
}

}  // namespace
}  // namespace talmera::test
