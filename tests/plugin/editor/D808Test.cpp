/*
 * Checks the D808 bitmap font against its glyph atlas, pixel by pixel, at scales 1 to 3. Each test
 * renders text through the d808 draw calls into an image made by the drawn helper, then compares
 * exact colours or the bounds found by inkBounds and boundsWhere. The cases cover glyph shapes,
 * how far the pen moves per glyph, characters without a glyph, centring, the drop shadow and empty
 * text. The ScopedJuceInitialiser_GUI member keeps JUCE's GUI side set up for each test's Graphics
 * and Image use.
 */
#include "Pixels.h"
#include "editor/D808.h"
#include "editor/D808Map.h"

#include <gtest/gtest.h>

namespace {

using namespace talmera;
using namespace talmera::test;

class D808 : public ::testing::Test {
protected:
    // Glyphs are 8 atlas rows tall, so the image is 8 rows per scale unit.
    static juce::Image render(const juce::String& text, int scale = 1, int width = 120) {
        return drawn(width * scale, 8 * scale,
                     [&](juce::Graphics& g) { d808::draw(g, text, 0, 0, scale, juce::Colours::white); });
    }

    static juce::Image renderCentred(const juce::String& text, int scale, juce::Colour ink,
                                     juce::Colour shadow) {
        return drawn(200 * scale, 20 * scale, [&](juce::Graphics& g) {
            // The centring test's expected left edge uses this rectangle's x of 21 and width of
            // 102; the 4 sets the text's top.
            d808::drawCentred(g, text, {21, 195, 102, 77}, 4, scale, ink, shadow);
        });
    }

