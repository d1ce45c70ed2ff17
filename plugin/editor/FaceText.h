#pragma once
// The face's texts and their placement, as pure functions of the values the
// editor reads at paint time, so that each can be checked without drawing.
// All sizes are device pixels at scale s unless said otherwise.
#include <juce_core/juce_core.h>

#include <cstdint>

namespace talmera::ui::face {

// "QUENDA v0.16.1 - Corvane": the size menu's information item.
juce::String aboutText();

// Knob values from the parameters' plain values.
juce::String pitchText(float semitones);     // "0ST", "+3ST", "-12ST"
juce::String twoDecimalsText(float value);   // "0.50"
juce::String dryWetText(float percent);      // "100%"
juce::String outputText(float decibels);     // "-6.0DB"; minus zero reads "0.0DB"

// Lit bars of the output meter for the normalised gain, 0 to 17.
int meterBars(float normalised);

// The capture caption and its lower line, by UiState code.
juce::String captureCaption(int uiState);
// "%d:%02d" of whole seconds; a rate below 1 counts as 1.
juce::String captureTime(std::int64_t samples, double sampleRate);
juce::String timeLabel(int seconds);
struct LowerLineInputs {
    std::int64_t capturedSamples = 0;
    double captureRate = 48000.0;
    float largestProgress = 0.0f;  // among converting regions
    int regionCount = 0;
};
juce::String lowerLine(int uiState, const LowerLineInputs& in);

// The status well's text; `anyFailed` matters only when idle.
juce::String statusText(int uiState, int regionCount, bool anyFailed, const juce::String& statusLine);

// Dot-matrix text of n characters: s x (6n - 1) wide, 0 when empty.
int textWidth(const juce::String& text, int scale);
// Start of a dot-matrix text centred at c.
int centredStart(int c, const juce::String& text, int scale);
// The output value's x: centred in unscaled pixels over the fader's text well, then scaled.
int outputTextX(const juce::String& text, int scale);

// How far the status text is shifted left at time tMs: it rests at its start,
// slides until its end is in view, rests, slides back. 0 when it fits in
// `available` pixels.
int statusScrollOffset(int textWidthPx, int available, int scale, double tMs);

}  // namespace talmera::ui::face
