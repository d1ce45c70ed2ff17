/*
 * Builds the parameter layout the processor's value tree is made from, and converts the output
 * gain from decibels to the linear factor the audio thread applies. The float parameters go
 * through one helper; the integer and boolean ones are built directly with the same version hint.
 */
#include "Parameters.h"

#include <cmath>

namespace talmera::params {

namespace {
// All seven parameter IDs carry this same version hint.
constexpr int kVersionHint = 1;

std::unique_ptr<juce::AudioParameterFloat> floatParameter(const char* id, const char* name, float minimum,
                                                          float maximum, float step, float defaultValue) {
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, kVersionHint}, name,
                                                       juce::NormalisableRange<float>(minimum, maximum, step),
                                                       defaultValue);
}
}  // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout() {
    // The order of these adds is the order the host lists the parameters in; Pitch is the only
    // integer parameter, -24 to 24 with default 0.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterInt>(juce::ParameterID{kPitch, kVersionHint}, "Pitch", -24, 24, 0));
    layout.add(floatParameter(kFormant, "Formant", -1.0f, 1.0f, 0.01f, 0.0f));
    layout.add(floatParameter(kIndex, "Index", 0.0f, 1.0f, 0.01f, 0.75f));
    layout.add(floatParameter(kProtect, "Protect", 0.0f, 0.5f, 0.01f, 0.33f));
    // Dry/Wet is held as 0 to 100; the audio callback multiplies it by 0.01 to get the mix
    // fraction.
    layout.add(floatParameter(kDryWet, "Dry/Wet", 0.0f, 100.0f, 0.1f, 100.0f));
    layout.add(floatParameter(kOutGain, "Output Gain", -24.0f, 12.0f, 0.1f, 0.0f));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{kBypass, kVersionHint}, "Bypass", false));
    return layout;
}

float gainFromDecibels(float decibels) {
    // Computes 10^(dB/20): -6 dB gives about 0.501 and +12 dB about 3.98, while -100 dB and below
    // give exact silence instead of a tiny factor.
    return decibels > -100.0f ? std::pow(10.0f, decibels * 0.05f) : 0.0f;
}

}  // namespace talmera::params
