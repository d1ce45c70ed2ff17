// The conversion of one region: the take read (and its header mended), the
// models resolved, the take converted through the engine program, in
// process or with the placeholder effect, and the converted take written
// beside the capture and attached to the region.

#include "ConversionEngine.h"

#include "AudioFiles.h"
#include "ConvertedTakeName.h"
#include "ModelManager.h"
#include "ModelSet.h"
#include "PlaceholderEffect.h"
#include "PluginLog.h"
#include "StatusText.h"
#include "pipeline/Pipeline.h"
#include "regions/RegionStore.h"

#include <cmath>

namespace talmera {
namespace {

// Region progress: model preparation takes the first 35 %, the conversion the
// next 60 %; writing the take completes it.
constexpr float kConversionStart = 0.35f;
constexpr float kConversionSpan = 0.6f;
constexpr double kRateTolerance = 0.5;  // Hz between a capture's header and its region
// In-process pipeline window and crossfade, in seconds, set on the pipeline before the first
// conversion attempt.
constexpr double kWindowSec = 11.0;
constexpr double kCrossfadeSec = 1.0;

// Maps the converter's 0..1 onto the region's share: p = 0.5 gives 0.35 + 0.3 = 0.65.
float conversionProgress(float p) { return kConversionStart + kConversionSpan * p; }

}  // namespace

// The generation read here marks this run. A later change of paramsGeneration makes the cancel
// callbacks fire and makes endConverted mark the result Stale.
void ConversionEngine::processRegion(const std::shared_ptr<Region>& region) {
    const int gen = paramsGeneration.load();
    // Kept so that a cancellation by new settings can return a Stale region to Stale rather than
    // Pending, and its old audio keeps playing.
    const int oldStatus = region->status.load();
    region->status = Region::Converting;
    region->progress = 0.0f;

    juce::AudioBuffer<float> take;
    double rate = 0.0;
    // An unreadable capture fails the region; endFailed also signals that the region is done.
    if (!io::loadMono(region->dryFile, take, rate)) return endFailed(*region);
    // A region rate of 0 or below means none is known, and the header is believed. Otherwise a
    // header more than 0.5 Hz off is overruled.
    if (region->sampleRate > 0.0 && std::abs(rate - region->sampleRate) > kRateTolerance) {
        quendaLog("capture header says " + juce::String(rate) + " Hz, region is " + juce::String(region->sampleRate) +
                  " Hz - rewriting " + region->dryFile.getFileName());
        rate = region->sampleRate;
        // The capture is rewritten with the region's rate because the engine program is given the
        // file's path and reads the header itself.
        io::writeWav(region->dryFile, take, rate);
    }

    const Params settings = getParams();
    const juce::File model = getModelFile();

    juce::AudioBuffer<float> output;
    ModelSet models;
    Outcome outcome = Outcome::Placeholder;
    // Only a set that resolves goes to a converter; otherwise the outcome stays Placeholder.
    if (resolveModels(model, region, models.voice, models.content, models.pitch, models.bank, models.variants)) {
        // Without the engine program, conversion goes straight to in-process. With it,
        // convertWithEngine returns InProcess only when the engine crashed without `taken` set.
        outcome = enginePresent() ? convertWithEngine(*region, gen, models, settings, output) : Outcome::InProcess;
        // Before any in-process attempt, the files are checked against deaths recorded for the
        // engine; a match fails the region instead.
        if (outcome == Outcome::InProcess && refuseInProcess(models)) {
            endFailed(*region);
            return;
        }
        if (outcome == Outcome::InProcess) outcome = convertInProcess(model, region, gen, settings, take, rate, output);
    }
    // Finished means the converter has already called endFailed, so nothing is written here.
    if (outcome == Outcome::Finished) return;
    if (outcome == Outcome::Cancelled) return endCancelled(*region, gen, oldStatus);
    // runPlaceholder returns false only when the thread is asked to exit; the region is then left
    // as it is, without a done signal.
    if (outcome == Outcome::Placeholder && !runPlaceholder(*region, settings, take, rate, output)) return;

    const juce::File file = nextConvertedTakeFile(region->dryFile, convertedTakeTag(model), outputCounter);
    // An empty result or a failed write marks the region Failed. The done signal below is still
    // sent.
    if (output.getNumSamples() == 0 || !io::writeWav(file, output, rate)) {
        region->status = Region::Failed;
    } else {
        auto converted = std::make_shared<juce::AudioBuffer<float>>(std::move(output));
        {
            // The buffer and its file name are set together under the store's lock, so a reader
            // holding that lock never sees one without the other.
            const juce::ScopedLock lock(regionStore->mutex);
            region->converted = std::move(converted);
            region->convertedFile = file;
        }
        region->progress = 1.0f;
        endConverted(*region, gen);
    }
    signalRegionDone();
}

ConversionEngine::Outcome ConversionEngine::convertWithEngine(Region& region, int gen, const ModelSet& models,
                                                              const Params& settings,
                                                              juce::AudioBuffer<float>& output) {
    // A scratch file beside the capture for the engine's output. Every path that reads the
    // engine's result below deletes it.
    const juce::File part =
        region.dryFile.getSiblingFile(region.dryFile.getFileNameWithoutExtension() + "_conv.part.wav");
    const EngineClient::Progress progress = [&region](float p) { region.progress = conversionProgress(p); };
    // Ends the engine's work when the thread is asked to exit or the settings generation moves
    // past this run's.
    const EngineClient::Cancel cancel = [this, gen] { return threadShouldExit() || paramsGeneration.load() != gen; };
    const auto send = [&](int accel) {
        return client.convert(region.dryFile, part, models.content, models.voice, models.pitch, models.bank,
                              models.variants, settings.pitch, settings.index, settings.protect, accel, threadCount(),
                              progress, cancel);
    };

    // The first attempt uses the accelerator flag; the retry passes 0.
    EngineClient::Result result = send(accelFlag());
    bool retried = false;
    // Which file of the set killed it is not known: none is read here.
    recordDeath(result, models.files());
    // forceCpu stays set after this call, so later conversions also run on the CPU.
    if (result.crashed && result.taken) {
        // A crash ends only the engine; the CPU is the usual cure.
        setEngineInfo("ENGINE CRASHED - RETRYING ON CPU");
        client.stop();
        forceCpu = true;
        result = send(0);
        retried = true;
        recordDeath(result, models.files());
    }
    // A crash without `taken` set falls back to in-process conversion, which processRegion first
    // checks against the recorded deaths.
    if (result.crashed && !result.taken) {
        part.deleteFile();
        return Outcome::InProcess;
    }
    if (result.cancelled || threadShouldExit()) {
        part.deleteFile();
        return Outcome::Cancelled;
    }
    if (result.ok) {
        // An empty provider name leaves lastProviderWasCpu as it was.
        if (result.provider.isNotEmpty()) lastProviderWasCpu = result.provider == "CPU";
        double ignoredRate = 0.0;
        // The rate of the engine's output is not used; processRegion writes the result at the
        // take's rate.
        if (!io::loadMono(part, output, ignoredRate)) {
            result.ok = false;
            result.error = "engine output unreadable";
        }
    }
    part.deleteFile();
    if (result.ok) {
        setEngineInfo(status::modelSet(files::existsAsFile(models.pitch), models.bank != juce::File(),
                                       result.provider, true));
        return Outcome::Write;
    }
    // A second crash after the CPU retry gets its own message; any other failure shows its error,
    // cut to 26 characters.
    setEngineInfo(retried && result.crashed ? juce::String("ENGINE KEEPS CRASHING (CHECK MODEL)")
                                            : status::convertFailed(result.error));
    endFailed(region);
    return Outcome::Finished;
}

bool ConversionEngine::refuseInProcess(const ModelSet& models) {
    // No recorded death for any file of the set allows in-process conversion.
    const auto death = engineDeaths.causeFor(models.files());
    if (!death) return false;
    quendaLog("no in-process conversion: the engine " + EngineDeaths::verb(*death) + " these models");
    setEngineInfo(*death == EngineDeaths::Cause::crashed ? "ENGINE DOWN: IT DIED ON THIS MODEL"
                                                         : "ENGINE DOWN: OUT OF MEMORY ON THIS MODEL");
    return true;
}

ConversionEngine::Outcome ConversionEngine::convertInProcess(const juce::File& model,
                                                             const std::shared_ptr<Region>& region, int gen,
                                                             const Params& settings,
                                                             const juce::AudioBuffer<float>& take, double rate,
                                                             juce::AudioBuffer<float>& output) {
    // A pipeline that cannot be had makes the region fall back to the placeholder effect.
    Pipeline* pipe = ensurePipeline(model, region);
    if (pipe == nullptr) return Outcome::Placeholder;
    const auto applySettings = [&settings](Pipeline& p) {
        p.params.transpose = settings.pitch;
        p.params.indexRate = settings.index;
        p.params.protect = settings.protect;
    };
    applySettings(*pipe);
    pipe->params.windowSec = kWindowSec;
    pipe->params.crossfadeSec = kCrossfadeSec;

    Pipeline::Callbacks callbacks;
    callbacks.progress = [&region](float p) { region->progress = conversionProgress(p); };
    callbacks.cancelled = [this, gen] { return threadShouldExit() || paramsGeneration.load() != gen; };
    const float* samples = take.getReadPointer(0);
    // The pipeline takes a vector, so channel 0 of the take is copied into one.
    const std::vector<float> input(samples, samples + take.getNumSamples());

    Pipeline::Result result;
    try {
        result = pipe->convert(input, rate, callbacks);
    } catch (const std::exception& first) {
        quendaLog("in-process conversion failed: " + juce::String::fromUTF8(first.what()));
        bool recovered = false;
        // A failure on the CPU provider gets no second attempt.
        if (pipe->provider() != "CPU") {
            // The accelerated provider may be what failed: once more on the CPU.
            forceCpu = true;
            // The failed pipeline is freed and another one is requested with forceCpu set.
            freePipeline();
            pipe = ensurePipeline(model, region);
            if (pipe != nullptr) {
                applySettings(*pipe);
                try {
                    result = pipe->convert(input, rate, callbacks);
                    recovered = true;
                } catch (const std::exception& again) {
                    quendaLog("in-process conversion failed on the CPU: " + juce::String::fromUTF8(again.what()));
                }
            }
        }
        if (!recovered) {
            setEngineInfo("CONVERT FAILED (SEE MODEL)");
            endFailed(*region);
            return Outcome::Finished;
        }
    }
    // A cancelled result is not written; processRegion hands it to endCancelled.
    if (result.cancelled) return Outcome::Cancelled;
    output.setSize(1, static_cast<int>(result.audio.size()));
    // An empty result leaves a zero-sample buffer, which processRegion marks Failed.
    if (!result.audio.empty()) output.copyFrom(0, 0, result.audio.data(), static_cast<int>(result.audio.size()));
    return Outcome::Write;
}

bool ConversionEngine::runPlaceholder(Region& region, const Params& settings, const juce::AudioBuffer<float>& take,
                                      double rate, juce::AudioBuffer<float>& output) {
    // The exit checks come before each wait after the first, so closing never waits out a full
    // step.
    if (threadShouldExit()) return false;
    region.progress = 0.0f;
    const int step = placeholder::stepMilliseconds(take.getNumSamples(), rate);
    for (int k = 0; k < placeholder::kSteps; ++k) {
        if (k > 0) {
            if (threadShouldExit()) return false;
            // Progress steps through 1/12 to 11/12. The effect itself runs after the last wait,
            // and processRegion sets 1.0 once the take is written.
            region.progress = static_cast<float>(k) / placeholder::kSteps;
        }
        wait(step);  // paced on the thread's event: a notify shortens the wait
    }
    // Semitones to a ratio: +12 gives 2.0, -12 gives 0.5, 0 gives an exact copy.
    placeholder::pitchShiftSameLength(take, output, std::pow(2.0, settings.pitch / 12.0));
    placeholder::applyTilt(output, settings.formant);
    return true;
}

void ConversionEngine::endCancelled(Region& region, int gen, int oldStatus) {
    if (threadShouldExit()) return;  // closing: the region is left as it is
    if (paramsGeneration.load() != gen) {
        // New settings or model: queued again; a stale region keeps playing its old audio.
        region.status = oldStatus == Region::Stale ? Region::Stale : Region::Pending;
        return;
    }
    // Cancelled without being asked: the engine gave up on its own.
    setEngineInfo(status::convertFailed("cancelled"));
    endFailed(region);
}

void ConversionEngine::endConverted(Region& region, int gen) {
    // Published before the generation is read: a hand-over that lands after
    // the read finds the region Converted and makes it Stale itself; one that
    // landed before is seen here.
    region.status = Region::Converted;
    // Read after the store of Converted; see the comment above.
    const bool changed = paramsGeneration.load() != gen;
    // An optional callback run between reading the generation and the final status check.
    if (afterFinalGenerationRead) afterFinalGenerationRead();
    int converted = Region::Converted;
    // Only a region still Converted becomes Stale, so a status that a hand-over has set in between
    // is kept.
    if (changed) region.status.compare_exchange_strong(converted, Region::Stale);
}

void ConversionEngine::endFailed(Region& region) {
    // processRegion's failed-write path sets Failed itself and then signals the same way.
    region.status = Region::Failed;
    signalRegionDone();
}

}  // namespace talmera
