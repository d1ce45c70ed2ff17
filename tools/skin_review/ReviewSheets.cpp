// Writes the skin's review sheets as PNG into a folder, for a person to look
// at: the face at 1x and 2x with its rectangles and knob centres outlined, the
// LED atlas enlarged with a label under each glyph, the knob dot and the logo
// enlarged, and both text renderers over the face in every ink of the skin.
//
// usage: skin_review_sheets <output folder>

#include "editor/D808.h"
#include "editor/D808Map.h"
#include "editor/PixelFont.h"
#include "editor/Skin.h"
#include "editor/SkinImages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace {

using namespace talmera;

// Builds six review images of the skin and writes each as a PNG into the folder named on the
// command line. main makes the images one after another and passes each to save, stopping at the
// first one that cannot be written. The face sheets copy the skin's base image at scale s and draw
// over it, so every coordinate below is in 1x face units multiplied by s. faceInUse draws the
// editor's texts on the face; it is used once in their meant inks and, through inksSheet, once per
// entry of kInks with every text forced into that ink.
const juce::Colour kOutline{0xffff3fd2u};
const juce::Colour kSheet{0xff17181bu};

// A skin colour paired with the caption printed above its panel in inksSheet.
struct Ink {
    const char* name;
    juce::Colour colour;
};

// Nine entries, read by inksSheet's fixed loop of nine and its 3 by 3 layout, so the count, that
// loop and the sheet height go together.
const Ink kInks[]{
    {"PERI", skin::peri},           {"CAPINK", skin::capInk},         {"CAPSHADOW", skin::capShadow},
    {"BTNINK", skin::btnInk},       {"BTNSHADOW", skin::btnShadow},   {"SCREENINK", skin::screenInk},
    {"SCREENDIM", skin::screenDim}, {"SCREENGRID", skin::screenGrid}, {"RECORDRED", skin::recordRed},
};

bool save(const juce::Image& image, const juce::File& file) {
    // FileOutputStream writes onto the end of an existing file, so a stale PNG is removed first;
    // otherwise the new image would follow the old bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // Fails with the path printed if the stream cannot open or the PNG encoder rejects the image.
    if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, out)) {
        std::cerr << "cannot write: " << file.getFullPathName() << "\n";
        return false;
    }
    return true;
}

// Caption helper in the dot-matrix font, white unless a colour is given.
void label(juce::Graphics& g, int x, int y, int pixel, const juce::String& text,
           juce::Colour colour = juce::Colours::white) {
    ui::pixelfont::draw(g, x, y, pixel, colour, text);
}

// Dot-matrix text centred on x, as the editor centres it.
void centredDots(juce::Graphics& g, int centre, int y, int s, juce::Colour colour, const juce::String& text) {
    const int n = text.length();
    // Each character takes 6 columns and the last gap is dropped, so n characters span 6n-1 pixels
    // per unit. For "0.50" at s=1 that is 23, and drawing starts 11 left of centre; empty text
    // starts at the centre.
    ui::pixelfont::draw(g, centre - (n > 0 ? s * (6 * n - 1) / 2 : 0), y, s, colour, text);
}

juce::Image faceWithOutlines(int s) {
    // A copy, so the outlines go onto a separate image and not the one baseImage returns.
    juce::Image sheet = skin::baseImage(s).createCopy();
    juce::Graphics g(sheet);
    g.setColour(kOutline);
    const juce::Rectangle<int> areas[]{skin::geo::lcd,       skin::geo::browse,   skin::geo::screen,
                                       skin::geo::capture,   skin::geo::bypass,   skin::geo::status,
                                       skin::geo::faderSlot, skin::geo::faderText};
    // Scaled rectangles with a 1-pixel line at every scale, so the outline stays thin on the 2x
    // sheet.
    for (const auto& area : areas)
        g.drawRect(area * s, 1);
    // For each of the five knobs: its 40-unit box, a 20-unit circle around the centre at knobX and
    // y 231, and a cross 7 units across marking that centre.
    for (int i = 0; i < 5; ++i) {
        const int cx = skin::geo::knobX[i] * s, cy = 231 * s;
        g.drawRect(juce::Rectangle<int>(141 + 68 * i, 211, 40, 40) * s, 1);
        g.drawEllipse(static_cast<float>(cx - 10 * s), static_cast<float>(cy - 10 * s), 20.0f * s, 20.0f * s,
                      1.0f);
        g.fillRect(cx - 3 * s, cy, 7 * s, 1);
        g.fillRect(cx, cy - 3 * s, 1, 7 * s);
    }
    // The meter's 17 bar slots.
    for (int i = 0; i < 17; ++i)
        g.drawRect(juce::Rectangle<int>(485, 284 - 4 * i, 26, 2) * s, 1);
    return sheet;
}

