// The conversion thread's loop: the waiting regions in timeline order, and
// when none waits, the warm-up of a newly selected model.

#include "ConversionEngine.h"

#include "AudioFiles.h"
#include "ModelSet.h"
#include "PluginLog.h"
#include "StatusText.h"
#include "pipeline/Pipeline.h"
#include "regions/RegionStore.h"

namespace talmera {
namespace {

constexpr int kIdleWaitMs = 400;
constexpr double kWarmUpRate = 48000.0;

bool waiting(const Region& region) {
    const int status = region.status.load();
    return status == Region::Pending || status == Region::Stale;
}

}  // namespace

void ConversionEngine::run() {
    while (!threadShouldExit()) {
        if (const auto region = nextWaitingRegion()) {
            processRegion(region);
            continue;
        }
        int retry = warmUpRetry;
        if (warmUpWrite.compare_exchange_strong(retry, warmUpWritten)) warmedModel = juce::File();
        const juce::File model = getModelFile();
        if (model != juce::File() && model != warmedModel && model.existsAsFile()) {
            warmUpModel(model);
            continue;  // a region that arrived meanwhile goes first
        }
        wait(kIdleWaitMs);
    }
}

std::shared_ptr<Region> ConversionEngine::nextWaitingRegion() const {
    const juce::ScopedLock lock(regionStore->mutex);
    for (const auto& region : regionStore->regions)
        if (waiting(*region)) return region;
    return nullptr;
}

bool ConversionEngine::regionWaiting() const { return nextWaitingRegion() != nullptr; }

int ConversionEngine::threadCount() { return conversionThreads(juce::SystemStats::getNumCpus()); }

void ConversionEngine::warmUpModel(const juce::File& model) {
    warmedModel = model;  // warmed at most once in a row, also when this attempt fails
    setEngineInfo("PREPPING VOICE MODEL...");
    ModelSet models;
    if (!resolveModels(model, nullptr, models.voice, models.content, models.pitch, models.bank, models.variants) ||
        threadShouldExit())
        return;
    const bool ready = enginePresent() ? warmUpEngine(model, models) : ensurePipeline(model, nullptr) != nullptr;
    if (ready && !threadShouldExit() && getModelFile() == model) setEngineInfo("VOICE MODEL READY");
}

bool ConversionEngine::warmUpEngine(const juce::File& model, const ModelSet& models) {
    const juce::File input = warmUpFiles.input();
    const juce::File output = warmUpFiles.output();
    if (input == juce::File() || !io::writeWav(input, WarmUpFiles::noise(), kWarmUpRate)) {
        if (input != juce::File()) input.deleteFile();
        quendaLog("warm-up file not writable: " +
                  (input != juce::File() ? input.getFullPathName() : juce::String("no private temporary folder")));
        setEngineInfo("CANNOT WRITE WARM-UP FILE");
        warmUpWrite = warmUpUnwritable;  // the next model selection tries again
        return false;
    }
    const Params settings = getParams();
    // Gives way to a waiting region, another model or the thread's end.
    const EngineClient::Cancel cancel = [this, &model] {
        return threadShouldExit() || getModelFile() != model || regionWaiting();
    };
    const EngineClient::Result result =
        client.convert(input, output, models.content, models.voice, models.pitch, models.bank, models.variants, 0,
                       settings.index, settings.protect, accelFlag(), threadCount(), {}, cancel);
    input.deleteFile();
    output.deleteFile();
    recordDeath(result, models.files());
    // An engine that never took the job cannot be used: warm the pipeline
    // that the regions will then be converted with here.
    if (result.crashed && !result.taken) return ensurePipeline(model, nullptr) != nullptr;
    if (!result.ok && !result.cancelled && result.error.isNotEmpty() && !threadShouldExit())
        setEngineInfo(status::convertFailed(result.error));
    return result.ok;
}

}  // namespace talmera
