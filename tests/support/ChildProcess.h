#pragma once
// A program run as a child over pipes, for the tests and the benchmarks (no
// GoogleTest here): lines written to its standard input, lines read from its
// standard output with a time-out, its exit status, and on request its
// standard error collected on a thread of its own (it must be drained, or the
// program blocks on a full pipe) and its CPU time and memory from /proc.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talmera::test {

// How long a test waits on a program before it calls it hung. Only a guard:
// a sanitizer build on a loaded two-core machine can take minutes for what
// takes seconds here, and a slow answer must never fail a test.
inline constexpr std::chrono::milliseconds kHangGuard = std::chrono::minutes(5);

// How long a stop or cancel may take in a test that checks it does not wait
// for the work it stops (a child asleep for minutes, a transfer stalled until
// its one-minute low-speed limit): far above what a loaded machine running
// tests in parallel adds to a prompt return, far below that work.
inline constexpr std::chrono::milliseconds kPromptReturn = std::chrono::seconds(20);

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> extraEnv;  // "NAME=value" entries, taking precedence over the current environment
        bool collectErrors = false;         // else its standard error is ours
    };

    // Starts the program; `started()` tells whether that worked.
    explicit ChildProcess(const std::string& program);
    ChildProcess(const std::string& program, const Options& options);
    // Kills the program when it is still running, and reaps it.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return started_; }

    // Writes raw bytes to its standard input; false when the write failed
    // (the program has gone or the input was closed).
    bool write(std::string_view bytes);
    // Writes the line and an LF.
    bool send(std::string_view line) { return write(std::string(line) + "\n"); }

    // The next line of its standard output without the LF; none after the
    // time-out or at the end of its output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kHangGuard);
    bool outputEnded() const { return outputEnded_; }
    pid_t pid() const { return pid_; }

    void closeInput();   // end of input for the program
    void closeOutput();  // the program's standard output loses its reader

    // Bytes the output pipe holds before a writer blocks.
    std::size_t outputPipeCapacity() const;

    // The exit status once it has exited (128 + the signal when a signal ended
    // it); none when it still runs after the time-out.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = kHangGuard);

    // Standard error lines collected since the last call (with collectErrors).
    std::vector<std::string> takeErrorLines();

    double cpuMs() const;        // CPU time (user + system) so far
    double peakMiB() const;      // peak resident memory so far
    double residentMiB() const;  // resident memory now

private:
    void collectErrors();
    std::string readProcFile(const char* name) const;
    double statusMiB(const std::string& field) const;

    pid_t pid_ = -1;
    bool started_ = false;
    int toProgram_ = -1;
    int fromProgram_ = -1;
    int errors_ = -1;
    std::string pending_;  // read and not yet returned as lines
    bool outputEnded_ = false;
    std::thread errorReader_;
    std::mutex errorMutex_;  // guards errorText_
    std::string errorText_;
};

}  // namespace talmera::test
