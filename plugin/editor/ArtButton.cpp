/*
 * Forwards the name to juce::Button and paints nothing, leaving the look to the face image.
 */
#include "editor/ArtButton.h"

ArtButton::ArtButton(const juce::String& name) : juce::Button(name) {}

void ArtButton::paintButton(juce::Graphics&, bool, bool) {}
