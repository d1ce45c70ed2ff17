/*
 * Checks what a ConversionEngine shows before any work: default status text, model file and
 * parameters, its thread's name and state, the acceleration flag, which model changes wake the
 * thread, the conversion thread count, the region-done callback and repeated stopping.
 */
#include "conversion/ConversionEngine.h"
#include "regions/RegionStore.h"

#include <gtest/gtest.h>

namespace talmera {
namespace {

TEST(ConversionEngine, StartsWithoutModelAndWithDefaultSettings) {
    RegionStore store;
    ConversionEngine engine(&store);
    EXPECT_EQ(engine.getEngineInfo(), "NO MODEL");
    EXPECT_EQ(engine.getModelFile(), juce::File());
    const auto params = engine.getParams();
    EXPECT_EQ(params.pitch, 0);
    EXPECT_EQ(params.formant, 0.0f);
    EXPECT_FLOAT_EQ(params.index, 0.75f);
    EXPECT_FLOAT_EQ(params.protect, 0.33f);
    // The generation counter starts at zero when no parameters have been set.
    EXPECT_EQ(engine.paramsGeneration.load(), 0);
    EXPECT_EQ(engine.getThreadName(), "Talmera Conversion");
    EXPECT_FALSE(engine.isThreadRunning());
#if JUCE_MAC
    EXPECT_EQ(engine.accelFlag(), 1);
#else
    EXPECT_EQ(engine.accelFlag(), 0);  // no accelerated provider: as if the CPU had answered
#endif
}

TEST(ConversionEngine, OnlyADifferentModelFileWakesTheThread) {
    RegionStore store;
    ConversionEngine engine(&store);
    const juce::File model("/models/Voice.onnx");
    engine.setModelFile(model);
    // wait(0) does not block: it returns true only if the thread's event was signalled, so it
    // reports whether setModelFile woke the thread.
    EXPECT_TRUE(engine.wait(0));  // woken
    engine.setModelFile(juce::File("/models/Voice.onnx"));
    // The same path again counts as no change, so the event stays unsignalled.
    EXPECT_FALSE(engine.wait(0));
    engine.setModelFile(juce::File("/models/Other.pth"));
    EXPECT_TRUE(engine.wait(0));
    EXPECT_EQ(engine.getModelFile(), juce::File("/models/Other.pth"));
}

TEST(ConversionEngine, ThreadCountFollowsTheProcessors) {
    // These expected counts match half the processors, kept between 2 and 8: for example, 3 gives
    // 2 and 32 is capped at 8.
    const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {12, 6}, {16, 8}, {32, 8}};
    for (const auto& [cpus, threads] : cases) EXPECT_EQ(ConversionEngine::conversionThreads(cpus), threads) << cpus;
}

TEST(ConversionEngine, DoneCallbackRunsUntilEmptied) {
    RegionStore store;
    ConversionEngine engine(&store);
    int calls = 0;
    engine.onRegionDone = [&calls] { ++calls; };
    // While a callback is set, signalRegionDone runs it and returns true. After clearRegionDone it
    // returns false and runs nothing, so calls stays at 1.
    EXPECT_TRUE(engine.signalRegionDone());
    engine.clearRegionDone();
    EXPECT_FALSE(engine.signalRegionDone());
    EXPECT_EQ(calls, 1);
}

TEST(ConversionEngine, StopsARunningThreadAndCanStopAgain) {
    RegionStore store;
    ConversionEngine engine(&store);
    engine.setEngineInfo("VOICE MODEL READY");
    EXPECT_EQ(engine.getEngineInfo(), "VOICE MODEL READY");
    ASSERT_TRUE(engine.startThread());
    engine.stopAndWait();
    EXPECT_FALSE(engine.isThreadRunning());
    // A second stop on a thread that has already stopped must return without harm.
    engine.stopAndWait();
}

}  // namespace
}  // namespace talmera
