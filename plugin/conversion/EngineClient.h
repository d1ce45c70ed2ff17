#pragma once
// Starts the engine program talmera-convd as a child of the host, keeps it
// running between jobs and sends it one job at a time over the engine line
// protocol. A crash of the engine ends only the child; it is reported as such
// so that the caller can retry on the CPU.
//
// Threads: one thread (the conversion thread of a plug-in instance) makes every
// call, except `abandon`, which any thread may call at any time.

#include "SpawnedProcess.h"
#include "WakePipe.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace talmera {

struct Reply;

class EngineClient {
public:
    struct Result {
        bool ok = false;         // a Done line for the job arrived that is not the cancelled form
        bool crashed = false;    // the engine would not start or greet, did not take the job line, or died
        bool taken = false;      // the job line was written to a running engine: a death after it is the job's
        bool cancelled = false;  // the Done line said "cancelled", or the job was abandoned
        bool outOfMemory = false;  // the Error line said the engine ran out of memory on the job
        juce::String error;      // the Error line's message ("out of memory" for that one), or the client's own failure text
        juce::String provider;   // field 3 of the Done line ("CoreML", "CPU", "-"); empty when absent
        double modelRate = 0.0;  // field 2 of the Done line read as a number
    };

    using Progress = std::function<void(float)>;
    using Cancel = std::function<bool()>;

    EngineClient() = default;
    // Stops the engine.
    ~EngineClient();
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    // The engine program: $QUENDA_CONVD when set, else Resources/talmera-convd
    // beside the folder of the plug-in's binary, else in a Resources folder
    // beside the binary itself.
    static juce::File findDaemon();

    // Counts the job counter up and gives its new value as the job id.
    juce::String nextJobId();

    // Sends one job (field 0 the command, field 1 `jobId`) and waits for its
    // final line, the engine's death, or `abandon`. `progress` receives the
    // Progress percentages as 0...1; `cancel` is asked at pauses in the
    // replies and sends CANCEL once when it says so. Either may be empty.
    Result runJob(const juce::StringArray& fields, const juce::String& jobId, const Progress& progress,
                  const Cancel& cancel);

    // The next line of the engine's output, without its LF and one CR before
    // it. False when no whole line came before `timeoutMs` passed, at the end
    // of the output, or once the client is abandoned.
    bool readLine(std::string& line, int timeoutMs);

    Result convert(const juce::File& inputWav, const juce::File& outputWav, const juce::File& contentModel,
                   const juce::File& voiceModel, const juce::File& pitchModel, const juce::File& indexBank,
                   const juce::String& variants, int transpose, float indexRate, float protectAmount, int accel,
                   int threads, const Progress& progress, const Cancel& cancel);

    Result bake(const juce::File& checkpoint, const juce::File& skeleton, const juce::File& outputModel);

    // Asks the engine to quit, closes the pipes and collects its exit; one
    // that has not exited within about 200 ms is killed and left to the
    // ChildReaper, so the stop does not wait while its memory is torn down.
    void stop();

    // Makes a running job (or the next ones) return promptly as cancelled: the
    // engine is asked to quit and killed after the grace period of `stop`.
    // For shutting down; it cannot be undone. Safe from any thread.
    void abandon() noexcept;

private:
    bool startEngine();
    Result finishAbandoned();
    // Applies one reply line to the job's result; true when it ends the job.
    static bool takeReply(const Reply& reply, const std::string& jobId, const Progress& progress, Result& result);
    void appendOutput(std::string_view bytes);

    std::string lineBuffer;  // engine output not yet returned as lines
    int jobCounter = 0;      // the last job id handed out; never reset
    SpawnedProcess process;  // the engine with its input and output pipes
    bool outputEnded = false;    // the engine's output reached its end
    bool discardingLine = false; // the rest of an over-long line is being dropped
    std::atomic<bool> abandoned{false};
    WakePipe wake;  // readable once abandoned, to end a wait for output at once
};

}  // namespace talmera
