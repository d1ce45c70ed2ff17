// The editor drawn in process at scales 1, 2 and 3 and probed by properties:
// sizes, child rectangles, meter, output value, knob dots, captions, the
// model and status texts (by their glyph dots) and the exact upscale of the
// background. The drawings stay in the build tree for review.
#include "../support/FloatWav.h"
#include "EditorFixture.h"
#include "Pixels.h"
#include "editor/PixelFont.h"
#include "editor/Skin.h"
#include "editor/SkinImages.h"

#include <cmath>

namespace talmera::test {
namespace {

namespace geo = skin::geo;

// Every dot of `text` drawn at (x, y) in `colour` is that colour in `image`.
bool textShown(const juce::Image& image, int x, int y, int scale, juce::Colour colour, const juce::String& text) {
    // The reference is the same text drawn alone onto a blank image of the same size, so its inked
    // pixels are exactly where the glyph dots must land in the snapshot.
    const auto expected = drawn(image.getWidth(), image.getHeight(),
                                [&](juce::Graphics& g) { ui::pixelfont::draw(g, x, y, scale, colour, text); });
    // Counting dots makes an empty text, or one drawn wholly off the image, return false instead
    // of passing with nothing checked.
    int dots = 0;
    for (int py = 0; py < image.getHeight(); ++py)
        for (int px = 0; px < image.getWidth(); ++px)
            if (inked(expected, px, py)) {
                ++dots;
                // One wrong dot fails at once; pixels between the glyph dots are not checked, so
                // the face behind the text may be any colour there.
                if (image.getPixelAt(px, py).getARGB() != colour.getARGB()) return false;
            }
    return dots > 0;
}

// The bounds come from the clipped image, whose origin is the area's corner, so adding the area's
// position puts them back in snapshot coordinates; the tests read an empty result as no ink of
// that colour.
juce::Rectangle<int> inkIn(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour) {
    return boundsWhere(image.getClippedImage(area), [&](juce::Colour c) { return c == colour; }) + area.getPosition();
}

// Only the column at x 490 (scaled) is sampled over rows 210 to 289; each lit bar is two rows
// thick per scale step, so 11 bars at scale 2 give 44 rows.
int meterRows(const juce::Image& image, int s) {
    int rows = 0;
    for (int y = 210 * s; y < 290 * s; ++y) rows += image.getPixelAt(490 * s, y) == skin::peri ? 1 : 0;
    return rows;
}

// The fixture builds the editor at scale 1, and the constructor then rescales it; `s` holds the
// same parameter for scaling the expected geometry.
class EditorRender : public EditorTest, public ::testing::WithParamInterface<int> {
protected:
    int s = GetParam();
    EditorRender() { editor->setScale(GetParam()); }
};

// Every child rectangle must be its scale-1 layout multiplied by `s`; the literal values at scale
// 3 pin the product, e.g. the screen (23, 50, 494, 128) becomes (69, 150, 1482, 384).
TEST_P(EditorRender, SizeAndChildRectangles) {
    EXPECT_EQ(editor->getWidth(), 540 * s);
    EXPECT_EQ(editor->getHeight(), 320 * s);
    EXPECT_EQ(EditorTestAccess::waveform(*editor).getBounds(), geo::screen * s);
    EXPECT_EQ(EditorTestAccess::output(*editor).getBounds(), geo::faderSlot * s);
    EXPECT_EQ(EditorTestAccess::capture(*editor).getBounds(), geo::capture * s);
    EXPECT_EQ(EditorTestAccess::bypass(*editor).getBounds(), geo::bypass * s);
    EXPECT_EQ(EditorTestAccess::browse(*editor).getBounds(), geo::browse * s);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(EditorTestAccess::knob(*editor, i).getBounds(), juce::Rectangle<int>(141 + 68 * i, 211, 40, 40) * s);
    if (s == 3) {
        EXPECT_EQ(EditorTestAccess::waveform(*editor).getBounds(), juce::Rectangle<int>(69, 150, 1482, 384));
        // This is the fader slot (478, 212, 42, 78) tripled.
        EXPECT_EQ(EditorTestAccess::output(*editor).getBounds(), juce::Rectangle<int>(1434, 636, 126, 234));
    }
}

TEST_P(EditorRender, MeterAndOutputValue) {
    struct Case {
        float decibels;
        int bars;
    };
    // Output gain in dB maps onto bars: -24 lights none, 0 lights 11 and +12 lights all 17, which
    // matches a 36 dB span starting at -24.
    for (const auto& c : {Case{-24.0f, 0}, Case{0.0f, 11}, Case{12.0f, 17}}) {
        setParameter(*processor, "outgain", c.decibels);
        const auto image = snapshot();
        EXPECT_EQ(meterRows(image, s), 2 * s * c.bars) << c.decibels;
        if (c.bars == 17) {
            // With every bar lit, the top of the meter's ink must sit at y 220 (scaled).
            EXPECT_EQ(inkIn(image, {485 * s, 200 * s, 26 * s, 90 * s}, skin::peri).getY(), 220 * s);
        }
    }
    setParameter(*processor, "outgain", -6.0f);
    const auto image = snapshot();
    // The text starts at x 480; its first lit dot is where the minus sign's is.
    const auto alone = drawn(100 * s, 10 * s, [&](juce::Graphics& g) { ui::pixelfont::draw(g, 0, 0, s, skin::peri, "-6.0DB"); });
    // The search strip runs from x 460, so it would also catch ink drawn left of where the text
    // should start.
    EXPECT_EQ(inkIn(image, {460 * s, 292 * s, 75 * s, 7 * s}, skin::peri).getX(), 480 * s + inkBounds(alone).getX());
    // Position alone does not prove the glyphs, so every dot of the readout is checked as well.
    EXPECT_TRUE(textShown(image, 480 * s, 292 * s, s, skin::peri, "-6.0DB"));
    saveForReview(image, "face_output_" + juce::String(s) + "x.png");
}

// Knob 0 is centred at (161, 231), and its dot moves on a radius of 10: lower left at 0, straight
// up at 0.5 and lower right at 1, which is a sweep of three quarters of a turn.
TEST_P(EditorRender, KnobDotFollowsTheValue) {
    const auto dot = skin::knobDot(s);
    auto* pitch = processor->apvts.getParameter("pitch");
    struct Case {
        float value;
        float cx, cy;  // unscaled centre
    };
    const float r = 10.0f * std::sqrt(0.5f);
    for (const auto& c : {Case{0.0f, 161.0f - r, 231.0f + r}, Case{0.5f, 161.0f, 221.0f},
                          Case{1.0f, 161.0f + r, 231.0f + r}}) {
        pitch->setValueNotifyingHost(c.value);
        const auto image = snapshot();
        // The dot image's corner is the rounded scaled centre minus half of 5*s; at scale 2 and
        // value 0 that is lround(307.86) - 5 = 303.
        const int x0 = static_cast<int>(std::lround(c.cx * static_cast<float>(s))) - (5 * s) / 2;
        const int y0 = static_cast<int>(std::lround(c.cy * static_cast<float>(s))) - (5 * s) / 2;
        int opaque = 0;
        for (int y = 0; y < dot.getHeight(); ++y)
            for (int x = 0; x < dot.getWidth(); ++x)
                if (dot.getPixelAt(x, y).getAlpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(image.getPixelAt(x0 + x, y0 + y), dot.getPixelAt(x, y)) << c.value << " " << x << "," << y;
                }
        // This catches a blank dot image, which would otherwise pass without comparing anything.
        EXPECT_GT(opaque, 0);
    }
}

TEST_P(EditorRender, CaptureCaptionInkWhileCapturing) {
    // 90 * 48000 samples at 48 kHz is 90 s of capture; the fixture's destructor also returns the
    // state to Idle.
    processor->capture.state = CaptureEngine::Recording;
    processor->capture.capturedLength = 90 * 48000;
    const auto image = snapshot();
    // The caption strip is the capture column at y 220, 8 px tall; while recording, the caption's
    // red ink must begin at x 60 (scaled).
    const auto stop = inkIn(image, geo::capture.withY(220).withHeight(8) * s, skin::recordRed);
    EXPECT_EQ(stop.getX(), 60 * s);
    saveForReview(image, "face_capturing_" + juce::String(s) + "x.png");
    processor->capture.state = CaptureEngine::Idle;
    EXPECT_TRUE(inkIn(snapshot(), geo::capture.withY(220).withHeight(8) * s, skin::recordRed).isEmpty());
}

TEST_P(EditorRender, BypassInkByState) {
    // In the bypass caption strip, off shows only button ink and on shows only peri, so each state
    // is checked for both colours.
    const auto caption = geo::bypass.withY(290).withHeight(8) * s;
    auto& bypass = EditorTestAccess::bypass(*editor);
    EXPECT_TRUE(inkIn(snapshot(), caption, skin::peri).isEmpty());
    EXPECT_FALSE(inkIn(snapshot(), caption, skin::btnInk).isEmpty());
    // A synchronous notification reaches the parameter attachment before the next line, so the
    // parameter can be read without pumping messages.
    bypass.setToggleState(true, juce::sendNotificationSync);
    EXPECT_GT(processor->apvts.getRawParameterValue("bypass")->load(), 0.5f);
    const auto on = snapshot();
    EXPECT_FALSE(inkIn(on, caption, skin::peri).isEmpty());
    EXPECT_TRUE(inkIn(on, caption, skin::btnInk).isEmpty());
}

TEST_P(EditorRender, ModelAndStatusTexts) {
    const auto lcd = geo::lcd * s;
    const auto status = geo::status * s;
    // The text top is the box's vertical centre minus half the 7*s glyph height.
    const auto lcdTop = lcd.getY() + lcd.getHeight() / 2 - (7 * s) / 2;
    const auto statusTop = status.getY() + status.getHeight() / 2 - (7 * s) / 2;
    const auto centred = [&](juce::Rectangle<int> r, const juce::String& text) {
        // A text of n characters is (6n - 1) dots wide; "SELECT MODEL" at scale 1 is 71 px, so it
        // starts 35 px left of the centre.
        return r.getX() + r.getWidth() / 2 - (s * (6 * text.length() - 1)) / 2;
    };

    auto image = snapshot();
    EXPECT_TRUE(textShown(image, centred(lcd, "SELECT MODEL"), lcdTop, s, skin::peri, "SELECT MODEL"));
    const juce::String idle = "PRESS CAPTURE - THEN PLAY YOUR TRACK";
    EXPECT_TRUE(textShown(image, centred(status, idle), statusTop, s, skin::peri, idle));

    // The file need only exist, not be a valid checkpoint; its name appears uppercased with only
    // the final ".pth" dropped, so "my_voice.v2.pth" shows as "MY_VOICE.V2".
    const auto model = home.folder("voices").getChildFile("my_voice.v2.pth");
    model.replaceWithText("not a checkpoint");
    processor->engine.setModelFile(model);
    processor->engine.setEngineInfo("CPU 4 THREADS");
    const auto dry = home.folder("takes").getChildFile("dry.wav");
    const auto converted = home.folder("takes").getChildFile("converted.wav");
    // The dry take is 3 s at 48 kHz; the converted take is the same wave inverted and scaled by
    // 0.8, so the two thumbnails differ.
    std::vector<float> wave(48000 * 3);
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = 0.6f * std::sin(static_cast<float>(i) * 0.002f) * std::sin(static_cast<float>(i) * 0.05f);
    writeFloatWav(dry.getFullPathName().toStdString(), wave, 48000);
    for (auto& v : wave) v *= -0.8f;
    writeFloatWav(converted.getFullPathName().toStdString(), wave, 48000);
    {
        // Both fields change under the regions mutex, so anything reading under that same lock
        // sees the region either wholly converted or not at all.
        auto region = processor->regions.add(48000, 3 * 48000, 48000.0, dry);
        const juce::ScopedLock lock(processor->regions.mutex);
        region->convertedFile = converted;
        region->status = Region::Converted;
    }
    // A second region, still converting, puts the face into its processing state.
    processor->regions.add(5 * 48000, 2 * 48000, 48000.0, dry)->status = Region::Converting;
    // The host position at 2 s lies inside the first region, which runs from 1 s to 4 s.
    processor->hostPosition = 2 * 48000;
    auto* waveform = &EditorTestAccess::waveform(*editor);
    snapshot();  // makes the thumbnails
    // Messages are pumped until both thumbnails have fully loaded or 5 s have passed; timing out
    // does not fail here, and the text checks still run afterwards.
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (juce::Time::getMillisecondCounter() < end) {
        const auto* thumbs = waveform->thumbsFor(1);
        if (thumbs && thumbs->dry && thumbs->converted && thumbs->dry->isFullyLoaded() &&
            thumbs->converted->isFullyLoaded())
            break;
        pumpMessages(10);
    }

    image = snapshot();
    EXPECT_TRUE(textShown(image, centred(lcd, "MY_VOICE.V2"), lcdTop, s, skin::peri, "MY_VOICE.V2"));
    const juce::String processing = "CPU 4 THREADS";  // a region converting: the status line itself
    EXPECT_TRUE(textShown(image, centred(status, processing), statusTop, s, skin::peri, processing));
    saveForReview(image, "face_in_use_" + juce::String(s) + "x.png");
}

TEST_P(EditorRender, BareBackgroundIsTheExactUpscale) {
    const auto image = snapshot();
    // Each output pixel must equal the base pixel at (x/s, y/s), so the scaling is a pure pixel
    // repeat with no smoothing; at scale 3, x 0 to 2 all copy base x 0.
    const auto base = skin::baseImage();
    for (const auto area : {juce::Rectangle<int>(0, 0, 190, 45), juce::Rectangle<int>(130, 182, 330, 24)})
        for (int y = area.getY() * s; y < area.getBottom() * s; ++y)
            for (int x = area.getX() * s; x < area.getRight() * s; ++x)
                ASSERT_EQ(image.getPixelAt(x, y), base.getPixelAt(x / s, y / s)) << x << "," << y;
    saveForReview(image, "face_idle_" + juce::String(s) + "x.png");
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorRender, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace talmera::test
