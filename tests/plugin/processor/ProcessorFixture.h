#pragma once
// A processor on a test thread that is the message thread, a play head the
// test moves, and regions with converted audio.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace juce {
// The message loop's own step (the modal loop helpers are compiled out).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace talmera::test {

// Delivers the test thread's messages (timers, asynchronous updates) for a while.
inline void pumpMessages(int milliseconds) {
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(1);
}

// Stops the processor's conversion thread for good, so that its regions change
// only through what the test does.
inline void stopConversionThread(TalmeraAudioProcessor& processor) { processor.engine.stopAndWait(); }

class FakePlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        if (!hasPosition) return {};
        PositionInfo info;
        if (timeInSamples) info.setTimeInSamples(*timeInSamples);
        info.setIsPlaying(playing);
        return info;
    }

    bool hasPosition = true;
    std::optional<std::int64_t> timeInSamples = 0;
    bool playing = true;
};

// A converted region whose audio is `value` at every sample.
inline std::shared_ptr<Region> addConverted(RegionStore& store, std::int64_t start, std::int64_t length,
                                            double rate, int bufferSamples, float value,
                                            int status = Region::Converted) {
    auto region = store.add(start, length, rate, juce::File());
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(1, bufferSamples);
    for (int i = 0; i < bufferSamples; ++i) buffer->setSample(0, i, value);
    const juce::ScopedLock lock(store.mutex);
    region->converted = buffer;
    region->status = status;
    return region;
}

inline void setParameter(TalmeraAudioProcessor& processor, const char* id, float value) {
    auto* parameter = processor.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

class ProcessorTest : public ::testing::Test {
protected:
    ProcessorTest() { processor->setPlayHead(&playHead); }

    // One block of `samples` samples on every channel holding `input`.
    juce::AudioBuffer<float> run(int samples, float input, int channels = 2) {
        juce::AudioBuffer<float> block(channels, samples);
        for (int c = 0; c < channels; ++c) juce::FloatVectorOperations::fill(block.getWritePointer(c), input, samples);
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
        return block;
    }

    FakePlayHead playHead;
    std::unique_ptr<TalmeraAudioProcessor> processor = std::make_unique<TalmeraAudioProcessor>();
};

}  // namespace talmera::test
