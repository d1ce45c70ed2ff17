#pragma once
// Reading any audio file the framework's basic formats read as one mono
// buffer, and writing a mono 32-bit float WAV file. For the conversion thread
// (takes, converted takes, warm-up files) and for state restore; any thread,
// no shared state.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <limits>

namespace talmera::io {

// Fills `out` with one channel, the plain average of the file's channels, and
// `sampleRate` with the file's rate. Reads at most `maxFrames` frames (and
// never more than 2^31 - 2). False, with both outputs untouched, when no
// reader takes the file or there is no frame to read.
bool loadMono(const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate,
              juce::int64 maxFrames = std::numeric_limits<juce::int64>::max());

// Writes channel 0 of `buffer` as a mono IEEE-float WAV file at `sampleRate`
// (stored as whole Hz). The file is replaced only by a complete one: the data
// goes to a temporary file beside it, which is renamed over it once every
// sample and the header are on disk. False, with any old file untouched and
// no temporary left, when the folder is missing or any write falls short.
bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

}  // namespace talmera::io
