// The editor's menus wear the skin: each menu the editor opens is shown for
// real, inside a component instead of a window of its own, and drawn to an
// image, plain and with its first item highlighted: background, highlight
// and both text colours are the skin's. The drawings stay in the
// build tree for review.
#include "EditorFixture.h"
#include "Pixels.h"
#include "ScopedScreen.h"
#include "editor/Skin.h"

#include <cstdlib>

namespace talmera::test {
namespace {

const juce::Colour kBackground(0xff1a1a22u);
const juce::Colour kHighlight = kBackground.overlaidWith(skin::peri.withAlpha(static_cast<juce::uint8>(0x40)));

struct DrawnMenu {
    juce::Image image;
    juce::Rectangle<int> firstItem;
    juce::Point<int> probe;  // inside the first item, clear of its text and tick
};

// `menu` shown inside a component, and its window drawn; the item ids of these menus start at 1.
DrawnMenu draw(juce::PopupMenu menu, bool highlightFirst) {
    juce::Component canvas;
    canvas.setSize(480, 200);
    auto options = juce::PopupMenu::Options().withParentComponent(&canvas).withTargetScreenArea({8, 8, 1, 1});
    if (highlightFirst) options = options.withInitiallySelectedItem(1);
    menu.showMenuAsync(options);
    EXPECT_EQ(canvas.getNumChildComponents(), 1);
    DrawnMenu drawn;
    if (auto* window = canvas.getChildComponent(0); window != nullptr && window->getNumChildComponents() > 0) {
        drawn.image = window->createComponentSnapshot(window->getLocalBounds());
        drawn.firstItem = window->getChildComponent(0)->getBounds();
        // The background's every third row is tinted: probe a row between.
        int y = drawn.firstItem.getCentreY();
        while (y % 3 == 0) ++y;
        drawn.probe = {drawn.firstItem.getRight() - 3, y};
    }
    juce::PopupMenu::dismissAllActiveMenus();
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    while (canvas.getNumChildComponents() > 0 && juce::Time::getMillisecondCounter() < end) pumpMessages(5);
    return drawn;
}

bool near(juce::Colour a, juce::Colour b, int tolerance) {
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The text's colour: the brightest pixel of the area, where a glyph covers it whole.
juce::Colour ink(const juce::Image& image, juce::Rectangle<int> area) {
    juce::Colour brightest;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const auto c = image.getPixelAt(x, y);
            const auto sum = [](juce::Colour k) { return k.getRed() + k.getGreen() + k.getBlue(); };
            if (sum(c) > sum(brightest)) brightest = c;
        }
    return brightest;
}

TEST_F(EditorTest, EveryMenuIsDrawnInTheSkinsColours) {
    const ScopedScreen screen;
    home.models().createDirectory();
    home.models().getChildFile("voice.onnx").replaceWithText("model");
    const struct {
        const char* name;
        std::function<void()> open;
    } cases[] = {
        {"size", [this] { editor->showSizeMenu({8, 8}); }},
        {"model", [this] { editor->showModelMenu(); }},
        {"browse", [this] { editor->showBrowseMenu(); }},
    };
    for (const auto& c : cases) {
        c.open();
        ASSERT_FALSE(menus.empty()) << c.name;
        const auto menu = menus.back().menu;
        menus.clear();

        const auto plain = draw(menu, false);
        const auto highlighted = draw(menu, true);
        saveForReview(plain.image, juce::String("menu_") + c.name + ".png");
        saveForReview(highlighted.image, juce::String("menu_") + c.name + "_highlighted.png");
        ASSERT_EQ(plain.probe, highlighted.probe) << c.name;
        ASSERT_NE(plain.probe, juce::Point<int>()) << c.name;
        const auto background = plain.image.getPixelAt(plain.probe.x, plain.probe.y);
        const auto highlight = highlighted.image.getPixelAt(plain.probe.x, plain.probe.y);
        EXPECT_EQ(background.getARGB(), kBackground.getARGB())
            << c.name << " " << background.toDisplayString(true);
        EXPECT_TRUE(near(highlight, kHighlight, 1))
            << c.name << " " << highlight.toDisplayString(true) << " expected " << kHighlight.toDisplayString(true);
        const auto text = ink(plain.image, plain.firstItem);
        const auto highlightedText = ink(highlighted.image, highlighted.firstItem);
        EXPECT_TRUE(near(text, skin::peri, 8)) << c.name << " " << text.toDisplayString(true);
        EXPECT_TRUE(near(highlightedText, juce::Colours::white, 8))
            << c.name << " " << highlightedText.toDisplayString(true);
    }
}

}  // namespace
}  // namespace talmera::test
