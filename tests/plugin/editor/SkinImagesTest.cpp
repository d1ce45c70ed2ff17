/*
 * Tests the skin's decoded images and its embedded font. Each image accessor decodes once and
 * hands out the same pixels afterwards; scaled copies are exact nearest-neighbour enlargements
 * that are also made once. The Accessor table lets the first two tests run these checks over all
 * four images. The remaining tests probe pixels: atlas ink only inside the glyph columns of the
 * d808 map, the knob dot and logo shapes, and face colours at the skin::geo rectangles, using the
 * luminance and contrast helpers from Pixels.h. The fixture keeps JUCE's GUI initialised.
 */
#include "Pixels.h"
#include "TalmeraAssets.h"
#include "editor/D808Map.h"
#include "editor/Skin.h"
#include "editor/SkinImages.h"

#include <gtest/gtest.h>

namespace {

using namespace talmera;
using talmera::test::contrast;
using talmera::test::luminance;

class SkinImages : public ::testing::Test {
    juce::ScopedJuceInitialiser_GUI gui;
};

// Pairs one image's unscaled and scaled accessors with its expected unscaled width and height.
struct Accessor {
    const char* name;
    juce::Image (*unscaled)();
    juce::Image (*scaled)(int);
    int width, height;
};

// Lambdas without captures convert to the plain function pointers the Accessor fields take.
const Accessor accessors[]{
    {"base", [] { return skin::baseImage(); }, [](int s) { return skin::baseImage(s); }, 540, 320},
    {"knob", [] { return skin::knobDot(); }, [](int s) { return skin::knobDot(s); }, 5, 5},
    {"atlas", [] { return d808::atlas(); }, [](int s) { return d808::atlas(s); }, 275, 8},
    {"logo", [] { return skin::logoStamp(); }, [](int s) { return skin::logoStamp(s); }, 42, 39},
};

TEST_F(SkinImages, DecodeOnceAtTheirSizes) {
    for (const auto& a : accessors) {
        SCOPED_TRACE(a.name);
        const juce::Image first = a.unscaled();
        EXPECT_EQ(first.getWidth(), a.width);
        EXPECT_EQ(first.getHeight(), a.height);
        // A second call hands out the same pixels, not a second decode.
        const juce::Image::BitmapData one(first, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData two(a.unscaled(), juce::Image::BitmapData::readOnly);
        EXPECT_EQ(one.data, two.data);
        // A JUCE Image's operator== compares the shared image, not pixel values, so scaled(1) must
        // give back the very same buffer.
        EXPECT_TRUE(a.scaled(1) == first);
    }
}

TEST_F(SkinImages, ScaledCopiesAreExactEnlargements) {
    for (const auto& a : accessors)
        for (int scale : {2, 3}) {
            SCOPED_TRACE(juce::String(a.name) + " x" + juce::String(scale));
            const juce::Image one = a.unscaled();
            const juce::Image big = a.scaled(scale);
            ASSERT_EQ(big.getWidth(), a.width * scale);
            ASSERT_EQ(big.getHeight(), a.height * scale);
            int mismatches = 0;
            for (int y = 0; y < big.getHeight(); ++y)
                for (int x = 0; x < big.getWidth(); ++x)
                    mismatches += big.getPixelAt(x, y) != one.getPixelAt(x / scale, y / scale);
            EXPECT_EQ(mismatches, 0);
            // The copy is made once too.
            const juce::Image::BitmapData first(big, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData again(a.scaled(scale), juce::Image::BitmapData::readOnly);
            EXPECT_EQ(first.data, again.data);
        }
}

TEST_F(SkinImages, AtlasGlyphsFillExactlyTheirColumns) {
    const juce::Image atlas = d808::atlas();
    // Maps each atlas column to the index of the glyph covering it, or -1; if glyphs overlapped, a
    // later glyph would overwrite the earlier one.
    std::vector<int> owner(static_cast<size_t>(atlas.getWidth()), -1);
    for (size_t i = 0; i < d808map::kGlyphs.size(); ++i)
        for (int x = d808map::kGlyphs[i].x; x < d808map::kGlyphs[i].x + d808map::kGlyphs[i].w; ++x)
            owner[static_cast<size_t>(x)] = static_cast<int>(i);

    for (int x = 0; x < atlas.getWidth(); ++x)
        for (int y = 0; y < atlas.getHeight(); ++y) {
            const juce::Colour c = atlas.getPixelAt(x, y);
            // Only fully clear or fully opaque pixels are allowed, and opaque ones must be pure
            // white, so the atlas has no antialiasing.
            ASSERT_TRUE(c.getAlpha() == 0 || c.getAlpha() == 255) << x << "," << y;
            if (c.getAlpha() == 255) {
                EXPECT_EQ(c, juce::Colours::white) << x << "," << y;
            }
            EXPECT_FALSE(owner[static_cast<size_t>(x)] < 0 && c.getAlpha() > 0)
                << "ink outside every glyph at column " << x;
        }
    // The atlas's last column belongs to no glyph.
    EXPECT_EQ(owner.back(), -1);

    const auto columnInked = [&](int x) {
        for (int y = 0; y < atlas.getHeight(); ++y)
            if (atlas.getPixelAt(x, y).getAlpha() > 0) return true;
        return false;
    };
    // Glyphs with zero width are skipped; every other glyph needs ink in both its first and last
    // column, so its width has no slack.
    for (const auto& glyph : d808map::kGlyphs)
        if (glyph.w > 0) {
            EXPECT_TRUE(columnInked(glyph.x)) << "glyph " << glyph.ch;
            EXPECT_TRUE(columnInked(glyph.x + glyph.w - 1)) << "glyph " << glyph.ch;
        }
}

TEST_F(SkinImages, KnobDotIsABlackCentreRingedByGrey) {
    const juce::Image dot = skin::knobDot();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const juce::Colour c = dot.getPixelAt(x, y);
            // The outer ring of the 5x5 image must be clear, the centre black, and the eight
            // pixels around the centre neutral grey with a level between 40 and 200.
            const bool border = x == 0 || y == 0 || x == 4 || y == 4;
            if (border) {
                EXPECT_EQ(c.getAlpha(), 0) << x << "," << y;
            } else if (x == 2 && y == 2) {
                EXPECT_EQ(c, juce::Colours::black);
            } else {
                EXPECT_EQ(c.getAlpha(), 255) << x << "," << y;
                EXPECT_TRUE(c.getRed() == c.getGreen() && c.getGreen() == c.getBlue()) << x << "," << y;
                EXPECT_GT(c.getRed(), 40);
                EXPECT_LT(c.getRed(), 200);
            }
        }
}

TEST_F(SkinImages, LogoIsLightTranslucentAndInsideTheScreensClip) {
    const juce::Image logo = skin::logoStamp();
    int ink = 0;
    for (int y = 0; y < logo.getHeight(); ++y)
        for (int x = 0; x < logo.getWidth(); ++x) {
            const juce::Colour c = logo.getPixelAt(x, y);
            if (c.getAlpha() == 0) continue;
            ++ink;
            // Ink must stay within the top-left 39x36 of the 42x39 stamp.
            EXPECT_TRUE(x < 39 && y < 36) << x << "," << y;
            EXPECT_LT(c.getAlpha(), 255);
            // withAlpha(1.0f) drops the translucency so that luminance judges the colour alone.
            EXPECT_GT(luminance(c.withAlpha(1.0f)), 0.8);
        }
    // Requires more than 100 lit pixels, so a blank stamp fails.
    EXPECT_GT(ink, 100);
}

// Every pixel of an area of the face passes the test.
void expectArea(const juce::Image& face, juce::Rectangle<int> area, const char* what,
                const std::function<bool(juce::Colour)>& test) {
    // Counts every failing pixel instead of stopping at the first, so each area reports a single
    // total.
    int failures = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            failures += !test(face.getPixelAt(x, y));
    EXPECT_EQ(failures, 0) << what;
}

TEST_F(SkinImages, FaceHasItsElementsAtTheSkinsRectangles) {
    const juce::Image face = skin::baseImage();
    const auto black = [](juce::Colour c) {
        return c.getRed() < 16 && c.getGreen() < 16 && c.getBlue() < 16;
    };
    const auto opaque = [](juce::Colour c) { return c.getAlpha() == 255; };

    expectArea(face, face.getBounds(), "opaque face", opaque);
    // reduced(1) skips each rectangle's one-pixel edge; the screen and the capture pad skip 3 and
    // 4 pixels instead.
    expectArea(face, skin::geo::lcd.reduced(1), "model well black", black);
    expectArea(face, skin::geo::status.reduced(1), "status well black", black);
    expectArea(face, skin::geo::screen.reduced(3), "screen grey-green and darker than its grid",
               [](juce::Colour c) {
                   return luminance(c) < luminance(skin::screenGrid) && c.getGreen() > c.getRed() &&
                          c.getGreen() >= c.getBlue();
               });
    expectArea(face, skin::geo::capture.reduced(4), "capture pad periwinkle", [](juce::Colour c) {
        return c.getBlue() > c.getRed() + 80 && std::abs(c.getRed() - c.getGreen()) < 16 && c.getRed() > 80;
    });
    expectArea(
        face, skin::geo::bypass.reduced(1), "bypass readable in black and in peri",
        [](juce::Colour c) { return contrast(c, skin::btnInk) >= 4.5 && contrast(c, skin::peri) >= 3.0; });
    expectArea(face, {485, 220, 26, 66}, "fader dark under the meter",
               [](juce::Colour c) { return luminance(c) < 0.03; });
    for (int knob : skin::geo::knobX)
        for (int y = -12; y <= 12; ++y)
            for (int x = -12; x <= 12; ++x)
                if (x * x + y * y <= 144) {
                    ASSERT_GT(luminance(face.getPixelAt(knob + x, 231 + y)), 0.4) << "knob at " << knob;
                }
}

TEST_F(SkinImages, KnobValueWellsHoldTheWidestValue) {
    // "-12ST" is 29 pixels wide, centred one pixel right of each knob.
    const juce::Image face = skin::baseImage();
    for (int i = 0; i < 5; ++i) {
        // Integer 29/2 is 14, so for knob 0 the well starts at 148 and the checked columns run
        // from 146 to 178, over rows 260 to 270.
        const int left = 162 + 68 * i - 29 / 2;
        for (int x = left - 2; x < left + 29 + 2; ++x)
            for (int y = 260; y < 271; ++y)
                ASSERT_LT(luminance(face.getPixelAt(x, y)), 0.01) << "well " << i << " at " << x << "," << y;
    }
}

TEST_F(SkinImages, FontLoadsWithItsFamily) {
    // Loaded from the embedded bytes, not from an installed font.
    const auto typeface = juce::Typeface::createSystemTypefaceFor(
        TalmeraAssets::Digital808_ttf, static_cast<size_t>(TalmeraAssets::Digital808_ttfSize));
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), "Digital808");

    // Its glyphs are the atlas's, in units of the eight-pixel height: "M"
    // advances 8 pixels, "I" 3, and "I" is inked.
    EXPECT_NEAR(typeface->getStringWidth("M"), 1.0f, 1e-3f);
    EXPECT_NEAR(typeface->getStringWidth("I"), 3.0f / 8.0f, 1e-3f);
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    // Glyph positions give the glyph number for "I", whose outline must contain at least some
    // path.
    typeface->getGlyphPositions("I", glyphs, offsets);
    ASSERT_EQ(glyphs.size(), 1);
    juce::Path outline;
    typeface->getOutlineForGlyph(glyphs[0], outline);
    EXPECT_FALSE(outline.isEmpty());
}

}  // namespace
