// The in-process pipeline, used when the engine program is absent or never
// takes a job: built once for a set of model files and kept while they stay
// the same. An accelerated build is guarded by a marker file, so that a build
// that never returned (the host died inside it) makes every later build run
// on the CPU.

#include "ConversionEngine.h"

#include "AppSupportFolder.h"
#include "ModelManager.h"
#include "ModelSet.h"
#include "PluginLog.h"
#include "StatusText.h"
#include "pipeline/Pipeline.h"

namespace talmera {
namespace {

std::string pathIfFile(const juce::File& file) {
    return files::existsAsFile(file) ? file.getFullPathName().toStdString() : std::string();
}

}  // namespace

juce::File ConversionEngine::accelMarker() {
    const juce::File folder = paths::userAppSupport("QUENDA");
    return folder == juce::File() ? juce::File() : folder.getChildFile("accel.probe");
}

Pipeline* ConversionEngine::ensurePipeline(const juce::File& model, const std::shared_ptr<Region>& region) {
    ModelSet models;
    if (!resolveModels(model, region, models.voice, models.content, models.pitch, models.bank, models.variants) ||
        refuseInProcess(models)) {
        freePipeline();
        return nullptr;
    }
    if (pipeline && models.voice == pipelineVoice && models.content == pipelineContent &&
        models.pitch == pipelinePitch && models.bank == pipelineBank && models.variants == pipelineVariants)
        return pipeline.get();
    freePipeline();
    if (threadShouldExit()) return nullptr;  // a build takes seconds: not when the thread must end

    const juce::File marker = accelMarker();
    if (files::existsAsFile(marker)) forceCpu = true;

    Pipeline::Params settings;
    settings.transpose = 0;
    settings.speakerId = 0;
    settings.windowSec = 10.0;
    settings.crossfadeSec = 1.0;
    settings.outputRate = 0.0;
    settings.zeroRnd = false;
    settings.threads = threadCount();
    settings.indexRate = 0.0f;
    settings.protect = 0.5f;
    settings.conditioned = true;
    settings.accel = forceCpu ? 0 : 1;
    if (!forceCpu && marker != juce::File()) {
        marker.getParentDirectory().createDirectory();
        marker.create();
    }

    std::unique_ptr<Pipeline> built;
    try {
        built = std::make_unique<Pipeline>(models.content.getFullPathName().toStdString(),
                                           models.voice.getFullPathName().toStdString(), pathIfFile(models.pitch),
                                           pathIfFile(models.bank), settings, models.variants.toStdString(),
                                           featureCache);
    } catch (const std::exception& e) {
        marker.deleteFile();
        quendaLog("in-process model load failed: " + juce::String::fromUTF8(e.what()));
        setEngineInfo("MODEL LOAD FAILED (PLACEHOLDER)");
        return nullptr;
    }
    {
        const std::lock_guard<std::mutex> guard(pipelineGuard);
        pipeline = std::move(built);
    }
    marker.deleteFile();
    pipelineVoice = models.voice;
    pipelineContent = models.content;
    pipelinePitch = models.pitch;
    pipelineBank = models.bank;
    pipelineVariants = models.variants;

    setEngineInfo(status::modelSet(files::existsAsFile(models.pitch), pipeline->bankCount > 0,
                                   juce::String(pipeline->provider()), false));
    return pipeline.get();
}

void ConversionEngine::freePipeline() {
    std::unique_ptr<Pipeline> old;
    {
        const std::lock_guard<std::mutex> guard(pipelineGuard);
        old = std::move(pipeline);
    }
}

}  // namespace talmera
