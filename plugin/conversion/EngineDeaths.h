#pragma once
// The files the engine program died on, or ran out of memory on, in one
// plug-in instance. The engine runs apart so that such a file cannot take the
// host down: the host never reads one in process afterwards, even when the
// engine will not start again. A file replaced under the same name is a new
// file. Conversion thread only.

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace talmera {

class EngineDeaths {
public:
    enum class Cause { crashed, outOfMemory };

    // Records each of the job's `files` (the empty file is skipped).
    void record(const juce::Array<juce::File>& files, Cause cause);
    // The first cause recorded for any of `files`; none when the engine never
    // died on one of them.
    std::optional<Cause> causeFor(const juce::Array<juce::File>& files) const;

    // The face's words for a cause: "engine process crashed", "out of memory".
    static juce::String reason(Cause cause);
    // "died on", "ran out of memory on": for log lines about the file.
    static juce::String verb(Cause cause);

private:
    std::map<juce::String, Cause> causes;  // by the file's stamp key
};

}  // namespace talmera
