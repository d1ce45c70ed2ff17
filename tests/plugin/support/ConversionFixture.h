#pragma once
// What the conversion engine's tests share: a scratch home, a region store,
// takes written as capture files, model folders, waiting for a condition and
// recording the status lines the engine shows.

#include "ChildProcess.h"
#include "FloatWav.h"
#include "ScratchHome.h"
#include "conversion/AudioFiles.h"
#include "conversion/ConversionEngine.h"
#include "regions/RegionStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace talmera::test {

// Polls `done` every few milliseconds; false when it is still false after
// the time-out.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangGuard) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::vector<float> tone(double hz, double seconds, double rate, float level = 0.3f) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = level * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return x;
}

// A tiny generated model (content encoder, pitch model or synthesizer).
inline juce::File modelFixture(const std::string& name) {
    return juce::File(juce::String(fixtureFile("make_models.py", name).string()));
}

// A WAV file as the plug-in reads it (the plug-in's own files are not in the
// canonical 44-byte layout); an empty result when it cannot be read.
inline FloatWav readAudio(const juce::File& file) {
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    if (!io::loadMono(file, buffer, rate)) return {};
    const float* x = buffer.getReadPointer(0);
    return {static_cast<std::uint32_t>(rate), std::vector<float>(x, x + buffer.getNumSamples())};
}

// A half-second 220 Hz take at 48 kHz captured into `folder`, as its region.
inline std::shared_ptr<Region> captureTone(RegionStore& store, const juce::File& folder) {
    const juce::File take = folder.getChildFile("capture_1.wav");
    const auto samples = tone(220.0, 0.5, 48000.0);
    juce::AudioBuffer<float> buffer(1, static_cast<int>(samples.size()));
    buffer.copyFrom(0, 0, samples.data(), buffer.getNumSamples());
    EXPECT_TRUE(io::writeWav(take, buffer, 48000.0));
    return store.add(0, buffer.getNumSamples(), 48000.0, take);
}

// Every distinct status line an engine shows, in order, sampled every
// millisecond on a thread of its own.
class StatusRecorder {
public:
    explicit StatusRecorder(const ConversionEngine& engine)
        : engine_(engine), thread_([this] {
              while (!stop_) {
                  record();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              record();
          }) {}
    ~StatusRecorder() { finish(); }

    // Stops sampling and gives every line seen.
    std::vector<juce::String> finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        const std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    bool saw(const juce::String& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::find(seen_.begin(), seen_.end(), text) != seen_.end();
    }

private:
    void record() {
        const juce::String now = engine_.getEngineInfo();
        const std::lock_guard<std::mutex> lock(mutex_);
        if (seen_.empty() || seen_.back() != now) seen_.push_back(now);
    }

    const ConversionEngine& engine_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<juce::String> seen_;
    std::thread thread_;
};

class ConversionFixture : public ::testing::Test {
protected:
    // A capture take "<name>" in the session folder, its header saying `rate`.
    juce::File writeTake(const juce::String& name, const std::vector<float>& samples, double rate) {
        const juce::File file = home.folder("session").getChildFile(name);
        writeFloatWav(file.getFullPathName().toStdString(), samples, static_cast<std::uint32_t>(rate));
        return file;
    }

    std::shared_ptr<Region> addRegion(std::int64_t start, const juce::File& take, double rate) {
        const FloatWav wav = readAudio(take);
        return store.add(start, static_cast<std::int64_t>(wav.samples.size()), rate, take);
    }

    // A folder holding `voice`, a content encoder and, when asked, a pitch
    // model and the voice's own index bank, copied from `sources` (which the
    // stand-in engine never reads, so any bytes will do there).
    juce::File modelFolder(const juce::String& voice, const juce::File& voiceSource, const juce::File& contentSource,
                           const juce::File& pitchSource = {}, const juce::File& bankSource = {}) {
        const juce::File dir = home.folder(("models-" + std::to_string(++folders_)).c_str());
        const juce::File model = dir.getChildFile(voice);
        EXPECT_TRUE(voiceSource.copyFileTo(model));
        EXPECT_TRUE(contentSource.copyFileTo(dir.getChildFile("contentvec_768.onnx")));
        if (pitchSource != juce::File()) {
            EXPECT_TRUE(pitchSource.copyFileTo(dir.getChildFile("rmvpe.onnx")));
        }
        if (bankSource != juce::File()) {
            EXPECT_TRUE(bankSource.copyFileTo(model.withFileExtension("bank")));
        }
        return model;
    }

    // Stand-in model files: small text files with the right names.
    juce::File standInModel(const juce::String& voice, bool pitch = true, bool bank = true) {
        const juce::File bytes = home.folder("bytes").getChildFile("model-bytes");
        bytes.replaceWithText("model bytes");
        return modelFolder(voice, bytes, bytes, pitch ? bytes : juce::File(), bank ? bytes : juce::File());
    }

    // Counts the done callbacks.
    void countDone(ConversionEngine& engine) { engine.onRegionDone = [this] { ++doneCalls; }; }

    ScratchHome home;
    RegionStore store;
    std::atomic<int> doneCalls{0};

private:
    int folders_ = 0;
};

}  // namespace talmera::test
