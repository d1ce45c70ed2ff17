#pragma once

// The 5 x 7 dot-matrix text: one filled square per lit dot, so the same code
// draws the editor at every scale. Knows upper-case letters, digits and a few
// signs; lower-case draws upper-case, anything else as a blank of full advance.
// Message thread only.

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace talmera::ui::pixelfont {

struct Glyph {
    char ch;
    std::array<const char*, 7> rows;  // top row first, "#" lit, "." dark
};

constexpr int kColumns = 5;
constexpr int kRows = 7;
constexpr int kAdvance = 6;  // dots per character, one dark column between glyphs

const std::array<Glyph, 45>& table();

// Draws text with its first glyph's top-left at (x, y), each dot pixel x pixel
// device pixels. Leaves g's colour set to colour.
void draw(juce::Graphics& g, int x, int y, int pixel, juce::Colour colour, const juce::String& text);

}  // namespace talmera::ui::pixelfont
