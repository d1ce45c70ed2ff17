#pragma once
// The plug-in's state document apart from its parameters: the session folder,
// the voice model and the regions, as "TALMERA_STATE" holds them. Projects
// come from anyone, so everything read back is checked before it is used: a
// crafted path could otherwise make the conversion thread rewrite any audio
// file of the user's, or a restore read from a device instead of a take.

#include "regions/Region.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <optional>

namespace talmera {

// One region as the document holds it.
struct SavedRegion {
    std::int64_t start = 0;
    std::int64_t length = 0;
    double sampleRate = 48000.0;
    juce::File dryFile;                    // the capture; empty when there is none
    juce::File convertedFile;              // the converted take; empty when there is none
    std::optional<Region::Status> status;  // absent from documents written without it
};

// A "REGION" tree with "start", "length", "sr", "dry", "conv" and, when set,
// "status", in this order; an empty file is written as "".
juce::ValueTree regionTree(const SavedRegion& region);

// The region a "REGION" tree describes, or nothing when it must be dropped:
// "start" below 0 or "length" not above 0 (missing: 0), an end past the
// 64-bit range, "sr" not a finite rate in (0, 1e6] (missing: 48000), a number
// that does not read whole, or a "conv" that is not the absolute path of a
// converted take's name lying beside the capture (when there is one) and
// carrying its stem. A "dry" that is not the absolute path of a file named
// "capture_<digits>.wav" leaves the region without a capture. An unknown
// "status" counts as pending.
std::optional<SavedRegion> readRegion(const juce::ValueTree& tree);

// The folder named by the root's "sessionDir" when that is an absolute path
// of an existing folder named "sess_<digits>"; else the empty file.
juce::File readSessionDir(const juce::ValueTree& root);

// The model named by the root's "modelPath" when that is an absolute path of
// an existing ".onnx" or ".pth" file; else the empty file.
juce::File readModelFile(const juce::ValueTree& root);

// Drops the "value" of every "PARAM" child whose value would reach its
// parameter as a float that is not finite, so that the parameter's default
// applies instead.
void removeNonFiniteParamValues(juce::ValueTree& params);

}  // namespace talmera
