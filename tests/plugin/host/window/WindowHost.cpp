// Our plug-in host with a screen: the built VST3's editor (the LV2's when the
// argument is "LV2") in a real top-level window titled "QUENDA", as a host
// application shows it, until SIGTERM or SIGINT; SIGUSR1 closes the editor as
// a host does when the user closes the plug-in's window. The window follows
// the editor when the plug-in resizes it.
// plugin_window.py drives it with the mouse and the keyboard under Xvfb.
#include "HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t closeRequested = 0;

void requestStop(int) { stopRequested = 1; }
void requestClose(int) { closeRequested = 1; }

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

// Acts on the signals on the message thread (the handlers only set flags):
// closes the editor once asked, ends the message loop once stopped.
class StopWatch : public juce::Timer {
public:
    explicit StopWatch(std::function<void()> closeEditor) : close(std::move(closeEditor)) {}

    void timerCallback() override {
        if (closeRequested != 0) {
            closeRequested = 0;
            close();
        }
        if (stopRequested != 0) juce::MessageManager::getInstance()->stopDispatchLoop();
    }

private:
    std::function<void()> close;
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    std::signal(SIGUSR1, requestClose);
    const juce::ScopedJuceInitialiser_GUI gui;

    const auto& bundle = talmera::test::kBundles[argc > 1 && juce::String(argv[1]) == "LV2" ? 1 : 0];
    auto instance = talmera::test::load(bundle);
    if (instance == nullptr) {
        std::fprintf(stderr, "cannot load the %s at %s\n", bundle.format, bundle.path);
        return 1;
    }
    instance->prepareToPlay(48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
    if (editor == nullptr) {
        std::fprintf(stderr, "the %s made no editor\n", bundle.format);
        return 1;
    }

    {
        EditorHolder holder(*editor);
        juce::DocumentWindow window("QUENDA", juce::Colours::black, 0);
        window.setUsingNativeTitleBar(true);
        window.setContentNonOwned(&holder, true);
        window.setTopLeftPosition(40, 40);
        window.setVisible(true);

        StopWatch stopWatch([&] {
            holder.removeChildComponent(editor.get());
            editor.reset();
        });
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
