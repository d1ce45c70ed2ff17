#pragma once
// The plug-in's seven automatable parameters, in the order the host lists them.

#include <juce_audio_processors/juce_audio_processors.h>

namespace talmera::params {

inline constexpr const char* kPitch = "pitch";
inline constexpr const char* kFormant = "formant";
inline constexpr const char* kIndex = "index";
inline constexpr const char* kProtect = "protect";
inline constexpr const char* kDryWet = "drywet";
inline constexpr const char* kOutGain = "outgain";
inline constexpr const char* kBypass = "bypass";

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// The linear output gain for a gain in dB (silence at -100 dB and below).
float gainFromDecibels(float decibels);

}  // namespace talmera::params
