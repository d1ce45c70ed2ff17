/*
 * Keeps, by each file's stamp key, why the engine died on a job's files, and gives that cause back
 * when a later job names any of them.
 */
#include "EngineDeaths.h"

#include "ModelManager.h"

namespace talmera {

void EngineDeaths::record(const juce::Array<juce::File>& jobFiles, Cause cause) {
    // emplace leaves an existing key untouched, so a file keeps its first recorded cause.
    for (const auto& file : jobFiles)
        if (file != juce::File()) causes.emplace(files::stampKey(file), cause);
}

std::optional<EngineDeaths::Cause> EngineDeaths::causeFor(const juce::Array<juce::File>& jobFiles) const {
    for (const auto& file : jobFiles) {
        if (file == juce::File()) continue;
        // Files are checked in the job's order; the first one with a record decides the cause.
        if (const auto found = causes.find(files::stampKey(file)); found != causes.end()) return found->second;
    }
    return std::nullopt;
}

juce::String EngineDeaths::reason(Cause cause) {
    return cause == Cause::crashed ? "engine process crashed" : "out of memory";
}

juce::String EngineDeaths::verb(Cause cause) { return cause == Cause::crashed ? "died on" : "ran out of memory on"; }

}  // namespace talmera
