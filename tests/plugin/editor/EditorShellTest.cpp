// The editor's shell: its opening size, the size menu, parameter attachments.
#include "EditorFixture.h"
#include "ScopedScreen.h"

#include <thread>

namespace talmera::test {
namespace {

// A new editor has a fixed size of 540 by 320, its controls are at their scale-1 positions, and
// the capture button carries its accessible title.
TEST_F(EditorTest, OpensAtScaleOneWithItsLayout) {
    EXPECT_EQ(editor->getScale(), 1);
    EXPECT_EQ(editor->getBounds().getWidth(), 540);
    EXPECT_EQ(editor->getBounds().getHeight(), 320);
    EXPECT_FALSE(editor->isResizable());
    EXPECT_EQ(EditorTestAccess::waveform(*editor).getBounds(), juce::Rectangle<int>(23, 50, 494, 128));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(EditorTestAccess::knob(*editor, i).getBounds(), juce::Rectangle<int>(141 + 68 * i, 211, 40, 40));
    EXPECT_EQ(EditorTestAccess::capture(*editor).getTitle(), "Capture audio from the track");
}

TEST_F(EditorTest, SizeMenuItemsTickAndResults) {
    editor->setScale(2);
    editor->showSizeMenu({700, 400});
    ASSERT_EQ(menus.size(), 1u);
    // The menu is anchored to a 1x1 rectangle at the given point.
    EXPECT_EQ(menus[0].target, juce::Rectangle<int>(700, 400, 1, 1));
    const auto items = itemsOf(menus[0].menu);
    ASSERT_EQ(items.size(), 5u);
    const struct {
        int id;
        const char* text;
        bool enabled, ticked, separator;
    } expected[] = {
        {1, "1x size", true, false, false},
        {2, "2x size", true, true, false},
        {3, "3x size", true, false, false},
        {0, "", true, false, true},
        {100, "QUENDA v0.16.1 - Corvane", false, false, false},
    };
    // Separators are compared only on that flag, since their id and text are not checked.
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].separator, expected[i].separator) << i;
        if (expected[i].separator) continue;
        EXPECT_EQ(items[i].id, expected[i].id) << i;
        EXPECT_EQ(items[i].text, expected[i].text) << i;
        EXPECT_EQ(items[i].enabled, expected[i].enabled) << i;
        EXPECT_EQ(items[i].ticked, expected[i].ticked) << i;
    }

    // A dismissal (0), the disabled item (100) and ids with no size (4, -1) must all leave the
    // editor at 2 x 540 = 1080.
    for (const int ignored : {0, 100, 4, -1}) {
        menus[0].done(ignored);
        EXPECT_EQ(editor->getWidth(), 1080) << ignored;
    }
    // Choosing 3 resizes the editor to 1620 by 960 and lays out its children again at scale 3.
    menus[0].done(3);
    EXPECT_EQ(editor->getWidth(), 1620);
    EXPECT_EQ(editor->getHeight(), 960);
    EXPECT_EQ(EditorTestAccess::waveform(*editor).getBounds(), juce::Rectangle<int>(69, 150, 1482, 384));
    editor->showSizeMenu({0, 0});
    // The new menu is the second one recorded, and its third item, 3x, is now ticked.
    EXPECT_TRUE(itemsOf(menus[1].menu)[2].ticked);
}

TEST_F(EditorTest, MenuResultAfterTheEditorIsGoneIsIgnoredAndANewEditorOpensAtOne) {
    editor->setScale(3);
    editor->showSizeMenu({0, 0});
    // The copied callback outlives the editor, just as a real menu's callback can.
    auto done = menus[0].done;
    editor.reset();
    done(2);  // nothing to resize: must not touch the deleted editor
    editor = makeEditor();
    // The new editor opens at scale 1, not at the 3 its predecessor had.
    EXPECT_EQ(editor->getScale(), 1);
    EXPECT_EQ(editor->getWidth(), 540);
}

