// The audio callback and its preparation.
#include "Parameters.h"
#include "PluginProcessor.h"

void TalmeraAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock) {
    hostSampleRate.store(sampleRate);
    capture.prepare(sampleRate, samplesPerBlock);
    lastGain = talmera::params::gainFromDecibels(outGainValue->load());
    rebuildPlaybackSnapshot();
    // The host does not run a block now: hand the new snapshot straight over.
    const juce::SpinLock::ScopedLockType lock(snapshotLock);
    audioSnapshot = snapshot;
}

// Audio thread: no allocation, no lock beyond one try of snapshotLock.
void TalmeraAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear(channel, 0, n);

    std::int64_t pos = -1;
    bool playing = false;
    if (auto* host = getPlayHead()) {
        if (const auto position = host->getPosition()) {
            pos = position->getTimeInSamples().orFallback(-1);
            playing = position->getIsPlaying();
        }
    }
    hostPosition.store(pos);
    // Before the mix and the gain: a take records the input as it arrived.
    capture.captureBlock(buffer, pos, playing);

    const bool bypassed = bypassValue->load() > 0.5f;
    const float wet = dryWetValue->load() * 0.01f;
    if (!bypassed && playing && pos >= 0 && wet > 0.0001f) {
        if (const auto* playback = acquireSnapshot()) talmera::mixPlayback(buffer, *playback, pos, wet);
    }

    const float target = talmera::params::gainFromDecibels(outGainValue->load());
    buffer.applyGainRamp(0, n, lastGain, target);
    lastGain = target;
}

const talmera::PlaybackSnapshot* TalmeraAudioProcessor::acquireSnapshot() {
    if (snapshotLock.tryEnter()) {
        // The snapshot replaced here is still held by the current pointer or
        // the retired list, so this assignment never frees it.
        audioSnapshot = snapshot;
        snapshotLock.exit();
    }
    return audioSnapshot.get();
}

void TalmeraAudioProcessor::rebuildPlaybackSnapshot() {
    publishSnapshot(talmera::buildPlaybackSnapshot(regions, hostSampleRate.load()));
}

void TalmeraAudioProcessor::publishSnapshot(std::shared_ptr<const talmera::PlaybackSnapshot> next) {
    {
        const juce::SpinLock::ScopedLockType lock(snapshotLock);
        std::swap(snapshot, next);
    }
    if (next == nullptr) return;
    {
        const std::lock_guard lock(retiredLock);
        retiredSnapshots.push_back(std::move(next));
    }
    releaseRetiredSnapshots();
}

void TalmeraAudioProcessor::releaseRetiredSnapshots() {
    const std::lock_guard lock(retiredLock);
    // Only the audio thread can hold another reference, and it can take no
    // new one to a retired snapshot: a count of one is final.
    std::erase_if(retiredSnapshots, [](const auto& retired) { return retired.use_count() == 1; });
}
