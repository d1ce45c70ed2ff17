// The editor's face: background, knob dots, model name, capture caption and
// its lower line, bypass caption, knob values, output meter and value, and the
// status line, all read from the processor at paint time.
#include "editor/D808.h"
#include "editor/FaceText.h"
#include "editor/PixelFont.h"
#include "editor/PluginEditor.h"
#include "editor/Skin.h"
#include "editor/SkinImages.h"
#include "processor/PluginProcessor.h"
#include "processor/UiState.h"

#include <algorithm>
#include <cmath>

namespace face = talmera::ui::face;
namespace geo = talmera::skin::geo;
namespace skin = talmera::skin;
using talmera::ui::pixelfont::draw;

namespace {

// Same order as the knobs and geo::knobX, so index i ties a parameter to its dot and its value
// text.
constexpr std::array<const char*, 5> kKnobIds{"pitch", "formant", "index", "protect", "drywet"};

// The parameter's plain value in its own units (semitones, percent, decibels), read from its
// atomic raw value.
float plainValue(const TalmeraAudioProcessor& processor, const char* id) {
    return processor.apvts.getRawParameterValue(id)->load();
}

// The 0 to 1 position, used where drawing follows the control's travel rather than its units.
float normalisedValue(const TalmeraAudioProcessor& processor, const char* id) {
    return processor.apvts.getParameter(id)->getValue();
}

}  // namespace

void TalmeraAudioProcessorEditor::paint(juce::Graphics& g) {
    // Low quality stops images that are drawn scaled from being smoothed, which would blur the
    // pixel art.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // The background goes first because every later step paints over it. Each step reads live
    // processor state on every paint.
    g.drawImageAt(skin::baseImage(scale), 0, 0);
    paintKnobs(g);
    paintModelName(g);
    paintCapture(g);
    paintOutput(g);
    paintStatus(g);
}

void TalmeraAudioProcessorEditor::paintKnobs(juce::Graphics& g) {
    const int s = scale;
    const auto dot = skin::knobDot(s);
    // w and h come from the unscaled dot, so subtracting half of s*w and s*h centres the scaled
    // copy on the computed point.
    const int w = skin::knobDot().getWidth(), h = skin::knobDot().getHeight();
    for (size_t i = 0; i < kKnobIds.size(); ++i) {
        const float v = normalisedValue(processorRef, kKnobIds[i]);
        // Maps 0 to 1 onto -135 to +135 degrees, in radians. For v = 0.5, a = 0, which places the
        // dot 10 pixels straight above the knob centre, at y 221.
        const float a = (v * 270.0f - 135.0f) * 0.017453292f;
        const auto cx = static_cast<int>(std::lroundf((static_cast<float>(geo::knobX[i]) + 10.0f * std::sin(a)) *
                                                      static_cast<float>(s)));
        const auto cy = static_cast<int>(std::lroundf((231.0f - 10.0f * std::cos(a)) * static_cast<float>(s)));
        g.drawImageAt(dot, cx - (s * w) / 2, cy - (s * h) / 2);
    }

    const std::array<juce::String, 5> values{
        face::pitchText(plainValue(processorRef, "pitch")),
        face::twoDecimalsText(plainValue(processorRef, "formant")),
        face::twoDecimalsText(plainValue(processorRef, "index")),
        face::twoDecimalsText(plainValue(processorRef, "protect")),
        face::dryWetText(plainValue(processorRef, "drywet")),
    };
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        const auto& text = values[static_cast<size_t>(i)];
        // Each value is centred on x 162 + 68i, the knobs' step. Its 7-pixel-high glyphs sit
        // centred in an 11-pixel band that starts at y 260.
        draw(g, face::centredStart(s * (162 + 68 * i), text, s), 260 * s + (11 * s) / 2 - (7 * s) / 2, s,
             skin::peri, text);
    }
}

