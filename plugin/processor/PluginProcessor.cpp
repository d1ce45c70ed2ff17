/*
 * Sets up the processor: matching mono or stereo buses, the parameter tree, the conversion
 * engine's thread and a 50 ms timer, plus fixed answers to the host. The timer drives the
 * message-thread work in order: closing a finished capture take into a region, freeing retired
 * snapshots, then handing settled parameters to the engine. A conversion parameter change only
 * stamps a time and a dirty flag. The engine's region-done callback triggers the async updater,
 * which republishes the playback snapshot. getUiState reports capture state first and falls back
 * to the regions' state.
 */
#include "PluginProcessor.h"

#include "Parameters.h"
#include "UiState.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace {
constexpr int kTimerIntervalMs = 50;
// Only these four parameters are listened to and fed to the engine; dry/wet, output gain and
// bypass are read by the audio thread and never mark regions stale.
constexpr const char* kConversionParameters[] = {talmera::params::kPitch, talmera::params::kFormant,
                                                 talmera::params::kIndex, talmera::params::kProtect};
}  // namespace

TalmeraAudioProcessor::TalmeraAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "PARAMS", talmera::params::createLayout()),
      engine(&regions),
      dryWetValue(apvts.getRawParameterValue(talmera::params::kDryWet)),
      outGainValue(apvts.getRawParameterValue(talmera::params::kOutGain)),
      bypassValue(apvts.getRawParameterValue(talmera::params::kBypass)) {
    for (const char* id : kConversionParameters) apvts.addParameterListener(id, this);
    engine.onRegionDone = [this] { triggerAsyncUpdate(); };
    // The engine gets the current settings before its thread starts and before the timer can hand
    // anything over.
    engine.setParams(currentParams());
    engine.startThread(juce::Thread::Priority::normal);
    startTimer(kTimerIntervalMs);
}

TalmeraAudioProcessor::~TalmeraAudioProcessor() {
    // Stopped first, so no take closing or parameter hand-over runs while the engine is torn down.
    stopTimer();
    // Emptied before the pending update is cancelled, so that no conversion
    // ending now can trigger a new one afterwards.
    engine.clearRegionDone();
    cancelPendingUpdate();
    engine.stopAndWait();
    for (const char* id : kConversionParameters) apvts.removeParameterListener(id, this);
}

const juce::String TalmeraAudioProcessor::getName() const { return QUENDA_PRODUCT_NAME; }
void TalmeraAudioProcessor::releaseResources() {}
double TalmeraAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TalmeraAudioProcessor::acceptsMidi() const { return false; }
bool TalmeraAudioProcessor::producesMidi() const { return false; }
bool TalmeraAudioProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* TalmeraAudioProcessor::createEditor() {
    return new TalmeraAudioProcessorEditor(*this);
}
bool TalmeraAudioProcessor::hasEditor() const { return true; }
int TalmeraAudioProcessor::getNumPrograms() { return 1; }
int TalmeraAudioProcessor::getCurrentProgram() { return 0; }
void TalmeraAudioProcessor::setCurrentProgram(int) {}
const juce::String TalmeraAudioProcessor::getProgramName(int) { return "Default"; }
void TalmeraAudioProcessor::changeProgramName(int, const juce::String&) {}

bool TalmeraAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    // Input must equal output: stereo in with mono out is rejected, as is any layout other than
    // mono or stereo.
    return input == output && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

void TalmeraAudioProcessor::timerCallback() {
    finishCapture();
    releaseRetiredSnapshots();
    handOverSettledParams();
}

void TalmeraAudioProcessor::finishCapture() {
    const auto take = capture.finishTake();
    if (!take) return;
    // The region is added before the snapshot rebuild and the notify, so both see it.
    regions.add(take->start, take->length, take->sampleRate, take->file);
    rebuildPlaybackSnapshot();
    engine.notify();
}

// Runs on the message thread after the engine's region-done callback, republishing so newly
// converted audio reaches the audio thread.
void TalmeraAudioProcessor::handleAsyncUpdate() { rebuildPlaybackSnapshot(); }

void TalmeraAudioProcessor::parameterChanged(const juce::String&, float) {
    // Only stamps the time and the flag, on whatever thread the change arrives; the timer hands
    // over once 200 ms pass with no further change.
    lastParamChangeMs.store(millisecondClock());
    paramsDirty.store(true);
}

talmera::ConversionEngine::Params TalmeraAudioProcessor::currentParams() const {
    const auto raw = [this](const char* id) { return apvts.getRawParameterValue(id)->load(); };
    talmera::ConversionEngine::Params params;
    // lround turns a raw value such as 2.9999 into 3 rather than truncating it to 2.
    params.pitch = static_cast<int>(std::lround(raw(talmera::params::kPitch)));
    params.formant = raw(talmera::params::kFormant);
    params.index = raw(talmera::params::kIndex);
    params.protect = raw(talmera::params::kProtect);
    return params;
}

juce::File TalmeraAudioProcessor::getSessionDir() const {
    // Returns a copy made under the lock, since state may be restored off the message thread.
    const std::lock_guard lock(sessionDirLock);
    return sessionDir;
}

void TalmeraAudioProcessor::setSessionDir(const juce::File& folder) {
    const std::lock_guard lock(sessionDirLock);
    sessionDir = folder;
}

int TalmeraAudioProcessor::getUiState() const {
    // Recording and Finishing both show as capturing; only an idle capture falls back to the
    // regions' state.
    switch (capture.state.load()) {
        case talmera::CaptureEngine::Armed: return talmera::UiState::Armed;
        case talmera::CaptureEngine::Recording:
        case talmera::CaptureEngine::Finishing: return talmera::UiState::Capturing;
        default: return talmera::regionsUiState(regions.getAll());
    }
}

// The plug-in framework's wrappers create each instance through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TalmeraAudioProcessor(); }
