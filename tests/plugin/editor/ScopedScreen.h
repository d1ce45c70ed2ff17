#pragma once
// A menu places itself on a screen; without a display the framework knows
// none, so a test lends it one for as long as it runs.
#include <juce_gui_basics/juce_gui_basics.h>

namespace talmera::test {

class ScopedScreen {
public:
    ScopedScreen() {
        if (!displays().displays.isEmpty()) return;
        juce::Displays::Display screen{};
        screen.totalArea = screen.userArea = {0, 0, 1920, 1080};
        screen.isMain = true;
        screen.scale = 1.0;
        screen.dpi = 96.0;
        displays().displays.add(screen);
        lent = true;
    }
    ~ScopedScreen() {
        if (lent) displays().displays.clear();
    }
    ScopedScreen(const ScopedScreen&) = delete;
    ScopedScreen& operator=(const ScopedScreen&) = delete;

private:
    static juce::Displays& displays() {
        return const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
    }
    bool lent = false;
};

}  // namespace talmera::test
