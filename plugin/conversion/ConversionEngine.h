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
#include "EngineDeaths.h"
#include "WarmUpFiles.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace talmera {

class FeatureCache;
class Pipeline;
class RegionStore;
struct Region;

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
    // changes nothing and wakes nothing, unless its warm-up could not write
    // its files: then it is warmed again.
    void setModelFile(const juce::File& file);

    juce::String getEngineInfo() const;
    void setEngineInfo(const juce::String& text);

    // Calls `onRegionDone`, if any, under regionDoneLock (conversion thread);
    // false when it was empty.
    bool signalRegionDone();
    // Empties `onRegionDone`; waits for a call under way to end first.
    void clearRegionDone();

    // Tells the thread to exit, wakes it, abandons the engine program's job,
    // aborts an in-process conversion and waits for the thread to end. An
    // abandoned job counts as a stop, never as a failure to redo here, and
    // every step of preparation looks at the stop request before it starts
    // anything long, so the wait is short; only a bake or pipeline build
    // already under way in process (no engine program) runs to its end. The
    // thread is never killed: that would leave the engine's pipes and the
    // store's mutex in an unknown state. Safe to call more than once.
    void stopAndWait();

    // Threads for every engine job and in-process pipeline, from the number
    // of logical processors.
    static int conversionThreads(int logicalCpus);
    // The engine program's file exists and may be executed (tested anew
    // before every use).
    static bool enginePresent();
    // 1 to ask the engine for acceleration, 0 once it was given up or where
    // the platform has no accelerated provider.
    int accelFlag() const;
    // Test seam: behave as on a platform with an accelerated provider, so the
    // rules for giving acceleration up can be seen where none exists.
    void assumeAcceleratedProviderForTesting() { lastProviderWasCpu = false; }

    // Model preparation: conversion thread only (the tests call these from
    // the thread that owns the engine while its thread is not running).

    // The files one conversion needs for `model`: the synthesizer, content
    // encoder, pitch model (may be empty), index bank (may be empty) and the
    // variants text. False, with the status line saying why, when the model
    // cannot be used; then only `shortBakes` may have been written.
    bool resolveModels(const juce::File& model, const std::shared_ptr<Region>& region, juce::File& onnx,
                       juce::File& contentvec, juce::File& rmvpe, juce::File& bank, juce::String& shortBakes);
    // The variants text of a converted checkpoint; bakes the fixed-length
    // (or, on the CPU, dynamic-shape) variant the region's length calls for.
    juce::String ensureShortBakes(const juce::File& checkpoint, const juce::File& converted,
                                  const std::shared_ptr<Region>& region);
    // The checkpoint converted to ONNX, and its faiss index to an index bank,
    // once per path, size and modification time; the empty file when no
    // model could be made (the status line says why).
    juce::File ensureConverted(const juce::File& checkpoint, const std::shared_ptr<Region>& region);
    // The fixed-length variant a region's length calls for: 300, 600, or 0
    // for none. No region (the warm-up) asks for 300.
    static int lengthBucket(const Region* region);

    // Region conversion: conversion thread only (the tests call these like
    // the preparation steps above).

    // Converts one region through the engine program, in process, or with the
    // placeholder effect, and writes the converted take beside the capture.
    void processRegion(const std::shared_ptr<Region>& region);
    // Prepares a newly selected model ahead of time.
    void warmUpModel(const juce::File& model);
    // The in-process pipeline for the model's files, built or reused; null
    // when the model cannot be used or the build failed (status line says why).
    Pipeline* ensurePipeline(const juce::File& model, const std::shared_ptr<Region>& region);
    // The file whose presence says an accelerated in-process build never
    // returned: later builds run on the CPU.
    static juce::File accelMarker();

    std::function<void()> onRegionDone;
    juce::CriticalSection regionDoneLock;
    std::atomic<int> paramsGeneration{0};
    // Test seam: called on the conversion thread right after a finished
    // region's generation was read for the last time.
    std::function<void()> afterFinalGenerationRead;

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
    // Held to replace `pipeline` and to abort it from another thread.
    std::mutex pipelineGuard;
    WarmUpFiles warmUpFiles;  // the warm-up's private folder, removed with the engine

    EngineClient client;
    // The last engine conversion ran on the CPU; without an accelerated
    // provider the instance starts as if the CPU had been reported, so no
    // fixed-length variant is baked that only acceleration would use.
    bool lastProviderWasCpu = !acceleratedProviderAvailable();
    bool forceCpu = false;            // acceleration given up for this instance; never cleared

    // A warm-up that could not write its noise file waits for the next model
    // selection (message thread) to be tried again (conversion thread).
    enum WarmUpWrite { warmUpWritten, warmUpUnwritable, warmUpRetry };
    std::atomic<int> warmUpWrite{warmUpWritten};

    mutable juce::CriticalSection infoLock;
    juce::String engineInfo{"NO MODEL"};

    // Checkpoint keys whose index was refused (natively and by the converter,
    // or with no converter installed) or killed the engine: not read again.
    juce::StringArray failedIndexRuns;
    // Files the engine died on: never read here.
    EngineDeaths engineDeaths;

    static bool acceleratedProviderAvailable();

    // Steps of checkpoint conversion and model resolution. A step ends done,
    // failed (the next way may be tried), crashed (the engine died on the
    // file or ran out of memory on it: it is not read in the host either) or
    // stopped (the thread must end).
    enum class Step { done, failed, crashed, stopped };
    // Records the job's files when the engine died on the job or answered it
    // with out of memory; true then.
    bool recordDeath(const EngineClient::Result& result, const juce::Array<juce::File>& jobFiles);
    // What a BAKE or BANK job on `jobFile` came to; an engine that died is
    // stopped, and the file recorded. One that never took the job fails it,
    // as an absent one would.
    Step stepOf(const EngineClient::Result& result, const juce::File& jobFile);
    // The same bake here; the failure's text, empty on success.
    static juce::String bakeInProcess(const juce::File& checkpoint, const juce::File& skeleton, const juce::File& output);
    Step bakeCheckpoint(const juce::File& checkpoint, const juce::File& skeleton, const juce::File& converted,
                        const std::shared_ptr<Region>& region);
    Step extractIndex(const juce::File& index, const juce::File& bank);
    juce::File runConverterFallback(const juce::File& checkpoint, const juce::File& converted, bool needModel,
                                    const std::shared_ptr<Region>& region);
    bool bakeVariant(const juce::File& checkpoint, const juce::File& skeleton, const juce::File& output,
                     const juce::String& label);
    bool fetchAuxiliaryModels(const juce::File& dir, juce::File& contentvec);

    // Steps of the region loop and of one region's conversion.
    struct ModelSet;
    // InProcess: the engine program never took the job (it would not start
    // or was gone), so the take is converted here, as without one.
    enum class Outcome { Write, Placeholder, Cancelled, Finished, InProcess };
    std::shared_ptr<Region> nextWaitingRegion() const;
    bool regionWaiting() const;
    bool warmUpEngine(const juce::File& model, const ModelSet& models);
    // True, with the status line saying why, when the engine died on a file
    // of `models`: they are not converted here.
    bool refuseInProcess(const ModelSet& models);
    Outcome convertWithEngine(Region& region, int gen, const ModelSet& models, const Params& settings,
                              juce::AudioBuffer<float>& output);
    Outcome convertInProcess(const juce::File& model, const std::shared_ptr<Region>& region, int gen,
                             const Params& settings, const juce::AudioBuffer<float>& take, double rate,
                             juce::AudioBuffer<float>& output);
    bool runPlaceholder(Region& region, const Params& settings, const juce::AudioBuffer<float>& take, double rate,
                        juce::AudioBuffer<float>& output);
    void endCancelled(Region& region, int gen, int oldStatus);
    void endConverted(Region& region, int gen);
    void endFailed(Region& region);
    void freePipeline();
    static int threadCount();
};

}  // namespace talmera