// Whether the dot-matrix font has a glyph for ch (else it draws a blank).
bool dotMatrixHas(int ch) {
    for (const auto& glyph : ui::pixelfont::table())
        if (glyph.ch == ch && ch != ' ') return true;
    return false;
}

juce::Image atlasSheet() {
    // A cell is 9 zoomed columns (72 px), 25 cells per row; a row is 8 zoomed glyph rows plus 40
    // px for the tick and label. The height holds two rows and the caption line.
    constexpr int zoom = 8, perRow = 25, cell = 9 * zoom, rowHeight = 8 * zoom + 40;
    const juce::Image atlas = d808::atlas(1);
    juce::Image sheet(juce::Image::ARGB, perRow * cell + 2 * zoom, 2 * rowHeight + 50, true);
    juce::Graphics g(sheet);
    g.fillAll(kSheet);
    int index = 0;
    for (const auto& glyph : d808map::kGlyphs) {
        // Zero-width entries are skipped before index advances, so they take no cell.
        if (glyph.w == 0) continue;
        // The glyph is centred in its cell: a 5-column glyph is 40 px wide and starts (72-40)/2 =
        // 16 px in.
        const int left = zoom + (index % perRow) * cell + (cell - glyph.w * zoom) / 2;
        const int top = 12 + (index / perRow) * rowHeight;
        ++index;
        // The glyph's columns in grey, its lit pixels in white, its advance as a tick.
        g.setColour(juce::Colour(0xff2d3036u));
        g.fillRect(left, top, glyph.w * zoom, 8 * zoom);
        g.setColour(skin::screenGrid);
        // The tick sits under the glyph at its advance, 2 px wide, so advance and width can be
        // compared.
        g.fillRect(left + glyph.advance * zoom - 1, top + 8 * zoom, 2, 4);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < glyph.w; ++x)
                if (atlas.getPixelAt(glyph.x + x, y).getAlpha() > 0) {
                    g.setColour(atlas.getPixelAt(glyph.x + x, y));
                    g.fillRect(left + x * zoom, top + y * zoom, zoom, zoom);
                }
        // Labelled in the dot-matrix font, or by its code where that font has no glyph.
        const juce::String name = dotMatrixHas(glyph.ch)
                                      ? juce::String::charToString(static_cast<juce::juce_wchar>(glyph.ch))
                                      : juce::String(glyph.ch);
        centredDots(g, left + glyph.w * zoom / 2, top + 8 * zoom + 12, 2, skin::peri, name);
    }
    label(g, zoom, 2 * rowHeight + 20, 2, "LED ATLAS 8X - GREY: GLYPH COLUMNS, TICK: ADVANCE, NUMBERS: CODES",
          skin::screenDim);
    return sheet;
}

juce::Image stampsSheet() {
    const juce::Image dot = skin::knobDot(1), logo = skin::logoStamp(1);
    juce::Image sheet(juce::Image::ARGB, 800, 380, true);
    juce::Graphics g(sheet);
    g.fillAll(kSheet);
    // Low resampling keeps enlarged pixels as hard blocks instead of blurring them.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // The knob dot at 16x on the knob's light body and on the face's dark plate.
    const juce::Colour grounds[]{juce::Colour(0xffdedcd5u), juce::Colour(0xff2b2d32u)};
    for (int i = 0; i < 2; ++i) {
        g.setColour(grounds[i]);
        g.fillRect(20 + i * 110, 20, 100, 100);
        // The 5 by 5 dot drawn into 80 by 80, a 16x enlargement.
        g.drawImage(dot, 30 + i * 110, 30, 80, 80, 0, 0, 5, 5);
    }
    label(g, 20, 130, 2, "KNOB DOT 16X");
    // The logo at 8x on the screen's colour, its visible part (39 x 36) outlined.
    const juce::Image face = skin::baseImage(1);
    constexpr int logoX = 430;
    g.setColour(face.getPixelAt(200, 100));
    g.fillRect(logoX, 20, 42 * 8, 39 * 8);
    // The 42 by 39 logo drawn at 8x, 336 by 312 px; the outline below covers only its 39 by 36
    // top-left part.
    g.drawImage(logo, logoX, 20, 42 * 8, 39 * 8, 0, 0, 42, 39);
    g.setColour(kOutline);
    g.drawRect(logoX, 20, 39 * 8, 36 * 8, 1);
    label(g, logoX, 20 + 39 * 8 + 10, 2, "LOGO 8X - OUTLINE: VISIBLE PART");
    // At 3x in place: a knob with its dot at the top, the logo in the screen's corner.
    const juce::Image face3 = skin::baseImage(3);
    // A 150 px crop of the 3x face starting 25 units left of and above (161, 231), which puts that
    // point at 75, 75 in the crop.
    g.drawImage(face3, 20, 170, 150, 150, (161 - 25) * 3, (231 - 25) * 3, 150, 150);
    // The dot is 15 px at 3x, so -7 centres it on a point 15 units down the crop, 10 units above
    // the centre at 25.
    g.drawImageAt(skin::knobDot(3), 20 + 25 * 3 - 7, 170 + 15 * 3 - 7);
    // Crop from face unit (440, 50); the logo goes at unit 517-46 relative to that crop's left and
    // 4 units below its top.
    g.drawImage(face3, 190, 170, 210, 150, 440 * 3, 50 * 3, 210, 150);
    g.drawImageAt(skin::logoStamp(3), 190 + (517 - 46 - 440) * 3, 170 + 4 * 3);
    label(g, 20, 332, 2, "3X IN PLACE");
    return sheet;
}

