#pragma once
// The plug-in's window: a 540 x 320 face at scale 1, 2 or 3, painted whole by
// the editor over invisible controls that the parameter tree drives, with the
// waveform display as its one visible child. It keeps nothing of the plug-in's
// state: every paint reads the processor, and a timer repaints every 66 ms.
//
// Message thread only. Menus, the chooser and the clock go through seams that
// default to the framework, so tests can answer them.
#include "editor/ArtButton.h"
#include "editor/SkinLookAndFeel.h"
#include "editor/WaveformDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class TalmeraAudioProcessor;

class TalmeraAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer {
public:
    using MenuShower =
        std::function<void(juce::PopupMenu, const juce::PopupMenu::Options&, std::function<void(int)>)>;
    // Launches the chooser with the flags; the callback gets the chosen file,
    // empty when cancelled.
    using ChooserLauncher = std::function<void(juce::FileChooser&, int chooserFlags, std::function<void(const juce::File&)>)>;
    using Clock = std::function<double()>;  // ms

    explicit TalmeraAudioProcessorEditor(TalmeraAudioProcessor& owner);
    ~TalmeraAudioProcessorEditor() override;

    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    void setScale(int n) {
        scale = n;
        waveform.setScale(n);
        setSize(540 * n, 320 * n);
        repaint();
    }
    int getScale() const { return scale; }

    void showSizeMenu(juce::Point<int> screenPosition);
    void showModelMenu();
    void showBrowseMenu();
    void launchModelBrowser();

    MenuShower showMenu;
    ChooserLauncher launchChooser;
    Clock clockMs;

private:
    friend class EditorTestAccess;

    // Shows a menu in the skin's colours at the screen area; `done` gets the chosen item.
    void popUp(juce::PopupMenu menu, juce::Rectangle<int> screenArea, std::function<void(int)> done);
    // Closes the menus still open: each is a window of its own that would
    // outlive the editor and keep drawing with the skin that goes with it.
    void dismissMenus();
    void captureClicked();
    void paintKnobs(juce::Graphics& g);
    void paintModelName(juce::Graphics& g);
    void paintCapture(juce::Graphics& g);
    void paintOutput(juce::Graphics& g);
    void paintStatus(juce::Graphics& g);
    juce::Rectangle<int> scaled(juce::Rectangle<int> unscaled) const { return unscaled * scale; }

    TalmeraAudioProcessor& processorRef;
    talmera::skin::SkinLookAndFeel skin;
    int scale = 2;
    talmera::ui::WaveformDisplay waveform;
    ArtButton captureButton{"capture"};
    ArtButton bypassButton{"bypass"};
    ArtButton browseButton{"browse"};
    std::array<juce::Slider, 5> knobs;
    juce::Slider outputSlider;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 5> knobAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TalmeraAudioProcessorEditor)
};
