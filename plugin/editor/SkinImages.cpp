/*
 * Decodes each embedded PNG through the image cache into a function-local static on its first
 * call. A second static per image then holds a ScaledImage built from that decoded original, and
 * it serves the copy for a requested scale.
 */
#include "editor/SkinImages.h"

#include "TalmeraAssets.h"
#include "editor/ImageUpscale.h"

namespace talmera::skin {

juce::Image baseImage() {
    // The static means each image is decoded once per process, and every later call returns the
    // same image.
    static const juce::Image img =
        juce::ImageCache::getFromMemory(TalmeraAssets::base_png, TalmeraAssets::base_pngSize);
    return img;
}

juce::Image knobDot() {
    static const juce::Image img =
        juce::ImageCache::getFromMemory(TalmeraAssets::knob_png, TalmeraAssets::knob_pngSize);
    return img;
}

juce::Image logoStamp() {
    static const juce::Image img =
        juce::ImageCache::getFromMemory(TalmeraAssets::logo_png, TalmeraAssets::logo_pngSize);
    return img;
}

juce::Image baseImage(int scale) {
    // Built from the unscaled image on the first call; at(scale) returns the copy for that scale.
    static const ScaledImage copies{baseImage()};
    return copies.at(scale);
}

juce::Image knobDot(int scale) {
    static const ScaledImage copies{knobDot()};
    return copies.at(scale);
}

juce::Image logoStamp(int scale) {
    static const ScaledImage copies{logoStamp()};
    return copies.at(scale);
}

}  // namespace talmera::skin

namespace talmera::d808 {

juce::Image atlas() {
    static const juce::Image img =
        juce::ImageCache::getFromMemory(TalmeraAssets::d808_atlas_png, TalmeraAssets::d808_atlas_pngSize);
    return img;
}

juce::Image atlas(int scale) {
    static const skin::ScaledImage copies{atlas()};
    return copies.at(scale);
}

}  // namespace talmera::d808
