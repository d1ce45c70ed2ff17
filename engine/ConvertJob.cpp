#include "ConvertJob.h"

#include "LineProtocol.h"

namespace talmera {
namespace {

Ort::Env createEnv() {
    ensureOrtApi();
    return Ort::Env(ORT_LOGGING_LEVEL_WARNING, "talmera-convd");
}

}  // namespace

EngineState::EngineState() : env(createEnv()), featureCache(std::make_shared<FeatureCache>()) {}

void runConvert([[maybe_unused]] EngineState& state, const std::vector<std::string>& fields, const Say& say) {
    const std::string& jobId = fields.at(1);
    if (fields.size() != 17 && fields.size() != 18) {
        say(errorReply(jobId, "bad CONVERT arity"));
        return;
    }
    say(errorReply(jobId, "conversion is not available in this build"));
}

void trimIdlePipelines([[maybe_unused]] EngineState& state) {
    // No pipelines are kept yet, so there is nothing to trim.
}

}  // namespace talmera
