// The face's texts and placements, as tables.
#include "editor/FaceText.h"
#include "processor/UiState.h"

#include "Fixtures.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <clocale>

namespace talmera::ui::face {
namespace {

// Hosts may run with a decimal comma, which the LED font has no glyph for.
TEST(FaceText, KnobAndOutputValuesInEveryLocale) {
    struct Case {
        juce::String shown, expected;
    };
    // LOCPATH points at a fixture location for the duration of the test, so the comma locale can
    // load.
    const test::ScopedEnv locales("LOCPATH", test::fixtureDir("make_comma_locale.py").string());
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        // ASSERT makes a missing locale fail, instead of silently repeating the "C" run.
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        // The texts are formatted while the locale is active, which is what the test exercises:
        // -0.4 semitones shows as "0ST" without a sign, -0.04 dB as "0.0DB", and -6.25 dB as
        // "-6.2DB".
        const Case cases[] = {
            {pitchText(0.0f), "0ST"},          {pitchText(3.0f), "+3ST"},     {pitchText(-12.0f), "-12ST"},
            {pitchText(-0.4f), "0ST"},         {twoDecimalsText(0.5f), "0.50"}, {twoDecimalsText(1.0f), "1.00"},
            {twoDecimalsText(-0.75f), "-0.75"}, {dryWetText(99.5f), "100%"},  {dryWetText(0.0f), "0%"},
            {outputText(-0.0f), "0.0DB"},      {outputText(-0.04f), "0.0DB"}, {outputText(-0.5f), "-0.5DB"},
            {outputText(-6.0f), "-6.0DB"},     {outputText(12.0f), "12.0DB"}, {outputText(-24.0f), "-24.0DB"},
            {outputText(-6.25f), "-6.2DB"},    {timeLabel(125), "2:05"},
        };
        // "C" is restored before comparing, so the process leaves the test in the "C" locale.
        std::setlocale(LC_ALL, "C");
        for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected) << locale;
    }
}

TEST(FaceText, MeterBarsByNormalisedGain) {
    EXPECT_EQ(meterBars(0.0f), 0);
    // Normalised gain runs from 0 to 1 over 17 bars; 24/36 is 0 dB, which lights 11.
    EXPECT_EQ(meterBars(24.0f / 36.0f), 11);
    EXPECT_EQ(meterBars(1.0f), 17);
}

TEST(FaceText, CaptionsAndLowerLinesByState) {
    LowerLineInputs in;
    in.capturedSamples = 90 * 48000;
    in.captureRate = 48000.0;
    // 0.426 shows as 42%, not 43%, so progress is truncated; 90 s at 48 kHz shows as 1:30.
    in.largestProgress = 0.426f;
    in.regionCount = 3;
    struct Case {
        int state;
        const char* caption;
        const char* lower;
    };
    const Case cases[] = {
        {Idle, "CAPTURE", "THEN PLAY"},         {Armed, "ARMED", "WAITING"},     {Capturing, "STOP", "1:30"},
        {Processing, "RE-CAPTURE", "PROC 42%"}, {Ready, "RE-CAPTURE", "3 RGN"}, {7, "CAPTURE", "THEN PLAY"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captureCaption(c.state), c.caption) << c.state;
        EXPECT_EQ(lowerLine(c.state, in), c.lower) << c.state;
    }
    in.largestProgress = 0.0f;
    EXPECT_EQ(lowerLine(Processing, in), "PROC 0%");
}

TEST(FaceText, CaptureTime) {
    // 7.99998 s shows as 0:07, so seconds are truncated.
    EXPECT_EQ(captureTime(7 * 48000 + 47999, 48000.0), "0:07");
    EXPECT_EQ(captureTime(750 * 44100, 44100.0), "12:30");
    EXPECT_EQ(captureTime(90, 0.0), "1:30");  // a rate below 1 counts as 1
}

