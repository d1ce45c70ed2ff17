#pragma once

// Small helpers for looking at what was drawn into an image.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>

namespace talmera::test {

// Leaves `image` as a PNG in the build tree's review folder for a person to look at.
inline void saveForReview(const juce::Image& image, const juce::String& name) {
    const juce::File dir(QUENDA_EDITOR_REVIEW_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

inline juce::Image clearImage(int width, int height) {
    return juce::Image(juce::Image::ARGB, width, height, true);
}

// A clear image of the given size with whatever draw(g) paints into it.
template <typename Draw>
juce::Image drawn(int width, int height, Draw&& draw) {
    juce::Image image = clearImage(width, height);
    juce::Graphics g(image);
    draw(g);
    return image;
}

inline bool samePixels(const juce::Image& a, const juce::Image& b) {
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB()) return false;
    return true;
}

inline bool inked(const juce::Image& image, int x, int y) {
    return image.getPixelAt(x, y).getAlpha() > 0;
}

// The smallest rectangle holding every pixel that passes the test; empty when none does.
inline juce::Rectangle<int> boundsWhere(const juce::Image& image,
                                        const std::function<bool(juce::Colour)>& test) {
    juce::Rectangle<int> bounds;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test(image.getPixelAt(x, y))) {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                bounds = any ? bounds.getUnion(pixel) : pixel;
                any = true;
            }
    return bounds;
}

inline juce::Rectangle<int> inkBounds(const juce::Image& image) {
    return boundsWhere(image, [](juce::Colour c) { return c.getAlpha() > 0; });
}

// Relative luminance of a colour, sRGB.
inline double luminance(juce::Colour c) {
    const auto linear = [](juce::uint8 v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
}

inline double contrast(juce::Colour a, juce::Colour b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace talmera::test