// The face with every text of the editor at its place, in the given ink, or
// in the ink each text is meant to have.
juce::Image faceInUse(int s, std::optional<juce::Colour> only) {
    juce::Image face = skin::baseImage(s).createCopy();
    juce::Graphics g(face);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // Every text colour goes through ink, so a set only overrides all of them.
    const auto ink = [&](juce::Colour meant) { return only.value_or(meant); };

    const juce::Image dot = skin::knobDot(s);
    const float values[]{0.625f, 0.5f, 0.75f, 0.33f, 1.0f};
    for (int i = 0; i < 5; ++i) {
        // Values 0 to 1 map onto -135 to +135 degrees, converted to radians. 0.5 gives 0, a dot
        // straight above the centre at y 221; 0.625 gives 33.75 degrees.
        const float a = (values[i] * 270.0f - 135.0f) * 0.017453292f;
        const int cx = static_cast<int>(std::lround((skin::geo::knobX[i] + 10.0f * std::sin(a)) * s));
        const int cy = static_cast<int>(std::lround((231.0f - 10.0f * std::cos(a)) * s));
        // The dot is 5s pixels square; subtracting half centres it, 5 px at s=2.
        g.drawImageAt(dot, cx - (s * 5) / 2, cy - (s * 5) / 2);
    }

    const auto lcd = skin::geo::lcd * s;
    centredDots(g, lcd.getX() + lcd.getWidth() / 2, lcd.getCentreY() - (7 * s) / 2, s, ink(skin::peri),
                "MY VOICE.V2");
    d808::drawCentred(g, "CAPTURE", skin::geo::capture, 220, s, ink(skin::capInk), ink(skin::capShadow));
    d808::drawCentred(g, "THEN PLAY", skin::geo::capture, 239, s, ink(skin::capInk), ink(skin::capShadow));
    d808::drawCentred(g, "BYPASS", skin::geo::bypass, 290, s, ink(skin::btnInk), ink(skin::btnShadow));
    const char* knobTexts[]{"-12ST", "0.50", "0.75", "0.33", "100%"};
    for (int i = 0; i < 5; ++i)
        centredDots(g, s * (162 + 68 * i), 262 * s, s, ink(skin::peri), knobTexts[i]);
    g.setColour(ink(skin::peri));
    // The lowest 11 of the 17 meter slots lit, from y 284 upward.
    for (int i = 0; i < 11; ++i)
        g.fillRect(485 * s, (284 - 4 * i) * s, 26 * s, 2 * s);
    // Centred by hand: "-6.0DB" is 6 characters of 6 columns, and the +1 matches dropping the last
    // gap.
    ui::pixelfont::draw(g,
                        s * (skin::geo::faderText.getX() + (skin::geo::faderText.getWidth() + 1 - 6 * 6) / 2),
                        292 * s, s, ink(skin::peri), "-6.0DB");
    const auto status = skin::geo::status * s;
    centredDots(g, status.getX() + status.getWidth() / 2, status.getCentreY() - (7 * s) / 2, s,
                ink(skin::peri), "PRESS CAPTURE - THEN PLAY YOUR TRACK");

    // The screen: logo, grid, lane labels, a region, the playhead.
    const auto screen = skin::geo::screen * s;
    g.drawImageAt(skin::logoStamp(s), screen.getRight() - 46 * s, screen.getY() + 4 * s);
    g.setColour(ink(skin::screenGrid));
    g.fillRect(screen.getX(), screen.getCentreY(), screen.getWidth(), s);
    // Lines at 60, 150, 240, 330 and 420 units; the labels below use the same stop, giving 0S to
    // 16S at 4 seconds per line.
    for (int x = 60; x < 494; x += 90)
        g.fillRect(screen.getX() + x * s, screen.getY(), s, screen.getHeight());
    for (int i = 0; i * 90 + 60 < 494; ++i)
        ui::pixelfont::draw(g, screen.getX() + (62 + 90 * i) * s, screen.getY() + 3 * s, s,
                            ink(skin::screenDim), juce::String(i * 4) + "S");
    ui::pixelfont::draw(g, screen.getX() + 4 * s, screen.getY() + 20 * s, s, ink(skin::screenDim), "ORG");
    ui::pixelfont::draw(g, screen.getX() + 4 * s, screen.getCentreY() + 6 * s, s, ink(skin::screenDim),
                        "CNV");
    // Both lane regions span units 90 to 250, drawn at 60% of the ink's alpha.
    g.setColour(ink(skin::screenInk).withMultipliedAlpha(0.6f));
    g.drawRect(juce::Rectangle<int>(screen.getX() + 90 * s, screen.getY() + 16 * s, 160 * s, 44 * s), s);
    g.drawRect(juce::Rectangle<int>(screen.getX() + 90 * s, screen.getCentreY() + 4 * s, 160 * s, 44 * s), s);
    g.setColour(ink(skin::peri).withAlpha(static_cast<juce::uint8>(0x40)));
    g.fillRect(screen.getX() + 91 * s, screen.getCentreY() + 5 * s, 70 * s, 42 * s);
    d808::draw(g, "CONVERTING 42%", screen.getX() + 96 * s, screen.getCentreY() + 10 * s, s,
               ink(skin::screenInk));
    g.setColour(ink(skin::recordRed));
    g.drawRect(juce::Rectangle<int>(screen.getX() + 300 * s, screen.getY() + 16 * s, 60 * s, 44 * s), s);
    d808::draw(g, "REC", screen.getX() + 304 * s, screen.getY() + 20 * s, s, ink(skin::recordRed));
    g.setColour(ink(skin::screenInk));
    // The playhead is drawn last so it lies over the regions and labels.
    g.fillRect(screen.getX() + 280 * s, screen.getY(), s, screen.getHeight());
    return face;
}

