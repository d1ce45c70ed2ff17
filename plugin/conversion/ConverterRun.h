#pragma once
// One run of the external Python converter: interpreter, script and arguments
// started without a shell, its standard output and error read together as
// they come and parsed line by line ("PROGRESS <n>", "ERROR <message>").
//
// For the conversion thread; `stop` is asked at least every 100 ms, also while
// the converter prints nothing, and a stopped converter is killed and reaped.

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace talmera {

struct ConverterRun {
    enum class End {
        exited,      // the converter ended by itself (see exitStatus)
        stopped,     // the stop request came; the converter was killed and reaped
        notStarted,  // it could not be started
    };
    End end = End::notStarted;
    int exitStatus = -1;  // its exit status; -1 when a signal ended it
    juce::String error;   // the message of the last "ERROR " line, empty when none
    juce::String tail;    // the last 400 characters of its output
};

// Runs `argv` (argv[0] a full path). `progress` receives each "PROGRESS n"
// as n percent clamped to 0...100.
ConverterRun runConverter(const std::vector<std::string>& argv, const std::function<void(int)>& progress,
                          const std::function<bool()>& stop);

// Empty when the file may be run as part of the converter; otherwise why not:
// a file that others can change (group- or world-writable, or owned by
// neither this user nor root) could run anything in the host.
juce::String untrustedReason(const juce::File& file);

// The interpreter's file: a full path as it is, a bare name looked up on PATH
// (the empty file when it is not found there).
juce::File resolveProgram(const juce::String& program);

}  // namespace talmera
