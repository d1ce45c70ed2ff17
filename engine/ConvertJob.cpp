/*
 * A CONVERT job goes through runConvert, which checks the field count and the transpose and turns
 * the fields into a request. pipelineFor then takes a cached pipeline keyed by voice files and
 * settings, or builds one, first emptying the whole cache when the content encoder, the pitch
 * model, their files or the thread count changed. convert loads the WAV, runs the pipeline inside
 * an ActiveScope so the reader can abort it, and writes the output. Any exception during that work
 * empties the cache and becomes one Error reply.
 */
#include "ConvertJob.h"

#include "FileStamp.h"
#include "Fnv.h"
#include "LineProtocol.h"
#include "WavFile.h"
#include "pipeline/WindowWorkers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace talmera {
namespace {

Ort::Env createEnv() {
    ensureOrtApi();
    return Ort::Env(ORT_LOGGING_LEVEL_WARNING, "talmera-convd");
}

struct ConvertRequest {
    std::string jobId, inputWav, outputWav, contentModel, voiceModel, pitchModel, indexBank, variants;
    Pipeline::Params params;
};

// f holds 17 or 18 fields (runConvert checks this); field 17, the variant list, is read only when
// present.
ConvertRequest readRequest(const std::vector<std::string>& f) {
    ConvertRequest r;
    r.jobId = f[1];
    // Every path reads "-" and the empty field as none.
    r.inputWav = readOptionalPath(f[2]);
    r.outputWav = readOptionalPath(f[3]);
    r.contentModel = readOptionalPath(f[4]);
    r.voiceModel = readOptionalPath(f[5]);
    r.pitchModel = readOptionalPath(f[6]);
    r.indexBank = readOptionalPath(f[7]);
    r.params.transpose = readInt(f[8]);
    r.params.indexRate = readFloat(f[9]);
    r.params.protect = readFloat(f[10]);
    r.params.accel = readInt(f[11]);
    r.params.zeroRnd = readFlag(f[12]);
    r.params.windowSec = readDouble(f[13]);
    r.params.crossfadeSec = readDouble(f[14]);
    r.params.outputRate = readDouble(f[15]);
    // More threads than the machine has only cost processes and memory.
    r.params.threads = std::min(readInt(f[16]), static_cast<int>(detail::hardwareThreads()));
    if (f.size() == 18) r.variants = readOptionalPath(f[17]);
    return r;
}

// Size and modification time of the voice model, its variants and its bank:
// a file replaced under the same name is a different pipeline.
std::uint64_t voiceFiles(const ConvertRequest& r) {
    std::uint64_t hash = filesIdentity({r.voiceModel, r.indexBank});
    // Splits variants on ';' and skips empty pieces: "a;;b" yields a and b, and "" yields nothing,
    // since to == from == 0. Each piece's identity is folded into the running hash, so the order
    // of the variants matters.
    for (std::size_t from = 0; from <= r.variants.size();) {
        const std::size_t to = std::min(r.variants.find(';', from), r.variants.size());
        if (to > from) hash = fnv1aValue(filesIdentity({r.variants.substr(from, to - from)}), hash);
        from = to + 1;
    }
    return hash;
}

std::string cacheKey(const ConvertRequest& r) {
    // 16 hex digits plus the terminating NUL.
    char files[17];
    std::snprintf(files, sizeof files, "%016llx", static_cast<unsigned long long>(voiceFiles(r)));
    return r.voiceModel + "|" + r.variants + "|" + r.indexBank + "|" + std::to_string(r.params.accel) + "|" + files;
}

// The cached pipeline for the request, built when there is none (evicting the
// least recently used beyond two), with the request's settings.
Pipeline& pipelineFor(EngineState& state, const ConvertRequest& r) {
    const std::uint64_t analysisFiles = filesIdentity({r.contentModel, r.pitchModel});
    // Every cached pipeline shares these analysis models and this thread count, so any change to
    // them drops them all.
    if (r.contentModel != state.contentPath || r.pitchModel != state.rmvpePath || r.params.threads != state.threads ||
        analysisFiles != state.analysisFiles) {
        state.dropPipelines();
        state.contentPath = r.contentModel;
        state.rmvpePath = r.pitchModel;
        state.threads = r.params.threads;
        state.analysisFiles = analysisFiles;
    }

    const std::string key = cacheKey(r);
    auto entry = std::find_if(state.entries.begin(), state.entries.end(), [&](const auto& e) { return e.key == key; });
    if (entry == state.entries.end()) {
        // Pipelines of other voices share the loaded content encoder and pitch model.
        std::shared_ptr<OrtModel> content, rmvpe;
        // With an empty cache both pointers stay null.
        if (!state.entries.empty()) {
            content = state.entries.front().pipeline->content;
            rmvpe = state.entries.front().pipeline->rmvpe;
        }
        auto pipeline = std::make_unique<Pipeline>(r.contentModel, r.voiceModel, r.pitchModel, r.indexBank, r.params,
                                                   r.variants, state.featureCache, content, rmvpe, &state.env);
        // Eviction runs only after the new pipeline is built, so a failed build leaves the cache
        // as it was. With two entries at lastUse 3 and 5, the one at 3 goes. The shared models
        // taken above stay alive through their shared_ptr.
        while (state.entries.size() >= EngineState::kMaxPipelines) {
            const auto oldest = std::min_element(state.entries.begin(), state.entries.end(),
                                                 [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
            state.entries.erase(oldest);
        }
        state.entries.push_back({key, std::move(pipeline), 0});
        entry = std::prev(state.entries.end());
    }
    // The key leaves out most settings (transpose, index rate, protect and others), so a cached
    // pipeline is given this request's params on every job.
    entry->lastUse = ++state.useCounter;
    entry->pipeline->params = r.params;
    return *entry->pipeline;
}

void convert(EngineState& state, const ConvertRequest& r, const ConvertHooks& hooks) {
    Pipeline& pipeline = pipelineFor(state, r);

    std::vector<float> samples;
    double rate = 0.0;
    if (!loadWavMono(r.inputWav, samples, rate)) throw std::runtime_error("could not read " + r.inputWav);

    const Pipeline::Callbacks callbacks{
        [&](float fraction) { hooks.say(progressReply(r.jobId, fraction)); },
        [&] { return hooks.cancelled(r.jobId); },
    };
    Pipeline::Result result;
    {
        // The scope ends right after pipeline.convert, even if it throws, so the pipeline is no
        // longer marked as running while the output is checked and written.
        const ActiveScope running(hooks.active, pipeline, r.jobId);
        result = pipeline.convert(samples, rate, callbacks);
    }

    if (result.cancelled) {
        hooks.say(cancelledReply(r.jobId));  // the output file stays as it was
        return;
    }
    // Checked before saving, so a file with NaN or infinite samples is never written.
    if (!std::all_of(result.audio.begin(), result.audio.end(), [](float x) { return std::isfinite(x); }))
        throw std::runtime_error("the conversion gave samples that are not numbers");
    if (!saveWavMono(r.outputWav, result.audio, result.sampleRate))
        throw std::runtime_error("could not write " + r.outputWav);
    hooks.say(doneReply(r.jobId, result.modelRate, pipeline.provider(), result.windows));
}

}  // namespace

EngineState::EngineState() : env(createEnv()), featureCache(std::make_shared<FeatureCache>()) {}

// The pipelines are dropped explicitly, last first, before any member is destroyed.
EngineState::~EngineState() { dropPipelines(); }

// pop_back in a loop fixes the destruction order at last-to-first, which clear() does not specify.
void EngineState::dropPipelines() {
    while (!entries.empty()) entries.pop_back();
}

void runConvert(EngineState& state, const std::vector<std::string>& fields, const ConvertHooks& hooks) {
    // The job id is read before the field-count check so that the error reply can name it.
    const std::string& jobId = fields.at(1);
    if (fields.size() != 17 && fields.size() != 18) {
        hooks.say(errorReply(jobId, "bad CONVERT arity"));
        return;
    }
    const ConvertRequest request = readRequest(fields);
    try {
        // A transpose whose pitch cannot stay finite is refused before any
        // work, leaving the cached pipelines alone.
        Pipeline::checkTranspose(request.params.transpose);
    } catch (const std::exception& e) {
        hooks.say(errorReply(jobId, e.what()));
        return;
    }
    try {
        convert(state, request, hooks);
    } catch (const std::exception& e) {
        // Whatever failed, the next conversion starts from freshly built pipelines.
        state.dropPipelines();
        hooks.say(errorReply(jobId, e.what()));
    }
}

void trimIdlePipelines(EngineState& state) {
    // Runs between jobs, while no conversion is active, on every cached pipeline.
    for (auto& entry : state.entries) entry.pipeline->trimMemory();
}

}  // namespace talmera
