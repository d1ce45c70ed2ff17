/*
 * Sets the pop-up menu colours once in the constructor and overrides both slider painters with
 * empty bodies, so the sliders still take drags but paint nothing over the face image.
 */
#include "editor/SkinLookAndFeel.h"

#include "editor/Skin.h"

namespace talmera::skin {

SkinLookAndFeel::SkinLookAndFeel() {
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff1a1a22u));
    setColour(juce::PopupMenu::textColourId, peri);
    // The highlight is peri at alpha 0x40, about a quarter opacity.
    setColour(juce::PopupMenu::highlightedBackgroundColourId, peri.withAlpha(static_cast<juce::uint8>(0x40)));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

void SkinLookAndFeel::drawLinearSlider(juce::Graphics&, int, int, int, int, float, float, float,
                                       juce::Slider::SliderStyle, juce::Slider&) {}

void SkinLookAndFeel::drawRotarySlider(juce::Graphics&, int, int, int, int, float, float, float,
                                       juce::Slider&) {}

}  // namespace talmera::skin
