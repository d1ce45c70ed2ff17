#pragma once

// The skin's images, decoded once from the compiled-in resources on first use
// and shared by every editor of the process (first use is thread-safe).
// Each also exists enlarged for the editor scales 1 to 3; drawing at scale s
// copies the image of scale s at 1:1, so pixel art stays exact.

#include <juce_graphics/juce_graphics.h>

namespace talmera::skin {

juce::Image baseImage();  // 540 x 320, the whole face
juce::Image knobDot();    // 5 x 5, a knob's position dot
juce::Image logoStamp();  // 42 x 39, the stamp on the waveform screen

juce::Image baseImage(int scale);
juce::Image knobDot(int scale);
juce::Image logoStamp(int scale);

}  // namespace talmera::skin

namespace talmera::d808 {

juce::Image atlas();  // 275 x 8, the LED glyph strip
juce::Image atlas(int scale);

}  // namespace talmera::d808
