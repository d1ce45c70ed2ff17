/*
 * Draws LED-style text by copying glyph rectangles out of the atlas at the requested scale.
 * glyphFor turns each character into a table entry and falls back to kGlyphs[0], the space.
 * advanceOf sums advances for centring. draw moves a pen across the string, and drawCentred places
 * that pen from the summed advance.
 */
#include "editor/D808.h"

#include "editor/D808Map.h"
#include "editor/GlyphKey.h"
#include "editor/ImageUpscale.h"

namespace talmera::d808 {

namespace {

const d808map::Glyph& glyphFor(juce::juce_wchar c) {
    const int key = ui::glyphKey(c);
    // Only keys from '!' to '_' are searched. Space, -1 from non-ASCII and anything else fall back
    // to the blank entry.
    if (key >= '!' && key <= '_')
        for (const auto& glyph : d808map::kGlyphs)
            if (glyph.ch == key) return glyph;
    return d808map::kGlyphs[0];
}

int advanceOf(const juce::String& text) {
    int sum = 0;
    for (auto chars = text.getCharPointer(); !chars.isEmpty();)
        sum += glyphFor(chars.getAndAdvance()).advance;
    return sum;
}

}  // namespace

void draw(juce::Graphics& g, const juce::String& text, int x, int y, int scale, juce::Colour colour) {
    // At the editor's scales the atlas copy of that scale is drawn at 1:1.
    const bool exactCopy = scale >= 1 && scale <= skin::ScaledImage::kMaxScale;
    // Outside 1 to kMaxScale, the unscaled atlas is stretched by drawImage, so source rectangles
    // use scale 1 while destinations still use scale.
    const int sourceScale = exactCopy ? scale : 1;
    const juce::Image image = atlas(sourceScale);

    g.setColour(colour);
    int pen = x;
    for (auto chars = text.getCharPointer(); !chars.isEmpty();) {
        const auto& glyph = glyphFor(chars.getAndAdvance());
        if (glyph.w > 0)
            g.drawImage(image, pen, y, scale * glyph.w, scale * d808map::kAtlasHeight, sourceScale * glyph.x,
                        0, sourceScale * glyph.w, sourceScale * d808map::kAtlasHeight, true);
        pen += scale * glyph.advance;
    }
}

void drawCentred(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> rect, int y, int scale,
                 juce::Colour ink, juce::Colour shadow) {
    const int sum = advanceOf(text);
    // Centres in atlas pixels, then scales. With rect x 10, width 40 and an advance sum of 13, x =
    // scale*(10 + (40-13+1)/2) = scale*24. Sums under 2 count as 1.
    const int x = scale * (rect.getX() + (rect.getWidth() - (sum >= 2 ? sum : 1) + 1) / 2);
    if (shadow.getAlpha() > 0) draw(g, text, x + scale, scale * (y + 1), scale, shadow);
    draw(g, text, x, scale * y, scale, ink);
}

}  // namespace talmera::d808
