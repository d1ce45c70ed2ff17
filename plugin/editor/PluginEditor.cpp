/*
 * Builds the editor: invisible controls over a painted face, each tied to a processor parameter,
 * plus menus and a file chooser reached through replaceable functions. showMenu, launchChooser and
 * clockMs default to the framework's asynchronous menu, its chooser and its high-resolution clock.
 * Every popup passes through popUp so it takes the skin. A 66 ms timer repaints the face, so
 * processor state changes show and the status text scrolls.
 */
#include "editor/PluginEditor.h"

#include "editor/FaceText.h"
#include "editor/Skin.h"
#include "processor/PluginProcessor.h"

namespace {

// Knob parameters from left to right.
constexpr std::array<const char*, 5> kParamIds{"pitch", "formant", "index", "protect", "drywet"};

// Items 1 to 3 are the scales. The about item has its own id and is added disabled.
constexpr int kSizeItems = 3;
constexpr int kAboutItem = 100;

void hideTextBox(juce::Slider& slider) { slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0); }

}  // namespace

TalmeraAudioProcessorEditor::TalmeraAudioProcessorEditor(TalmeraAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner),
      showMenu([](juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                  std::function<void(int)> done) { menu.showMenuAsync(options, std::move(done)); }),
      launchChooser([](juce::FileChooser& fileChooser, int chooserFlags, std::function<void(const juce::File&)> done) {
          // The chooser's result goes to done; a cancelled chooser gives an empty file.
          fileChooser.launchAsync(chooserFlags, [done](const juce::FileChooser& c) { done(c.getResult()); });
      }),
      clockMs([] { return juce::Time::getMillisecondCounterHiRes(); }),
      processorRef(owner),
      waveform(owner) {
    // Set before the children are added so they draw with the skin. The destructor clears it
    // again.
    setLookAndFeel(&skin);
    addAndMakeVisible(waveform);

    addAndMakeVisible(captureButton);
    captureButton.setTitle("Capture audio from the track");
    captureButton.onClick = [this] { captureClicked(); };

    addAndMakeVisible(bypassButton);
    // The attachment keeps the toggle and the bypass parameter in step in both directions.
    bypassButton.setClickingTogglesState(true);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        processorRef.apvts, "bypass", bypassButton);

    addAndMakeVisible(browseButton);
    browseButton.onClick = [this] { showBrowseMenu(); };

    for (size_t i = 0; i < knobs.size(); ++i) {
        auto& knob = knobs[i];
        knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        hideTextBox(knob);
        addAndMakeVisible(knob);
        knobAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            processorRef.apvts, kParamIds[i], knob);
        // Set after the attachment, so its first value repaints nothing.
        knob.onValueChange = [this] { repaint(); };
    }

    outputSlider.setSliderStyle(juce::Slider::LinearVertical);
    hideTextBox(outputSlider);
    addAndMakeVisible(outputSlider);
    outputAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        processorRef.apvts, "outgain", outputSlider);
    // Gain changes repaint at once, so the meter and value text follow the fader without waiting
    // for the timer.
    outputSlider.onValueChange = [this] { repaint(); };

    setScale(1);
    setResizable(false, false);
    // About 15 repaints a second. The face reads its state at paint time, so this is its refresh
    // rate.
    startTimer(66);
}

TalmeraAudioProcessorEditor::~TalmeraAudioProcessorEditor() {
    // Open menus use this editor's skin, so they are closed before the look-and-feel is detached
    // and the editor goes away.
    dismissMenus();
    setLookAndFeel(nullptr);
}

void TalmeraAudioProcessorEditor::resized() {
    namespace geo = talmera::skin::geo;
    waveform.setBounds(scaled(geo::screen));
    captureButton.setBounds(scaled(geo::capture));
    bypassButton.setBounds(scaled(geo::bypass));
    browseButton.setBounds(scaled(geo::browse));
    for (int i = 0; i < static_cast<int>(knobs.size()); ++i)
        knobs[static_cast<size_t>(i)].setBounds(scaled({141 + 68 * i, 211, 40, 40}));
    outputSlider.setBounds(scaled(geo::faderSlot));
}

void TalmeraAudioProcessorEditor::timerCallback() { repaint(); }

void TalmeraAudioProcessorEditor::showSizeMenu(juce::Point<int> screenPosition) {
    juce::PopupMenu menu;
    for (int n = 1; n <= kSizeItems; ++n) menu.addItem(n, juce::String(n) + "x size", true, n == scale);
    menu.addSeparator();
    menu.addItem(kAboutItem, talmera::ui::face::aboutText(), false);
    const juce::Component::SafePointer<TalmeraAudioProcessorEditor> editor(this);
    // A one-pixel target area at the click makes the menu open at the pointer.
    popUp(std::move(menu), {screenPosition.x, screenPosition.y, 1, 1}, [editor](int result) {
        if (editor != nullptr && result >= 1 && result <= kSizeItems) editor->setScale(result);
    });
}

void TalmeraAudioProcessorEditor::dismissMenus() {
    // Only the menus drawn with this editor's skin: another editor's menu,
    // open in the same process, is that editor's to close.
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = modal.getNumModalComponents(); --i >= 0;) {
        auto* menu = modal.getModalComponent(i);
        // Comparing the look-and-feel address picks out this editor's menus, since popUp set &skin
        // on each of them.
        if (menu == nullptr || &menu->getLookAndFeel() != &skin) continue;
        // Cleared before hiding, so nothing the menu draws afterwards refers to this editor's
        // skin.
        menu->setLookAndFeel(nullptr);
        menu->setVisible(false);
        menu->exitModalState(0);  // its callback then gets 0, and the framework deletes it
    }
}

void TalmeraAudioProcessorEditor::popUp(juce::PopupMenu menu, juce::Rectangle<int> screenArea,
                                        std::function<void(int)> done) {
    // A menu is a window of its own, outside the editor: it takes the skin
    // only when told, or it draws in the framework's default colours.
    menu.setLookAndFeel(&skin);
    showMenu(std::move(menu), juce::PopupMenu::Options().withTargetScreenArea(screenArea), std::move(done));
}
