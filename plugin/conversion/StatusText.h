#pragma once
// The status-line texts of a conversion that carry details: what a working
// model set is made of, and a failure with the first characters of its
// reason. Pure functions.

#include <juce_core/juce_core.h>

namespace talmera::status {

// "RVC ONNX", then " + RMVPE", " + INDEX", " + " and the provider in upper
// case unless it is empty or "CPU", then " (ISOLATED)" when the engine
// program ran it: "RVC ONNX + RMVPE + INDEX + COREML (ISOLATED)".
juce::String modelSet(bool pitchModel, bool indexBank, const juce::String& provider, bool isolated);

// "CONVERT FAILED: " and the first 26 characters of `error`, upper case.
juce::String convertFailed(const juce::String& error);

}  // namespace talmera::status
