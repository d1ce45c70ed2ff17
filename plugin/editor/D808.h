#pragma once

// LED-style text copied glyph by glyph out of the atlas image, tinted to one
// colour. Knows upper-case letters, digits and a few signs; lower-case draws
// upper-case, anything else as a blank of the space's advance.
// Message thread only.

#include "editor/SkinImages.h"

namespace talmera::d808 {

// Draws text with its first glyph's top-left at (x, y) in device pixels, scale
// device pixels per atlas pixel. Leaves g's colour set to colour.
void draw(juce::Graphics& g, const juce::String& text, int x, int y, int scale, juce::Colour colour);

// Draws text centred on rect's width (unscaled editor pixels; its y and height
// are unused) with its top at y, over a shadow one atlas pixel right and down
// unless the shadow is fully transparent.
void drawCentred(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> rect, int y, int scale,
                 juce::Colour ink, juce::Colour shadow);

}  // namespace talmera::d808
