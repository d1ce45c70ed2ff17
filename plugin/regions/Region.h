#pragma once
// One captured take placed on the host's timeline, and its conversion.
//
// Set at creation and never changed: id, start, length, sampleRate, dryFile.
// convertedFile and converted change only under the store's mutex and are read
// under it; status and progress are atomics, read without the lock.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace talmera {

struct Region {
    enum Status : int {
        Pending = 0,     // waiting for conversion
        Converting = 1,  // the conversion thread is working on it
        Converted = 2,   // converted with the current settings and model
        Stale = 3,       // converted with older settings or another model; still played
        Failed = 4,      // the last conversion failed (an earlier one still plays); waits for
                         // new settings or model
    };

    Region(int regionId, std::int64_t regionStart, std::int64_t regionLength, double rate, const juce::File& dry)
        : id(regionId), start(regionStart), length(regionLength), sampleRate(rate), dryFile(dry) {}

    const int id;
    const std::int64_t start;   // host timeline sample of the take's first sample
    const std::int64_t length;  // timeline samples the take spans
    const double sampleRate;    // Hz the take was captured at
    const juce::File dryFile;   // the captured mono WAV

    juce::File convertedFile;
    std::atomic<int> status{Pending};
    std::atomic<float> progress{0.0f};  // 0...1
    std::shared_ptr<juce::AudioBuffer<float>> converted;  // mono, at sampleRate
};

}  // namespace talmera
