#include "StatusText.h"

namespace talmera::status {

juce::String modelSet(bool pitchModel, bool indexBank, const juce::String& provider, bool isolated) {
    juce::String text = "RVC ONNX";
    if (pitchModel) text << " + RMVPE";
    if (indexBank) text << " + INDEX";
    if (provider.isNotEmpty() && provider != "CPU") text << " + " << provider.toUpperCase();
    if (isolated) text << " (ISOLATED)";
    return text;
}

juce::String convertFailed(const juce::String& error) {
    // Cut first, then upper case: the cut counts the error's own characters.
    return "CONVERT FAILED: " + error.substring(0, 26).toUpperCase();
}

}  // namespace talmera::status
