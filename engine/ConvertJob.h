#pragma once
// CONVERT jobs: one WAV file converted with a voice model, on the engine's
// main thread, against the engine's long-lived state.

#include "FeatureCache.h"
#include "OrtApi.h"
#include "ReplyOutput.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talmera {

// What the engine keeps for the whole process. Members are destroyed in the
// reverse order, so the ONNX Runtime environment goes last.
struct EngineState {
    EngineState();

    Ort::Env env;                                // every session of the process uses it
    std::uint64_t useCounter = 0;                // CONVERT jobs that reached the pipelines
    std::shared_ptr<FeatureCache> featureCache;  // never replaced; shared by every pipeline
    std::string contentPath;                     // content encoder the pipelines were built with
    std::string rmvpePath;                       // pitch model they were built with ("" for none)
    int threads = 0;                             // thread count they were built with

    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;
};

// Runs one CONVERT job (fields as on the command line) and writes its replies:
// an Error line for a field count other than 17 or 18.
void runConvert(EngineState& state, const std::vector<std::string>& fields, const Say& say);

// Gives the memory of the idle pipelines back; the worker calls it after a
// quiet spell that follows a CONVERT job.
void trimIdlePipelines(EngineState& state);

}  // namespace talmera
