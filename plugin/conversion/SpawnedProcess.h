#pragma once
// A child program started with an argument list (no shell) and the host's
// environment. Either driven over two pipes (`start`: we own its standard
// input and output, its standard error is the host's) or only read
// (`startReadOnly`: standard input from /dev/null, standard output and error
// joined into one pipe). Writes into its input never raise SIGPIPE in the
// host, and the host's own SIGPIPE handling is left as it was.
//
// One thread uses an object at a time; the only exception is the wake
// descriptor handed to `read`, which any thread may make readable.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talmera {

class SpawnedProcess {
public:
    enum class ReadResult {
        data,     // bytes were read
        timeout,  // nothing arrived in time, or the wake descriptor became readable
        ended,    // end of the child's output, a read error, or no pipe open
    };

    SpawnedProcess() = default;
    // Closes the pipes. The owner stops and reaps the child before.
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    // Closes what is left of an earlier child's pipes (not the child itself) and
    // starts `path` with itself as the only argument. False when a pipe or the
    // spawn failed; nothing is left open then.
    bool start(const std::string& path);

    // Closes what is left of an earlier child's pipes and starts argv[0]
    // (a full path) with `argv`, reading from /dev/null, its standard output
    // and error both going to the pipe that `read` reads. False when the
    // pipe or the spawn failed; nothing is left open then.
    bool startReadOnly(const std::vector<std::string>& argv);

    bool hasChild() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // True while the child runs. Once its exit has been collected (or it is no
    // longer our child) the id is forgotten and the child is never waited for
    // or signalled again.
    bool running();

    // How the last collected child ended: its exit status, or -1 when a
    // signal ended it, it was killed or it was not collected by `running`.
    int exitStatus() const { return exitStatus_; }

    // Polls for the child's exit up to `polls` times, `pauseMs` apart; true
    // once it has been collected (or there is no child).
    bool waitForExit(int polls, int pauseMs);

    // Kills the child and forgets it; the process-wide ChildReaper collects
    // its exit, so the caller does not wait while the kernel tears it down.
    void kill();

    // Writes every byte into the child's input. False when the input is
    // closed or a write fails (for instance because the child has gone).
    bool writeAll(std::string_view bytes);

    // Waits up to `timeoutMs` for output, then reads at most `capacity` bytes
    // into `buffer` (`got` tells how many). A readable `wakeFd` (-1: none) ends
    // the wait early as a time-out.
    ReadResult read(char* buffer, std::size_t capacity, std::size_t& got, int timeoutMs, int wakeFd);

    // Closes both pipe ends that are open; the child id is kept.
    void closePipes();

private:
    bool spawn(const std::vector<std::string>& argv, bool withInput);

    pid_t pid_ = -1;
    int exitStatus_ = -1;
    int toChild_ = -1;    // write end of the child's standard input
    int fromChild_ = -1;  // read end of the child's standard output
};

}  // namespace talmera