    static const d808map::Glyph& entry(int ch) {
        for (const auto& glyph : d808map::kGlyphs)
            if (glyph.ch == ch) return glyph;
        throw std::runtime_error("no glyph");
    }

    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(D808, EachGlyphDrawnAloneIsItsAtlasColumnsAtEveryScale) {
    const juce::Image atlas = d808::atlas();
    for (const auto& glyph : d808map::kGlyphs) {
        // Glyphs of width zero have no columns to compare and are skipped.
        if (glyph.w == 0) continue;
        for (int scale = 1; scale <= 3; ++scale) {
            const juce::Image image =
                render(juce::String::charToString(static_cast<juce::juce_wchar>(glyph.ch)), scale, 8);
            int mismatches = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x) {
                    // Each output pixel maps back to atlas column x / scale and row y / scale; at
                    // scale 3, x = 7 reads column 2.
                    const int column = x / scale;
                    const bool expected =
                        column < glyph.w && atlas.getPixelAt(glyph.x + column, y / scale).getAlpha() > 0;
                    // Exact colour equality: white where the atlas has ink, transparent black
                    // elsewhere, with no blended edge pixels.
                    mismatches += (image.getPixelAt(x, y) ==
                                   (expected ? juce::Colours::white : juce::Colours::transparentBlack))
                                      ? 0
                                      : 1;
                }
            EXPECT_EQ(mismatches, 0) << "glyph " << static_cast<char>(glyph.ch) << " at scale " << scale;
        }
    }
}

TEST_F(D808, PenMovesByEachGlyphsAdvance) {
    // "I" advances 3, "M" 8: the "M" after "II" starts at 6, at every scale.
    for (int scale = 1; scale <= 3; ++scale) {
        const juce::Image both = render("IIM", scale);
        const juce::Image alone = render("M", scale);
        for (int y = 0; y < alone.getHeight(); ++y)
            for (int x = 0; x < 7 * scale; ++x)
                ASSERT_EQ(both.getPixelAt(6 * scale + x, y), alone.getPixelAt(x, y)) << "scale " << scale;
    }
}

TEST_F(D808, LowerCaseDrawsAsUpperCase) {
    EXPECT_TRUE(samePixels(render("then play"), render("THEN PLAY")));
}

TEST_F(D808, CharactersWithoutAGlyphAreBlankAndAdvanceFour) {
    for (const juce::String& text : {juce::String(" M"), juce::String("~M"), juce::String("@M"),
                                     juce::String::fromUTF8("\xc3\xa9M"),       // e acute
                                     juce::String::fromUTF8("\xc5\x81M"),       // L stroke, low byte 0x41
                                     juce::String::fromUTF8("\xe4\xb8\xadM")})  // a CJK ideograph
    {
        SCOPED_TRACE(text);
        // The lone "M" shifted 4 pixels right proves the unknown character drew nothing and moved
        // the pen by 4.
        EXPECT_EQ(inkBounds(render(text)), inkBounds(render("M")).translated(4, 0));
    }
}

TEST_F(D808, SignsOnlyTheAtlasHasAreDrawn) {
    for (const char* text : {"!", "%", "?", "_", ","})
        EXPECT_FALSE(inkBounds(render(text)).isEmpty()) << text;
}

TEST_F(D808, CentredTextStartsWhereItsAdvancesCentreIt) {
    // S, T, O, P advance 5 + 7 + 7 + 6 = 25: 21 + (102 - 25 + 1) / 2 = 60.
    for (int scale = 1; scale <= 3; ++scale) {
        const juce::Rectangle<int> ink = inkBounds(renderCentred("STOP", scale, juce::Colours::white, {}));
        EXPECT_EQ(ink.getX(), 60 * scale);
        EXPECT_EQ(ink.getY(), 4 * scale);
        EXPECT_EQ(ink.getHeight(), 8 * scale);
        // getRight is exclusive, so the ink spans 24 of the 25 advance columns; the last column of
        // the "P" advance stays blank.
        EXPECT_EQ(ink.getRight(), (60 + 24) * scale);
    }
}

TEST_F(D808, ShadowLiesOneAtlasPixelRightAndDown) {
    const auto isInk = [](juce::Colour c) { return c == juce::Colours::white; };
    const auto isShadow = [](juce::Colour c) { return c == juce::Colours::red; };
    for (int scale = 1; scale <= 3; ++scale) {
        const juce::Image image = renderCentred("I", scale, juce::Colours::white, juce::Colours::red);
        const juce::Rectangle<int> ink = boundsWhere(image, isInk);
        // "I" has 2 ink columns per scale unit.
        EXPECT_EQ(ink.getWidth(), 2 * scale);
        // The shadow shows to the right of and below the ink, over its full length.
        EXPECT_EQ(boundsWhere(image, isShadow), ink.translated(scale, scale));
        // Ink and shadow together cover 3 by 9 atlas pixels: the 2-by-8 ink plus one more column
        // and one more row.
        EXPECT_EQ(boundsWhere(image, [](juce::Colour c) { return c.getAlpha() > 0; }),
                  ink.withSize(3 * scale, 9 * scale));
    }
}

TEST_F(D808, TransparentShadowIsNotDrawn) {
    // A red with alpha 0 must leave no pixel other than white ink.
    juce::Image image = renderCentred("BYPASS", 2, juce::Colours::white, juce::Colours::red.withAlpha(0.0f));
    EXPECT_EQ(
        boundsWhere(image, [](juce::Colour c) { return c.getAlpha() > 0 && c != juce::Colours::white; }),
        juce::Rectangle<int>());
}

TEST_F(D808, EmptyTextDrawsNothingAndSetsTheColour) {
    juce::Image image = clearImage(300, 40);
    juce::Graphics g(image);
    d808::drawCentred(g, {}, {21, 195, 102, 77}, 4, 2, juce::Colours::white, juce::Colours::red);
    EXPECT_TRUE(inkBounds(image).isEmpty());
    // Even with empty text, draw sets the colour, so the next fillRect paints blue.
    d808::draw(g, {}, 0, 0, 1, juce::Colours::blue);
    g.fillRect(0, 0, 1, 1);
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colours::blue);
}

}  // namespace
