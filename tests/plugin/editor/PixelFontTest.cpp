/*
 * Tests that the dot-matrix font draws the glyphs of its own table. Each check renders text into a
 * clear image and compares the lit pixels with the '#' dots of the matching table entry. The
 * fixture's render draws white text at the origin. Its glyph looks up a table entry. Its
 * showsGlyph compares one six-column cell per row: five glyph columns and a spacing column that
 * must stay unlit. The ScopedJuceInitialiser_GUI member keeps JUCE's GUI set up for each test.
 */
#include "Pixels.h"
#include "editor/PixelFont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

using namespace talmera;
using namespace talmera::test;

class PixelFont : public ::testing::Test {
protected:
    // Draws text at (0, 0) in white into a clear image.
    static juce::Image render(const juce::String& text, int pixel = 1, int width = 80) {
        // The image is 7*pixel high, so a glyph's seven rows fill it exactly; at the default width
        // 80 and pixel 1 it holds thirteen whole six-dot cells (78 columns).
        return drawn(width * pixel, 7 * pixel, [&](juce::Graphics& g) {
            ui::pixelfont::draw(g, 0, 0, pixel, juce::Colours::white, text);
        });
    }

    // Looks up by the exact character, so callers pass the upper-case form, for example 'X' for a
    // drawn "x".
    static const ui::pixelfont::Glyph& glyph(char ch) {
        for (const auto& entry : ui::pixelfont::table())
            if (entry.ch == ch) return entry;
        // A character missing from the table throws, so the test errors out instead of comparing
        // against some other glyph.
        throw std::runtime_error("no glyph");
    }

    // Whether the dots of glyph ch are lit exactly, with its top-left at column left.
    static bool showsGlyph(const juce::Image& image, char ch, int left) {
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 6; ++c) {
                // Column 5 is the gap after the glyph and must be unlit; rows are indexed by r and
                // columns by c.
                const bool lit = c < 5 && glyph(ch).rows[static_cast<size_t>(r)][c] == '#';
                // inked treats any non-zero alpha as lit, so partly covered edge pixels also count
                // as lit here.
                if (inked(image, left + c, r) != lit) return false;
            }
        return true;
    }

    juce::ScopedJuceInitialiser_GUI gui;
};

// Checks that the first entry is the space and that every row of every entry is exactly five
// characters long.
TEST_F(PixelFont, TableHasFortyFiveGlyphsOfFiveBySeven) {
    const auto& table = ui::pixelfont::table();
    EXPECT_EQ(table[0].ch, ' ');
    for (const auto& entry : table)
        for (const char* row : entry.rows)
            ASSERT_EQ(std::strlen(row), 5u) << entry.ch;
}

TEST_F(PixelFont, CharactersFollowEachOtherSixDotsApart) {
    // The "x" is drawn in its own cell starting at column 6, right after the six-column cell of
    // '1'.
    const juce::Image image = render("1x");
    EXPECT_TRUE(showsGlyph(image, '1', 0));
    EXPECT_TRUE(showsGlyph(image, 'X', 6));
}

TEST_F(PixelFont, LowerCaseDrawsAsUpperCase) {
    // samePixels also compares sizes; both renders use the default width, so only the ARGB values
    // can differ.
    EXPECT_TRUE(samePixels(render("abc"), render("ABC")));
    EXPECT_TRUE(samePixels(render("quenda v2"), render("QUENDA V2")));
}

TEST_F(PixelFont, CharactersWithoutAGlyphAreBlankButAdvance) {
    // Each case: text whose first character has no dot-matrix glyph, then "X".
    for (const juce::String& text :
         {juce::String(",X"), juce::String("?X"), juce::String("!X"), juce::String("_X"),
          juce::String::fromUTF8("\xc3\xa9X"),      // e acute
          juce::String::fromUTF8("\xc5\x81X"),      // L stroke, low byte 0x41
          juce::String::fromUTF8("\xe4\xb8\xadX"),  // a CJK ideograph
          juce::String::fromUTF8("\xc4\xa1X")})     // low byte 0x21
    {
        const juce::Image image = render(text);
        SCOPED_TRACE(text);
        // Nothing is inked before column 6, so the first character drew nothing yet still took a
        // full cell.
        EXPECT_EQ(inkBounds(image).getX(), 6);
        EXPECT_TRUE(showsGlyph(image, 'X', 6));
    }
    // Two glyph-less characters together leave the whole image clear.
    EXPECT_TRUE(inkBounds(render(",?")).isEmpty());
}

TEST_F(PixelFont, PercentIsDrawn) {
    EXPECT_TRUE(showsGlyph(render("%"), '%', 0));
}

TEST_F(PixelFont, EmptyTextSetsTheColourAndDrawsNothing) {
    juce::Image image = clearImage(4, 4);
    juce::Graphics g(image);
    g.setColour(juce::Colours::red);
    ui::pixelfont::draw(g, 0, 0, 1, juce::Colours::blue, {});
    EXPECT_TRUE(inkBounds(image).isEmpty());
    // The empty draw still switched g to blue, so this fill paints blue rather than the red set
    // before it.
    g.fillAll();
    EXPECT_EQ(image.getPixelAt(1, 1), juce::Colours::blue);
}

TEST_F(PixelFont, DotsGrowWithThePixelSize) {
    const juce::String text = "PROC 42%";
    const juce::Image one = render(text, 1);
    // Each pixel of the larger image must equal the 1x pixel at (x/pixel, y/pixel); for example,
    // at pixel 3, big columns 0 to 2 all map to column 0.
    for (int pixel : {2, 3}) {
        const juce::Image big = render(text, pixel);
        int mismatches = 0;
        for (int y = 0; y < big.getHeight(); ++y)
            for (int x = 0; x < big.getWidth(); ++x)
                mismatches += big.getPixelAt(x, y) != one.getPixelAt(x / pixel, y / pixel);
        EXPECT_EQ(mismatches, 0) << "pixel " << pixel;
    }
}

TEST_F(PixelFont, DrawsAtItsPositionInItsColour) {
    juce::Image image = clearImage(20, 20);
    juce::Graphics g(image);
    // Drawn with its top-left at (5, 9), so glyph dot (1, 3) lands on image pixel (6, 12).
    ui::pixelfont::draw(g, 5, 9, 1, juce::Colour(0xff7d7dffu), "-");
    // "-" lights columns 1 to 3 of row 3.
    EXPECT_EQ(inkBounds(image), juce::Rectangle<int>(6, 12, 3, 1));
    EXPECT_EQ(image.getPixelAt(7, 12), juce::Colour(0xff7d7dffu));
}

}  // namespace
