/*
 * Checks that the skin's look-and-feel draws nothing for knobs, faders and art buttons, in any
 * state, while they still respond to the mouse. PatternedFace paints a per-pixel pattern under one
 * control of each kind and owns the look-and-feel, which it sets on itself so that its children
 * inherit it, and clears in its destructor. Snapshots taken with the controls shown, hidden, and
 * pressed, toggled or moved must match pixel for pixel. Synthetic mouse events are sent straight
 * to each control's handlers, so no window or desktop peer is needed; the popup menu colours are
 * pinned as well.
 */
#include "Pixels.h"
#include "editor/ArtButton.h"
#include "editor/Skin.h"
#include "editor/SkinLookAndFeel.h"

#include <gtest/gtest.h>

namespace {

using namespace talmera;
using namespace talmera::test;

// A face stand-in: a fine pattern that any drawing over it would disturb,
// with the editor's kinds of controls on top, all drawing with the skin.
class PatternedFace : public juce::Component {
public:
    PatternedFace() {
        setLookAndFeel(&look);
        knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        fader.setSliderStyle(juce::Slider::LinearVertical);
        for (auto* slider : {&knob, &fader}) {
            slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
            slider->setRange(0.0, 1.0);
            slider->setValue(0.5);
        }
        toggle.setClickingTogglesState(true);
        // The controls have different types, so a list of Component pointers lets one loop add
        // them all.
        for (auto* child : std::initializer_list<juce::Component*>{&knob, &fader, &toggle, &press})
            addAndMakeVisible(child);
        setBounds(0, 0, 200, 100);
        knob.setBounds(10, 10, 40, 40);
        fader.setBounds(60, 10, 42, 78);
        toggle.setBounds(110, 10, 80, 21);
        press.setBounds(110, 40, 44, 27);
    }

    ~PatternedFace() override { setLookAndFeel(nullptr); }

    void paint(juce::Graphics& g) override {
        for (int y = 0; y < getHeight(); ++y)
            for (int x = 0; x < getWidth(); ++x) {
                // Red steps by 7 per column, green by 5 per row, and blue flips between 0 and 255
                // in a checker, so any overdraw or blend changes some pixel.
                g.setColour(juce::Colour::fromRGB(static_cast<juce::uint8>(x * 7),
                                                  static_cast<juce::uint8>(y * 5),
                                                  static_cast<juce::uint8>(((x ^ y) & 1) * 255)));
                g.fillRect(x, y, 1, 1);
            }
    }

    juce::Image snapshot() { return createComponentSnapshot(getLocalBounds(), true, 1.0f); }

    skin::SkinLookAndFeel look;
    juce::Slider knob, fader;
    ArtButton toggle{"bypass"}, press{"browse"};
};

juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, juce::Point<float> downAt) {
    const auto now = juce::Time::getCurrentTime();
    // The final flag marks the event as a drag only when the pointer has moved from where it went
    // down.
    return {juce::Desktop::getInstance().getMainMouseSource(),
            position,
            juce::ModifierKeys::leftButtonModifier,
            juce::MouseInputSource::defaultPressure,
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            &component,
            &component,
            now,
            downAt,
            now,
            1,
            position != downAt};
}

void click(juce::Component& component) {
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    // The handlers are called directly, without going through a peer or the desktop.
    component.mouseDown(mouseAt(component, centre, centre));
    component.mouseUp(mouseAt(component, centre, centre));
}

void drag(juce::Component& component, juce::Point<float> from, juce::Point<float> to) {
    component.mouseDown(mouseAt(component, from, from));
    // Drag and up events carry the down point, so the slider measures the drag distance from it.
    component.mouseDrag(mouseAt(component, to, from));
    component.mouseUp(mouseAt(component, to, from));
}

class InvisibleControls : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(InvisibleControls, DrawNothingOverTheFace) {
    PatternedFace face;
    const juce::Image withControls = face.snapshot();
    // The snapshot includes the children, so hiding them all must leave the pixels unchanged.
    for (auto* child : face.getChildren())
        child->setVisible(false);
    EXPECT_TRUE(samePixels(withControls, face.snapshot()));

    // Pressed, toggled and moved controls still draw nothing.
    for (auto* child : face.getChildren())
        child->setVisible(true);
    face.toggle.setToggleState(true, juce::dontSendNotification);
    face.press.setState(juce::Button::buttonDown);
    face.knob.setValue(1.0);
    face.fader.setValue(0.0);
    EXPECT_TRUE(samePixels(withControls, face.snapshot()));
}

TEST_F(InvisibleControls, SlidersFollowDrags) {
    PatternedFace face;
    // Dragging the fader 50 px upward raises its value, while dragging the knob downward lowers
    // it.
    drag(face.fader, {21.0f, 60.0f}, {21.0f, 10.0f});
    EXPECT_GT(face.fader.getValue(), 0.5);
    drag(face.knob, {20.0f, 20.0f}, {20.0f, 60.0f});
    EXPECT_LT(face.knob.getValue(), 0.5);
}

TEST_F(InvisibleControls, ButtonsToggleAndFire) {
    PatternedFace face;
    int toggleClicks = 0, pressClicks = 0;
    face.toggle.onClick = [&] { ++toggleClicks; };
    face.press.onClick = [&] { ++pressClicks; };

    click(face.toggle);
    EXPECT_TRUE(face.toggle.getToggleState());
    click(face.toggle);
    EXPECT_FALSE(face.toggle.getToggleState());
    click(face.press);
    // The toggle was clicked twice and the press button once, and each click fires onClick exactly
    // once.
    EXPECT_EQ(toggleClicks, 2);
    EXPECT_EQ(pressClicks, 1);
    // The name given to ArtButton serves as both its component name and its button text.
    EXPECT_EQ(face.toggle.getName(), "bypass");
    EXPECT_EQ(face.toggle.getButtonText(), "bypass");
}

TEST_F(InvisibleControls, PopupMenusTakeTheSkinsColours) {
    const skin::SkinLookAndFeel look;
    // The highlighted background keeps an alpha of 0x40, so the menu's background shows through
    // the highlight.
    const std::pair<int, juce::uint32> colours[]{
        {juce::PopupMenu::backgroundColourId, 0xff1a1a22u},
        {juce::PopupMenu::textColourId, 0xff7d7dffu},
        {juce::PopupMenu::highlightedBackgroundColourId, 0x407d7dffu},
        {juce::PopupMenu::highlightedTextColourId, 0xffffffffu},
    };
    for (const auto& [id, argb] : colours)
        EXPECT_EQ(look.findColour(id).getARGB(), argb) << std::hex << id;
}

}  // namespace
