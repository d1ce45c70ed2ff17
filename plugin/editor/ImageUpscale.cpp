/*
 * Enlarges images by copying pixel bytes in blocks. ScaledImage keeps one such copy per editor
 * scale, so drawing never resamples. Invalid sources, and factors of 1 or less, come back
 * unchanged.
 */
#include "editor/ImageUpscale.h"

#include <cstring>

namespace talmera::skin {

juce::Image upscaleNearest(const juce::Image& source, int factor) {
    if (!source.isValid() || factor <= 1) return source;

    juce::Image result(source.getFormat(), source.getWidth() * factor, source.getHeight() * factor, false);
    const juce::Image::BitmapData from(source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(result, juce::Image::BitmapData::writeOnly);
    const auto pixelBytes = static_cast<size_t>(from.pixelStride);

    for (int y = 0; y < to.height; ++y)
        for (int x = 0; x < to.width; ++x)
            std::memcpy(to.getPixelPointer(x, y), from.getPixelPointer(x / factor, y / factor), pixelBytes);

    return result;
}

ScaledImage::ScaledImage(const juce::Image& unscaled) {
    for (int scale = 1; scale <= kMaxScale; ++scale)
        copies[scale - 1] = upscaleNearest(unscaled, scale);
}

juce::Image ScaledImage::at(int scale) const {
    return copies[(scale >= 1 && scale <= kMaxScale) ? scale - 1 : 0];
}

}  // namespace talmera::skin
