#pragma once
// A running talmera-convd (or any program speaking on its standard streams)
// driven over pipes: lines written to its standard input, lines read from its
// standard output with a time-out, its exit status. Standard error is the
// test's own.

#include "Fixtures.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmera::test {

class EngineProcess {
public:
    // Starts the program; fails the test when it cannot be started.
    explicit EngineProcess(const std::filesystem::path& program = convdPath());
    // Kills the program when it is still running, and reaps it.
    ~EngineProcess();

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Writes raw bytes to its standard input; false when the write failed
    // (the program has gone or the input was closed).
    bool write(std::string_view bytes);
    // Writes the line and an LF.
    bool send(std::string_view line) { return write(std::string(line) + "\n"); }

    // The next line of its standard output without the LF; none after the
    // time-out or at the end of its output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Every line up to the end of its output (at most `timeout` between lines).
    std::vector<std::string> readToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    void closeInput();   // end of input for the program
    void closeOutput();  // the program's standard output loses its reader

    pid_t pid() const { return pid_; }

    // Bytes the output pipe holds before a writer blocks.
    std::size_t outputPipeCapacity() const;

    // The exit status once it has exited (128 + the signal when a signal ended
    // it); none when it still runs after the time-out.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    pid_t pid_ = -1;
    int toProgram_ = -1;
    int fromProgram_ = -1;
    std::string pending_;  // read and not yet returned as lines
    bool outputEnded_ = false;
};

}  // namespace talmera::test
