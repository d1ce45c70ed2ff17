#pragma once

// The skin's colours and rectangles. They fit the generated background image
// pixel for pixel: the artwork generator reads this header, so moving a
// rectangle here moves the element in the image too.

#include <juce_graphics/juce_graphics.h>

namespace talmera::skin {

// Inks, ARGB.
const juce::Colour peri{0xff7d7dffu};
const juce::Colour capInk{0xffffffffu};
const juce::Colour capShadow{0xff5050a8u};
const juce::Colour btnInk{0xff000000u};
const juce::Colour btnShadow{0x46000000u};
const juce::Colour screenInk{0xffffffffu};
const juce::Colour screenDim{0xffdce4e2u};
const juce::Colour screenGrid{0xff5f6e6bu};
const juce::Colour recordRed{0xffe5484du};

// Areas of the face in unscaled editor pixels; the editor multiplies them by
// its scale.
namespace geo {
const juce::Rectangle<int> lcd{195, 15, 276, 24};
const juce::Rectangle<int> browse{477, 14, 44, 27};
const juce::Rectangle<int> screen{23, 50, 494, 128};
const juce::Rectangle<int> capture{21, 195, 102, 77};
const juce::Rectangle<int> bypass{21, 284, 99, 21};
const juce::Rectangle<int> status{139, 284, 318, 21};
const juce::Rectangle<int> faderSlot{478, 212, 42, 78};
const juce::Rectangle<int> faderText{478, 282, 40, 22};

// Knob centres, in the order pitch, formant, index, protect, dry/wet; all at y 231.
constexpr int knobX[5]{161, 229, 297, 365, 433};
}  // namespace geo

}  // namespace talmera::skin
