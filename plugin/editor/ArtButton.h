#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A button that paints nothing: its look is part of the face image. Clicks,
// toggling, onClick and accessibility are the framework's.
class ArtButton : public juce::Button {
public:
    explicit ArtButton(const juce::String& name);
    ~ArtButton() override = default;

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};
