#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talmera::skin {

// The editor's look: the face is one image, so the sliders that take the
// user's drags draw nothing; pop-up menus get the skin's colours.
class SkinLookAndFeel : public juce::LookAndFeel_V4 {
public:
    SkinLookAndFeel();
    ~SkinLookAndFeel() override = default;

    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

}  // namespace talmera::skin
