#pragma once
// Conversion parameters are handed over once they have been still for more
// than kParamQuietMs, timed with the framework's 32-bit millisecond counter.

#include <juce_core/juce_core.h>

namespace talmera {

// The processor reads the millisecond counter through one of these, so that
// tests can set the time. Any thread, the audio thread included.
using MillisecondClock = juce::uint32 (*)();

constexpr juce::uint32 kParamQuietMs = 200;

// Unsigned arithmetic: a counter that wraps past 2^32 during the quiet time
// does not hold the hand-over back.
constexpr bool paramQuietTimeOver(juce::uint32 lastChangeMs, juce::uint32 nowMs) {
    return static_cast<juce::uint32>(nowMs - lastChangeMs) > kParamQuietMs;
}

}  // namespace talmera