void TalmeraAudioProcessorEditor::paintModelName(juce::Graphics& g) {
    const int s = scale;
    const auto model = processorRef.engine.getModelFile();
    // An unset path, or a file that no longer exists, shows the prompt instead of a stale name.
    const juce::String text = model.getFullPathName().isNotEmpty() && model.existsAsFile()
                                  ? model.getFileNameWithoutExtension().toUpperCase()
                                  : juce::String("SELECT MODEL");
    const auto lcd = scaled(geo::lcd);
    draw(g, face::centredStart(lcd.getX() + lcd.getWidth() / 2, text, s), lcd.getY() + lcd.getHeight() / 2 - (7 * s) / 2,
         s, skin::peri, text);
}

void TalmeraAudioProcessorEditor::paintCapture(juce::Graphics& g) {
    const int s = scale;
    // Read once here so the caption and its colour agree. The lower line below calls getUiState
    // again.
    const int uiState = processorRef.getUiState();
    talmera::d808::drawCentred(g, face::captureCaption(uiState), geo::capture, 220, s,
                               uiState == talmera::Capturing ? skin::recordRed : skin::capInk, skin::capShadow);

    face::LowerLineInputs in;
    in.capturedSamples = processorRef.capture.capturedLength.load();
    in.captureRate = processorRef.capture.sampleRate.load();
    // The count and the progress both come from this one returned list.
    const auto regions = talmera::ui::copyRegions(processorRef.regions);
    in.regionCount = static_cast<int>(regions.size());
    for (const auto& region : regions)
        if (region.status == talmera::Region::Converting) in.largestProgress = std::max(in.largestProgress, region.progress);
    talmera::d808::drawCentred(g, face::lowerLine(processorRef.getUiState(), in), geo::capture, 239, s, skin::capInk,
                               skin::capShadow);

    talmera::d808::drawCentred(g, "BYPASS", geo::bypass, 290, s,
                               bypassButton.getToggleState() ? skin::peri : skin::btnInk, skin::btnShadow);
}

void TalmeraAudioProcessorEditor::paintOutput(juce::Graphics& g) {
    const int s = scale;
    g.setColour(skin::peri);
    // Follows the gain's normalised position, not its decibels. A position of 0.5 lights
    // lround(8.5) = 9 bars, each 4 pixels above the last, starting at y 284.
    const int bars = face::meterBars(normalisedValue(processorRef, "outgain"));
    for (int i = 0; i < bars; ++i) g.fillRect(485 * s, (284 - 4 * i) * s, 26 * s, 2 * s);

    const auto text = face::outputText(plainValue(processorRef, "outgain"));
    draw(g, face::outputTextX(text, s), 292 * s, s, skin::peri, text);
}

void TalmeraAudioProcessorEditor::paintStatus(juce::Graphics& g) {
    const int s = scale;
    const int uiState = processorRef.getUiState();
    bool anyFailed = false;
    int regionCount = 0;
    // Region data is gathered only when idle or ready. In other states the count is 0 and no
    // failure is passed.
    if (uiState == talmera::Idle || uiState == talmera::Ready) {
        const auto regions = talmera::ui::copyRegions(processorRef.regions);
        regionCount = static_cast<int>(regions.size());
        anyFailed = std::any_of(regions.begin(), regions.end(),
                                [](const auto& region) { return region.status == talmera::Region::Failed; });
    }
    const auto text = face::statusText(uiState, regionCount, anyFailed, processorRef.engine.getEngineInfo());

    const auto well = scaled(geo::status);
    const int top = well.getY() + well.getHeight() / 2 - (7 * s) / 2;
    const int width = face::textWidth(text, s);
    // Leaves 4 unscaled pixels of margin on each side of the well.
    const int available = s * (geo::status.getWidth() - 8);
    if (width <= available) {
        draw(g, face::centredStart(well.getX() + well.getWidth() / 2, text, s), top, s, skin::peri, text);
        return;
    }
    // Text too wide for the well scrolls with the clock, driven by the repaint timer. The clip
    // holds it inside the margins, and the saved state restores the clip afterwards.
    const int offset = face::statusScrollOffset(width, available, s, clockMs());
    const juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(well.getX() + 4 * s, well.getY(), std::max(available, 0), std::max(well.getHeight(), 0));
    draw(g, well.getX() + 4 * s - offset, top, s, skin::peri, text);
}
