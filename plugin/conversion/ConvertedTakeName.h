#pragma once
// Names of converted takes: "<capture stem>[_<tag>]_r<n>.wav" beside the
// capture, the tag telling which voice model made the take.

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace talmera {

// The tag for a voice model: its file name without extension, made legal as a
// file name, spaces as "_", at most 24 characters (characters, not bytes: a
// letter outside ASCII is never cut in half). "Alto Voice.pth" gives
// "Alto_Voice", "Singer v1.2.pth" gives "Singer_v1.2"; empty for an empty file.
juce::String convertedTakeTag(const juce::File& modelFile);

// The file for the next converted take of dryFile: the capture's stem, "_"
// and the model's tag (from convertedTakeTag) when it is not empty, "_r", the
// running number and ".wav", beside the capture. The tag is taken as it
// stands, never read as a path. The number goes on from counter (incremented
// once per number tried) to the first one whose file does not exist yet, so a
// new take never overwrites an older one that a saved project may still name.
// Conversion thread only.
juce::File nextConvertedTakeFile(const juce::File& dryFile, const juce::String& tag, std::atomic<int>& counter);

// The capture stem ("capture_<digits>") of a file name that has the form of a
// converted take, or nothing when it has not.
std::optional<juce::String> captureStemOfConvertedTake(const juce::String& fileName);

// Whether a file name has the form of a capture take: "capture_<digits>.wav".
bool isCaptureTakeName(const juce::String& fileName);

}  // namespace talmera
