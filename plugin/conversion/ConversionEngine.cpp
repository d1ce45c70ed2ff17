/*
 * Guards the engine's shared state and stops its thread. Settings, model file, status line and
 * done callback each sit behind their own lock. Stopping raises the exit flag, wakes the thread,
 * cuts short an engine job and an in-process pipeline, then waits with no time limit. Static
 * helpers size thread counts and test for the engine program and an accelerated provider.
 */
#include "ConversionEngine.h"

#include "conversion/PluginLog.h"

#include "pipeline/FeatureCache.h"
#include "pipeline/Pipeline.h"

#include <unistd.h>

#include <algorithm>

namespace talmera {

namespace {
constexpr int kSlowStopMs = 4000;  // a stop that takes longer is worth a log line
}

ConversionEngine::ConversionEngine(RegionStore* store)
    : juce::Thread("Talmera Conversion"), regionStore(store), featureCache(std::make_shared<FeatureCache>()) {}

ConversionEngine::~ConversionEngine() { stopAndWait(); }

void ConversionEngine::stopAndWait() {
    signalThreadShouldExit();
    // Wakes the run loop from its idle wait, so it sees the exit flag at once rather than after up
    // to 400 ms.
    notify();
    client.abandon();
    {
        const std::lock_guard<std::mutex> guard(pipelineGuard);
        // Under the guard, so the pipeline cannot be replaced or freed while this thread aborts
        // it.
        if (pipeline) pipeline->abort();
    }
    // The bounded wait only decides whether to log; after it the thread is awaited without limit.
    if (!waitForThreadToExit(kSlowStopMs)) {
        quendaLog("conversion thread still busy after 4 s; waiting for it to end");
        waitForThreadToExit(-1);
    }
}

void ConversionEngine::setParams(const Params& newParams) {
    const juce::ScopedLock lock(paramsLock);
    params = newParams;
}

ConversionEngine::Params ConversionEngine::getParams() const {
    const juce::ScopedLock lock(paramsLock);
    return params;
}

juce::File ConversionEngine::getModelFile() const {
    const juce::ScopedLock lock(paramsLock);
    return modelFile;
}

void ConversionEngine::setModelFile(const juce::File& file) {
    // Any selection, the same model included, tries a warm-up again that
    // could not write its files.
    int unwritable = warmUpUnwritable;
    // Succeeds only when the last warm-up was marked unwritable. It turns that mark into a retry,
    // which run() consumes by forgetting the warmed model.
    const bool retry = warmUpWrite.compare_exchange_strong(unwritable, warmUpRetry);
    {
        const juce::ScopedLock lock(paramsLock);
        if (file == modelFile && !retry) return;
        modelFile = file;
    }
    notify();
}

juce::String ConversionEngine::getEngineInfo() const {
    const juce::ScopedLock lock(infoLock);
    return engineInfo;
}

void ConversionEngine::setEngineInfo(const juce::String& text) {
    const juce::ScopedLock lock(infoLock);
    engineInfo = text;
}

bool ConversionEngine::signalRegionDone() {
    const juce::ScopedLock lock(regionDoneLock);
    if (!onRegionDone) return false;
    onRegionDone();
    return true;
}

void ConversionEngine::clearRegionDone() {
    const juce::ScopedLock lock(regionDoneLock);
    onRegionDone = nullptr;
}

// Two below four processors; otherwise half of them, capped at eight. For example, 6 gives 3, 16
// gives 8 and 32 gives 8.
int ConversionEngine::conversionThreads(int logicalCpus) {
    if (logicalCpus < 4) return 2;
    return std::min(logicalCpus / 2, 8);
}

bool ConversionEngine::enginePresent() {
    const juce::File program = EngineClient::findDaemon();
    return program.existsAsFile() && ::access(program.getFullPathName().toRawUTF8(), X_OK) == 0;
}

bool ConversionEngine::acceleratedProviderAvailable() {
#if JUCE_MAC
    return true;
#else
    return false;
#endif
}

// Parsed as (forceCpu || lastProviderWasCpu) ? 0 : 1, so either flag alone turns acceleration off.
int ConversionEngine::accelFlag() const { return forceCpu || lastProviderWasCpu ? 0 : 1; }

}  // namespace talmera
