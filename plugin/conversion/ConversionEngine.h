#pragma once
// The background conversion of one plug-in instance: the settings and the
// voice model that the processor hands over, the generation counter it raises
// on every hand-over, the done callback, the status line, and the thread
// "Talmera Conversion" that converts the captured regions.
//
// Threads and shared state:
//   params, modelFile       paramsLock  (message thread, editor, conversion thread)
//   engineInfo              infoLock    (conversion thread, editor paint)
//   onRegionDone            regionDoneLock, held around each call and around
//                           emptying it, so that the processor can empty it
//                           while this thread may be calling it
//   paramsGeneration        atomic      (raised by the processor, read here)
// The locks are never nested; the callback runs with no other lock held.

#include "EngineClient.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace talmera {

class FeatureCache;
class Pipeline;
class RegionStore;

class ConversionEngine : public juce::Thread {
public:
    struct Params {
        int pitch = 0;         // transpose in whole semitones
        float formant = 0.0f;  // -1...1; used only by the placeholder effect
        float index = 0.75f;   // index blend amount, 0...1
        float protect = 0.33f; // protection of unvoiced frames, 0...0.5
    };

    // Creates the thread without starting it; the processor starts it once it
    // has installed `onRegionDone` and the first settings.
    explicit ConversionEngine(RegionStore* store);
    // Stops the thread (see stopAndWait); then the engine program stops with
    // the client.
    ~ConversionEngine() override;
    ConversionEngine(const ConversionEngine&) = delete;
    ConversionEngine& operator=(const ConversionEngine&) = delete;

    void run() override;

    void setParams(const Params& newParams);
    Params getParams() const;

    juce::File getModelFile() const;
    // Stores a different file and wakes the thread; the file already selected
    // changes nothing and wakes nothing.
    void setModelFile(const juce::File& file);

    juce::String getEngineInfo() const;
    void setEngineInfo(const juce::String& text);

    // Calls `onRegionDone`, if any, under regionDoneLock (conversion thread);
    // false when it was empty.
    bool signalRegionDone();
    // Empties `onRegionDone`; waits for a call under way to end first.
    void clearRegionDone();

    // Tells the thread to exit, wakes it, abandons the engine program's job
    // and waits for the thread to end, however long that takes: a thread
    // that is killed would leave the engine's pipes and the store's mutex in
    // an unknown state. Safe to call more than once.
    void stopAndWait();

    // Threads for every engine job and in-process pipeline, from the number
    // of logical processors.
    static int conversionThreads(int logicalCpus);
    // The engine program's file exists (tested anew before every use).
    static bool enginePresent();
    // 1 to ask the engine for acceleration, 0 once it was given up.
    int accelFlag() const;

    std::function<void()> onRegionDone;
    juce::CriticalSection regionDoneLock;
    std::atomic<int> paramsGeneration{0};

private:
    RegionStore* regionStore;

    mutable juce::CriticalSection paramsLock;
    Params params;
    juce::File modelFile;

    std::atomic<int> outputCounter{0};  // running number of converted takes

    // The in-process pipeline and what it was built from.
    std::unique_ptr<Pipeline> pipeline;
    juce::File pipelineVoice, pipelineContent, pipelinePitch, pipelineBank;
    juce::File warmedModel;  // the model the last warm-up started on
    std::shared_ptr<FeatureCache> featureCache;
    juce::String pipelineVariants;

    EngineClient client;
    bool lastProviderWasCpu = false;  // the last engine conversion ran on the CPU
    bool forceCpu = false;            // acceleration given up for this instance; never cleared

    mutable juce::CriticalSection infoLock;
    juce::String engineInfo{"NO MODEL"};
};

}  // namespace talmera
