/*
 * Checks that variant names built from a model path read back: dynamicVariantName adds
 * "_dyn.onnx", fixedVariantName adds "_b" and the frame count, and fixedVariantFrames and
 * isDynamicVariant recognise each.
 */
#include "pipeline/SynthVariants.h"

#include <gtest/gtest.h>

namespace talmera {
namespace {

TEST(SynthVariants, NamesMadeForAModelReadBack) {
    EXPECT_EQ(dynamicVariantName("/m/voice"), "/m/voice_dyn.onnx");
    EXPECT_TRUE(isDynamicVariant(dynamicVariantName("/m/voice")));
    EXPECT_FALSE(isDynamicVariant(fixedVariantName("/m/voice", 300)));
    for (const int frames : {300, 600, 1200}) {
        const std::string name = fixedVariantName("/m/my_band", frames);
        EXPECT_EQ(fixedVariantFrames(name), frames) << name;
        EXPECT_FALSE(isDynamicVariant(name)) << name;
    }
    EXPECT_EQ(fixedVariantName("voice", 300), "voice_b300.onnx");
}

// Without a stem, or a number after the last "_b", no variant is recognised.
TEST(SynthVariants, PathsThatNameNoVariant) {
    EXPECT_FALSE(isDynamicVariant("_dyn.onnx"));  // no stem
    EXPECT_EQ(fixedVariantFrames("voice.onnx"), 0);
    EXPECT_EQ(fixedVariantFrames("my_b300_band.onnx"), 0);  // letters after the last "_b"
    EXPECT_EQ(fixedVariantFrames("y_bz.onnx"), 0);
}

}  // namespace
}  // namespace talmera
