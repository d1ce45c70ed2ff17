#pragma once
// The plug-in's audio processor: one per plug-in instance. It declares the
// buses and the seven parameters, owns the region store and the conversion
// engine, mixes converted regions into the host's signal and saves and
// restores its state.
//
// Threads and shared state:
//   regions                    the store's mutex (message and conversion threads)
//   capture                    its own atomics (audio thread, message thread, editor)
//   snapshot                   snapshotLock; the audio thread tries it once per block
//   audioSnapshot, lastGain    audio thread (and prepareToPlay, never at the same time)
//   retiredSnapshots           retiredLock (whichever thread publishes, and the timer)
//   sessionDir                 sessionDirLock (some hosts restore state off the message thread)
//   hostSampleRate, hostPosition, paramsDirty, lastParamChangeMs   atomics
//   millisecondClock           set once before use, then only read

#include "CaptureEngine.h"
#include "ParameterQuietTime.h"
#include "PlaybackSnapshot.h"
#include "conversion/ConversionEngine.h"
#include "regions/RegionStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TalmeraAudioProcessor : public juce::AudioProcessor,
                              public juce::Timer,
                              public juce::AsyncUpdater,
                              public juce::AudioProcessorValueTreeState::Listener {
public:
    TalmeraAudioProcessor();
    ~TalmeraAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& name) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // Builds a snapshot of the playable regions and publishes it for the
    // audio thread. Message thread (or the host's preparing/restoring thread).
    void rebuildPlaybackSnapshot();
    // The UI state code (talmera::UiState). Message thread.
    int getUiState() const;
    // The conversion settings from the current parameter values.
    talmera::ConversionEngine::Params currentParams() const;
    // Selects a voice model (the editor's model menu and file chooser) and
    // hands it over at once with the current settings, also when it is the
    // model already selected. Message thread.
    void setModelFile(const juce::File& file);

    juce::File getSessionDir() const;
    void setSessionDir(const juce::File& folder);

    juce::AudioProcessorValueTreeState apvts;
    talmera::RegionStore regions;
    talmera::CaptureEngine capture;
    talmera::ConversionEngine engine;
    juce::SpinLock snapshotLock;
    std::shared_ptr<const talmera::PlaybackSnapshot> snapshot;
    std::atomic<double> hostSampleRate{48000.0};
    std::atomic<std::int64_t> hostPosition{-1};
    std::atomic<bool> paramsDirty{false};
    std::atomic<std::uint32_t> lastParamChangeMs{0};
    // Where parameterChanged and the timer read the time; set before use.
    talmera::MillisecondClock millisecondClock = &juce::Time::getMillisecondCounter;

private:
    // Closes a take the audio thread has ended; one with samples becomes a
    // region, joins the playback snapshot and wakes the conversion thread.
    void finishCapture();
    // The timer's parameter step: hands over settings that have been still
    // for the quiet time.
    void handOverSettledParams();
    // Settings to the engine, a new generation, converted and failed regions
    // stale, the conversion thread woken.
    void handOverParams();
    // A parameter change waits out its quiet time and will convert again.
    bool settingsChangeWaiting() const;
    // Swaps in `next` under snapshotLock; the replaced snapshot is retired, so
    // that whichever of this thread and the audio thread lets go of it last,
    // it is never freed on the audio thread.
    void publishSnapshot(std::shared_ptr<const talmera::PlaybackSnapshot> next);
    // Frees the retired snapshots that nobody else holds any more.
    void releaseRetiredSnapshots();
    // The snapshot for this block: the current one, or the previous block's
    // when the lock is busy. Audio thread.
    const talmera::PlaybackSnapshot* acquireSnapshot();

    // The raw values the audio thread reads, looked up once (a look-up by
    // name allocates).
    const std::atomic<float>* dryWetValue;
    const std::atomic<float>* outGainValue;
    const std::atomic<float>* bypassValue;

    mutable std::mutex sessionDirLock;
    juce::File sessionDir;
    float lastGain = 1.0f;  // linear output gain reached at the end of the previous block
    std::shared_ptr<const talmera::PlaybackSnapshot> audioSnapshot;
    std::mutex retiredLock;
    std::vector<std::shared_ptr<const talmera::PlaybackSnapshot>> retiredSnapshots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TalmeraAudioProcessor)
};