TEST(FaceText, StatusTextByState) {
    EXPECT_EQ(statusText(Idle, 0, false, "ENGINE OK"), "PRESS CAPTURE - THEN PLAY YOUR TRACK");
    // In Idle, the flag turns the hint into a failure line that carries the engine text.
    EXPECT_EQ(statusText(Idle, 2, true, "NO MODEL"), "RENDER FAILED - NO MODEL");
    EXPECT_EQ(statusText(Armed, 0, false, "x"), "ARMED - WAITING FOR TRANSPORT");
    EXPECT_EQ(statusText(Capturing, 0, false, "x"), "CAPTURING...");
    EXPECT_EQ(statusText(Processing, 1, false, "CPU 2 THREADS"), "CPU 2 THREADS");
    // An empty engine text still keeps the trailing separator.
    EXPECT_EQ(statusText(Ready, 3, false, ""), "READY - 3 RGN - ");
    EXPECT_EQ(statusText(Ready, 3, true, "GPU"), "READY - 3 RGN - GPU");
}

TEST(FaceText, WidthsAndCentring) {
    EXPECT_EQ(textWidth("", 2), 0);
    EXPECT_EQ(textWidth("A", 1), 5);
    EXPECT_EQ(textWidth("PROCESSING", 1), 59);
    // Width is (6n - 1) * scale, and 0 for an empty text: "ABC" at scale 3 is 17 * 3 = 51.
    EXPECT_EQ(textWidth("ABC", 3), 51);
    EXPECT_EQ(centredStart(100, "", 2), 100);
    // The start is the centre minus half the width, with integer halving: 17 / 2 = 8.
    EXPECT_EQ(centredStart(162, "0ST", 1), 162 - 17 / 2);
    // The output readout starts at 480 at scale 1 and at three times that at scale 3; an empty
    // text starts at 498.
    EXPECT_EQ(outputTextX("-6.0DB", 1), 480);
    EXPECT_EQ(outputTextX("-6.0DB", 3), 1440);
    EXPECT_EQ(outputTextX("-24.0DB", 1), 478 + (41 - 42) / 2);
    EXPECT_EQ(outputTextX("", 1), 478 + 20);
}

// At scale 1 the status well has 310 usable pixels: 51 characters fit, 52 scroll.
TEST(FaceText, StatusScrollsOnlyWhenTooWide) {
    const int available = 318 - 8;
    // 51 characters are 305 px and 52 are 311 px, against 310 px available.
    EXPECT_LE(textWidth(juce::String::repeatedString("A", 51), 1), available);
    EXPECT_GT(textWidth(juce::String::repeatedString("A", 52), 1), available);
    // A text that fits exactly never scrolls, at any time.
    EXPECT_EQ(statusScrollOffset(available, available, 1, 12345.0), 0);
}

TEST(FaceText, StatusScrollRestsSlidesAndReturns) {
    // Overflow 40 px at 18 px/s: pause 14.4 px, cycle 108.8 px (6.044 s).
    const int width = 350, available = 310;
    struct Case {
        double ms;
        int offset;
    };
    const Case cases[] = {
        {0.0, 0},       // rests at its start
        {390.0, 0},     // still resting (7.02 px < half the pause)
        {1000.0, 10},   // 18 - 7.2 px into the slide
        {2000.0, 28},   // 36 - 7.2
        {2800.0, 40},   // reached its end: rests
        {3100.0, 40},
        {3500.0, 38},   // sliding back: 108.8 - 63 - 7.2
        {5800.0, 0},    // back at its start
        {6044.4, 0},    // the cycle repeats
        {7044.4, 10},
    };
    // Offsets are truncated: at 1000 ms the slide is 10.8 px, which gives 10.
    for (const auto& c : cases) EXPECT_EQ(statusScrollOffset(width, available, 1, c.ms), c.offset) << c.ms;
    // At scale 2 everything doubles: the same instants give twice the offset.
    EXPECT_EQ(statusScrollOffset(2 * width, 2 * available, 2, 2000.0), 57);
}

}  // namespace
}  // namespace talmera::ui::face