// A menu is a window of its own. Closing an editor closes the menu it left
// open, which would otherwise outlive it drawing with its look-and-feel; a
// menu of another editor in the process stays open.
TEST_F(EditorTest, ClosingAnEditorClosesTheMenuItLeftOpen) {
    const ScopedScreen screen;
    auto& modal = *juce::ModalComponentManager::getInstance();
    // Editors that show the framework's own menus, unlike the fixture's.
    auto owner = std::make_unique<TalmeraAudioProcessorEditor>(*processor);
    auto other = std::make_unique<TalmeraAudioProcessorEditor>(*processor);
    owner->showModelMenu();
    ASSERT_EQ(modal.getNumModalComponents(), 1);
    // A SafePointer becomes null once the menu window is deleted, so the test can watch for the
    // deletion without touching freed memory.
    const juce::Component::SafePointer<juce::Component> menu(modal.getModalComponent(0));
    const auto shown = [&] { return menu != nullptr && menu->isVisible(); };
    ASSERT_TRUE(shown());

    // Destroying an editor that owns no menu must leave the open menu alone.
    other.reset();
    EXPECT_EQ(modal.getNumModalComponents(), 1);
    EXPECT_TRUE(shown());

    owner.reset();
    // The menu leaves the modal stack as soon as its editor is gone, but the window itself may be
    // deleted later on the message loop, hence the pumping of up to 5 s.
    EXPECT_EQ(modal.getNumModalComponents(), 0);
    EXPECT_FALSE(shown());
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (menu != nullptr && juce::Time::getMillisecondCounter() < end) pumpMessages(5);
    EXPECT_EQ(menu.getComponent(), nullptr);  // and the framework deleted the window
}

TEST_F(EditorTest, AutomationFromAnotherThreadMovesTheKnobAndTheFace) {
    const auto before = snapshot();
    // The parameter changes on another thread, so the knob only follows through the message
    // thread, which is pumped for up to 2 s.
    std::thread host([this] { setParameter(*processor, "pitch", 12.0f); });
    host.join();
    auto& knob = EditorTestAccess::knob(*editor, 0);
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    while (knob.getValue() != 12.0 && juce::Time::getMillisecondCounter() < end) pumpMessages(10);
    EXPECT_EQ(knob.getValue(), 12.0);
    const auto after = snapshot();
    // This is knob 0's area at scale 1; any changed pixel there shows that the face was redrawn.
    const auto knobArea = juce::Rectangle<int>(141, 211, 40, 40);
    bool moved = false;
    for (int y = knobArea.getY(); y < knobArea.getBottom() && !moved; ++y)
        for (int x = knobArea.getX(); x < knobArea.getRight() && !moved; ++x)
            moved = before.getPixelAt(x, y) != after.getPixelAt(x, y);
    EXPECT_TRUE(moved);
}

TEST_F(EditorTest, DraggingAKnobSetsItsParameter) {
    // Synchronous notifications push the slider values through their attachments at once, so no
    // pumping is needed.
    EditorTestAccess::knob(*editor, 4).setValue(25.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor->apvts.getRawParameterValue("drywet")->load(), 25.0f);
    EditorTestAccess::output(*editor).setValue(-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor->apvts.getRawParameterValue("outgain")->load(), -6.0f);
}

TEST_F(EditorTest, BypassButtonFlipsBypass) {
    auto& bypass = EditorTestAccess::bypass(*editor);
    EXPECT_TRUE(bypass.getClickingTogglesState());
    // triggerClick delivers the click asynchronously, so messages are pumped before the parameter
    // is read.
    bypass.triggerClick();
    pumpMessages(50);
    EXPECT_GT(processor->apvts.getRawParameterValue("bypass")->load(), 0.5f);
    bypass.triggerClick();
    pumpMessages(50);
    EXPECT_LT(processor->apvts.getRawParameterValue("bypass")->load(), 0.5f);
}

}  // namespace
}  // namespace talmera::test
