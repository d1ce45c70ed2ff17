/*
 * Builds the face's strings and pixel positions from plain values without drawing anything. The
 * strings use only characters the face fonts have. Widths assume a fixed advance of 6 dots per
 * character, so textWidth, centredStart and outputTextX agree with the dot-matrix font.
 * statusScrollOffset turns a clock reading into a back-and-forth scroll.
 */
#include "editor/FaceText.h"

#include "editor/Skin.h"
#include "processor/UiState.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace talmera::ui::face {

juce::String aboutText() {
    return juce::String(QUENDA_PRODUCT_NAME) + " v" + QUENDA_PLUGIN_VERSION + " - " + QUENDA_COMPANY;
}

juce::String pitchText(float semitones) {
    // Rounds to whole semitones before formatting, so -0.4 reads "0ST" and 2.6 reads "+3ST".
    const long q = std::lroundf(semitones);
    return q == 0 ? juce::String("0ST") : juce::String::formatted("%+dST", static_cast<int>(q));
}

juce::String twoDecimalsText(float value) { return juce::String(value, 2); }

juce::String dryWetText(float percent) { return juce::String(std::lroundf(percent)) + "%"; }

juce::String outputText(float decibels) {
    // Without the host's locale: a decimal comma has no glyph on the face.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(decibels),
                                   std::chars_format::fixed, 1).ptr;
    // to_chars always writes '.'. Replacing "-0.0" turns small negatives such as -0.04 into
    // "0.0DB".
    return (juce::String(digits, static_cast<size_t>(end - digits)) + "DB").replace("-0.0", "0.0");
}

int meterBars(float normalised) { return static_cast<int>(std::lroundf(normalised * 17.0f)); }

juce::String captureCaption(int uiState) {
    switch (uiState) {
        case Armed: return "ARMED";
        case Capturing: return "STOP";
        case Processing:
        case Ready: return "RE-CAPTURE";
        default: return "CAPTURE";
    }
}

juce::String timeLabel(int seconds) { return juce::String::formatted("%d:%02d", seconds / 60, seconds % 60); }

juce::String captureTime(std::int64_t samples, double sampleRate) {
    // Avoids division by zero while the rate is still unknown or zero.
    const double rate = sampleRate < 1.0 ? 1.0 : sampleRate;
    return timeLabel(static_cast<int>(static_cast<double>(samples) / rate));
}

juce::String lowerLine(int uiState, const LowerLineInputs& in) {
    switch (uiState) {
        case Armed: return "WAITING";
        case Capturing: return captureTime(in.capturedSamples, in.captureRate);
        // The cast truncates, so a progress of 0.999 shows 99%.
        case Processing: return "PROC " + juce::String(static_cast<int>(in.largestProgress * 100.0f)) + "%";
        case Ready: return juce::String(in.regionCount) + " RGN";
        default: return "THEN PLAY";
    }
}

juce::String statusText(int uiState, int regionCount, bool anyFailed, const juce::String& statusLine) {
    switch (uiState) {
        case Armed: return "ARMED - WAITING FOR TRANSPORT";
        case Capturing: return "CAPTURING...";
        case Processing: return statusLine;
        case Ready: return "READY - " + juce::String(regionCount) + " RGN - " + statusLine;
        default: return anyFailed ? "RENDER FAILED - " + statusLine : "PRESS CAPTURE - THEN PLAY YOUR TRACK";
    }
}

int textWidth(const juce::String& text, int scale) {
    const int n = text.length();
    // Each character is 5 dots with one dark column between characters. Three characters at scale
    // 2 give 2*(18-1) = 34.
    return n == 0 ? 0 : scale * (6 * n - 1);
}

int centredStart(int c, const juce::String& text, int scale) { return c - textWidth(text, scale) / 2; }

int outputTextX(const juce::String& text, int scale) {
    const auto& well = skin::geo::faderText;
    // Centres in unscaled pixels before scaling, so the start lands on a whole source pixel at
    // every scale.
    return scale * (well.getX() + (well.getWidth() + 1 - 6 * text.length()) / 2);
}

int statusScrollOffset(int textWidthPx, int available, int scale, double tMs) {
    if (textWidthPx <= available) return 0;
    // Example with overflow 100 at scale 1: speed is 18 px/s, pause 14.4 and cycle 228.8. The
    // phase rises and then falls, and subtracting pause/2 and clamping to 0..overflow holds each
    // end still for 14.4 px of phase, that is 0.8 s.
    const double overflow = textWidthPx - available;
    const double speed = 18.0 * scale;  // pixels per second
    const double pause = 0.8 * speed;
    const double cycle = 2.0 * (overflow + pause);
    const double phase = std::fmod(speed * tMs / 1000.0, cycle);
    const double tri = (phase < cycle / 2.0 ? phase : cycle - phase) - pause / 2.0;
    return static_cast<int>(std::clamp(tri, 0.0, overflow));
}

}  // namespace talmera::ui::face