juce::Image inksSheet() {
    constexpr int columns = 3, gap = 16, caption = 22;
    // Each panel reserves 540 by 320 for a 1x face plus a 22 px caption and a 16 px gap.
    juce::Image sheet(juce::Image::ARGB, columns * (540 + gap) + gap, 3 * (320 + caption + gap) + gap, true);
    juce::Graphics g(sheet);
    g.fillAll(kSheet);
    for (int i = 0; i < 9; ++i) {
        const int x = gap + (i % columns) * (540 + gap), y = gap + (i / columns) * (320 + caption + gap);
        label(g, x, y, 2, kInks[i].name);
        g.drawImageAt(faceInUse(1, kInks[i].colour), x, y + caption);
    }
    return sheet;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: skin_review_sheets <output folder>\n";
        return 2;
    }
    // JUCE's GUI side must be initialised before images and graphics contexts are made; it stays
    // alive until main returns.
    const juce::ScopedJuceInitialiser_GUI gui;
    // A relative argument is resolved against the working directory; a failed createDirectory
    // shows up as save errors.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    folder.createDirectory();

    // The && chain stops at the first failed write, so later sheets are neither built nor saved;
    // exit 1 then, 2 for wrong usage.
    bool ok = save(faceWithOutlines(1), folder.getChildFile("face_1x.png")) &&
              save(faceWithOutlines(2), folder.getChildFile("face_2x.png")) &&
              save(atlasSheet(), folder.getChildFile("atlas_8x.png")) &&
              save(stampsSheet(), folder.getChildFile("knob_and_logo.png")) &&
              save(inksSheet(), folder.getChildFile("renderers_every_ink.png")) &&
              save(faceInUse(2, std::nullopt), folder.getChildFile("face_in_use_2x.png"));
    return ok ? 0 : 1;
}
