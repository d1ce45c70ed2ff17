#pragma once

#include <juce_graphics/juce_graphics.h>

namespace talmera::skin {

// Enlarges an image by a whole factor, each source pixel becoming a factor x
// factor block of the same bytes. The framework's own scaled drawing shifts
// whole columns at 2x and 3x, which breaks pixel art.
juce::Image upscaleNearest(const juce::Image& source, int factor);

// An image and its enlarged copies for the editor scales 1 to 3, made once.
class ScaledImage {
public:
    static constexpr int kMaxScale = 3;

    explicit ScaledImage(const juce::Image& unscaled);

    // The copy for scale 1 to 3; any other scale gets the unscaled image.
    juce::Image at(int scale) const;

private:
    juce::Image copies[kMaxScale];
};

}  // namespace talmera::skin
