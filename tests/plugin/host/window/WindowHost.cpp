// Our plug-in host with a screen: the built VST3's editor in a real top-level
// window titled "QUENDA", as a host application shows it, until SIGTERM or
// SIGINT. The window follows the editor when the plug-in resizes it.
// plugin_window.py drives it with the mouse and the keyboard under Xvfb.
#include "HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Holds the plug-in's editor at its own size; the window manager may make the
// window larger than the editor, never the editor itself.
class EditorHolder : public juce::Component {
public:
    explicit EditorHolder(juce::AudioProcessorEditor& editor) {
        addAndMakeVisible(editor);
        setSize(editor.getWidth(), editor.getHeight());
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

    void childBoundsChanged(juce::Component* child) override {
        if (child != nullptr) setSize(child->getRight(), child->getBottom());
    }
};

// Ends the message loop once a stop signal has arrived (the handler only sets a flag).
class StopWatch : public juce::Timer {
public:
    void timerCallback() override {
        if (stopRequested != 0) juce::MessageManager::getInstance()->stopDispatchLoop();
    }
};

}  // namespace

int main() {
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    const juce::ScopedJuceInitialiser_GUI gui;

    auto instance = talmera::test::load(talmera::test::kBundles[0]);
    if (instance == nullptr) {
        std::fprintf(stderr, "cannot load the VST3 at %s\n", talmera::test::kBundles[0].path);
        return 1;
    }
    instance->prepareToPlay(48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
    if (editor == nullptr) {
        std::fprintf(stderr, "the VST3 made no editor\n");
        return 1;
    }

    {
        EditorHolder holder(*editor);
        juce::DocumentWindow window("QUENDA", juce::Colours::black, 0);
        window.setUsingNativeTitleBar(true);
        window.setContentNonOwned(&holder, true);
        window.setTopLeftPosition(40, 40);
        window.setVisible(true);

        StopWatch stopWatch;
        stopWatch.startTimer(50);
        juce::MessageManager::getInstance()->runDispatchLoop();

        window.clearContentComponent();
    }
    // The editor goes before the plug-in that it shows.
    editor.reset();
    instance->releaseResources();
    instance.reset();
    return 0;
}
