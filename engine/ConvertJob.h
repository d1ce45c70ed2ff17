#pragma once
// CONVERT jobs: one WAV file converted with a voice model, on the engine's
// main thread, against the engine's long-lived state: the ONNX Runtime
// environment, the cache of up to two pipelines and the one feature cache.

#include "ActiveConversion.h"
#include "pipeline/FeatureCache.h"
#include "ort/OrtApi.h"
#include "pipeline/Pipeline.h"
#include "ReplyOutput.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talmera {

// What the engine keeps for the whole process. Touched by the job worker
// only; its pipelines change only while no conversion runs. Members are
// destroyed in the reverse order (the pipelines first, the last one first),
// so the ONNX Runtime environment goes last.
struct EngineState {
    struct Entry {
        std::string key;                     // voice model, variants, index bank, acceleration and their files
        std::unique_ptr<Pipeline> pipeline;
        std::uint64_t lastUse = 0;           // useCounter at its last use
    };

    static constexpr std::size_t kMaxPipelines = 2;

    EngineState();
    ~EngineState();

    Ort::Env env;                                // every session of the process uses it
    std::vector<Entry> entries;                  // the pipeline cache, at most kMaxPipelines between jobs
    std::uint64_t useCounter = 0;                // CONVERT jobs that reached the pipelines
    std::shared_ptr<FeatureCache> featureCache;  // never replaced; shared by every pipeline
    std::string contentPath;                     // content encoder the pipelines were built with
    std::string rmvpePath;                       // pitch model they were built with ("" for none)
    int threads = 0;                             // thread count they were built with
    std::uint64_t analysisFiles = 0;             // size and time of those two files when they were built

    // Destroys every cached pipeline, the last one first.
    void dropPipelines();

    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;
};

// How a CONVERT job meets the rest of the engine.
struct ConvertHooks {
    Say say;                                                  // one reply line
    std::function<bool(const std::string& jobId)> cancelled;  // CANCEL of the job, or the input ended
    ActiveConversion& active;                                 // where the reader finds the running pipeline
};

// Runs one CONVERT job (fields as on the command line) and writes its replies:
// progress lines, then a Done line, or one Error line (a field count other
// than 17 or 18 included). After an error the pipeline cache is empty.
void runConvert(EngineState& state, const std::vector<std::string>& fields, const ConvertHooks& hooks);

// Gives the memory of the cached pipelines back; the worker calls it after a
// quiet spell that follows a CONVERT job.
void trimIdlePipelines(EngineState& state);

}  // namespace talmera
