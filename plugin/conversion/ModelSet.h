#pragma once
// The files one conversion needs, as model resolution gives them.

#include "ConversionEngine.h"

namespace talmera {

struct ConversionEngine::ModelSet {
    juce::File voice;      // the synthesizer
    juce::File content;    // the content encoder
    juce::File pitch;      // the pitch model; may be empty or missing
    juce::File bank;       // the index bank; may be empty or missing
    juce::String variants; // fixed-length or dynamic-shape synthesizer variants, ";"-separated

    // Every file of the set that is given, the variants included.
    juce::Array<juce::File> files() const {
        juce::Array<juce::File> all{voice, content, pitch, bank};
        for (const auto& path : juce::StringArray::fromTokens(variants, ";", ""))
            if (path.isNotEmpty()) all.add(juce::File(path));
        return all;
    }
};

}  // namespace talmera
