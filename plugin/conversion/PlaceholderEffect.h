#pragma once
// The placeholder effect that a region gets when no voice model can be used:
// a plain pitch shift that keeps the length, an optional formant-like tilt,
// and the pacing of its progress display. Pure functions, any thread.

#include <juce_audio_basics/juce_audio_basics.h>

namespace talmera::placeholder {

// Channel 0 of `in` shifted by `ratio` (above 1 raises the pitch) into one
// channel of `out` of the same length (one zero sample for an empty input):
// overlapping Hann frames, each reading from its own output position
// `ratio` times faster. Positions no frame reaches stay 0.
void pitchShiftSameLength(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, double ratio);

// Brightens (formant above 0) or darkens channel 0 in place against a
// one-pole low-pass and clamps it to -1...1; |formant| up to 0.001 leaves the
// signal untouched and unclamped.
void applyTilt(juce::AudioBuffer<float>& buffer, float formant);

// Milliseconds of each of the effect's twelve waits for a take of `samples`
// at `rate`: 8 % of the take's duration, at least 300 ms, in twelfths.
int stepMilliseconds(int samples, double rate);

// The number of waits, and so of progress steps.
inline constexpr int kSteps = 12;

}  // namespace talmera::placeholder
