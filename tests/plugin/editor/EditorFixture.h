#pragma once
// An editor on a real processor in a home of its own, with the conversion
// thread stopped so that the test alone sets the state. Menus, the chooser and
// the clock are answered by the test; the face is drawn in process.
#include "../processor/ProcessorFixture.h"
#include "ScratchHome.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The editor's private parts the tests reach.
class EditorTestAccess {
public:
    static talmera::ui::WaveformDisplay& waveform(TalmeraAudioProcessorEditor& e) { return e.waveform; }
    static juce::Slider& knob(TalmeraAudioProcessorEditor& e, int i) { return e.knobs[static_cast<size_t>(i)]; }
    static juce::Slider& output(TalmeraAudioProcessorEditor& e) { return e.outputSlider; }
    static juce::Button& bypass(TalmeraAudioProcessorEditor& e) { return e.bypassButton; }
    static juce::Button& capture(TalmeraAudioProcessorEditor& e) { return e.captureButton; }
    static juce::Button& browse(TalmeraAudioProcessorEditor& e) { return e.browseButton; }
};

namespace talmera::test {

struct MenuItemSeen {
    int id;
    juce::String text;
    bool enabled;
    bool ticked;
    bool separator;
};

inline std::vector<MenuItemSeen> itemsOf(const juce::PopupMenu& menu) {
    std::vector<MenuItemSeen> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        items.push_back({item.itemID, item.text, item.isEnabled, item.isTicked, item.isSeparator});
    }
    return items;
}

// A mouse event on `component` at `position`, pressed at `pressedAt`.
inline juce::MouseEvent mouseAt(juce::Component& component, juce::Point<int> position, juce::ModifierKeys mods,
                                std::optional<juce::Point<int>> pressedAt = std::nullopt) {
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(), mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &component, &component, now,
                            pressedAt.value_or(position).toFloat(), now, 1, pressedAt.has_value());
}

struct MenuShown {
    juce::PopupMenu menu;
    juce::Rectangle<int> target;
    std::function<void(int)> done;
};

class EditorTest : public ::testing::Test {
protected:
    EditorTest() {
        stopConversionThread(*processor);
        editor = makeEditor();
    }
    ~EditorTest() override {
        processor->capture.state = CaptureEngine::Idle;
        menus.clear();  // they hold the skin that goes with the editor
        editor.reset();
    }

    std::unique_ptr<TalmeraAudioProcessorEditor> makeEditor() {
        auto made = std::make_unique<TalmeraAudioProcessorEditor>(*processor);
        made->showMenu = [this](juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                                std::function<void(int)> done) {
            menus.push_back({std::move(menu), options.getTargetScreenArea(), std::move(done)});
        };
        made->launchChooser = [this](juce::FileChooser&, int flags, std::function<void(const juce::File&)> done) {
            chooserFlags = flags;
            chooserDone = std::move(done);
            ++choosersLaunched;
        };
        made->clockMs = [this] { return nowMs; };
        return made;
    }

    juce::Image snapshot() { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); }

    ScratchHome home;  // before the processor: its folders live in this home
    std::unique_ptr<TalmeraAudioProcessor> processor = std::make_unique<TalmeraAudioProcessor>();
    std::unique_ptr<TalmeraAudioProcessorEditor> editor;
    std::vector<MenuShown> menus;
    std::function<void(const juce::File&)> chooserDone;
    int chooserFlags = 0;
    int choosersLaunched = 0;
    double nowMs = 0.0;
};

}  // namespace talmera::test
