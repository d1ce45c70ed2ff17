/*
 * Starts a child program with posix_spawn and owns the parent's ends of its pipes, its id and its
 * last collected exit status. `running` and `waitForExit` collect the exit without blocking, while
 * `kill` hands the child to ChildReaper. `writeAll` feeds the child's input without letting
 * SIGPIPE reach the host, and `read` waits on the output pipe up to a deadline or until a wake
 * descriptor becomes readable. Starting again closes earlier pipes but leaves an earlier child
 * alone.
 */
#include "SpawnedProcess.h"

#include "ChildReaper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace talmera {
namespace {

// Setting -1 makes repeated closes, as from spawn, closePipes and the destructor, do nothing.
void closeFd(int& fd) {
    if (fd >= 0) {
        // Linux closes the descriptor even when close reports EINTR: never retry.
        ::close(fd);
        fd = -1;
    }
}

// A pipe whose ends are closed at exec, so no other child of the host
// inherits them.
bool makePipe(int fds[2]) {
#if defined(__APPLE__)
    if (::pipe(fds) != 0) return false;
    // Without pipe2 the close-on-exec flag is set on each end after the pipe exists; fcntl
    // failures are not checked.
    for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    return true;
#else
    return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

#if !defined(__APPLE__)
// Linux has no per-descriptor way to turn SIGPIPE into an error: block it in
// this thread for the write and take back a SIGPIPE the write raised, so
// neither the host's handler nor its default action (ending the host) runs.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // Recorded before blocking, so the destructor can tell a SIGPIPE raised by the write from
        // one already waiting.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &previousMask_);
    }

    ~SigpipeGuard() {
        // A SIGPIPE pending from before belongs to someone else: leave it.
        if (raised_ && !wasPending_) {
            const timespec noWait{0, 0};
            // A zero timeout takes the pending SIGPIPE without waiting, retrying only when
            // interrupted.
            while (sigtimedwait(&pipeSet_, nullptr, &noWait) < 0 && errno == EINTR) {}
        }
        // The mask is restored only after the pending signal has been taken; unblocking first
        // would deliver it.
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }

    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    void noteBrokenPipe() { raised_ = true; }

private:
    sigset_t pipeSet_{};
    sigset_t previousMask_{};
    bool wasPending_ = false;
    bool raised_ = false;
};
#endif

}  // namespace

SpawnedProcess::~SpawnedProcess() { closePipes(); }

bool SpawnedProcess::start(const std::string& path) { return spawn({path}, true); }

bool SpawnedProcess::startReadOnly(const std::vector<std::string>& argv) { return spawn(argv, false); }

bool SpawnedProcess::spawn(const std::vector<std::string>& argv, bool withInput) {
    // Only the old pipes are closed; an earlier child is forgotten here, not stopped or reaped.
    closePipes();
    pid_ = -1;
    exitStatus_ = -1;
    if (argv.empty()) return false;
    int input[2] = {-1, -1};
    int output[2];
    if (withInput && !makePipe(input)) return false;
    if (!makePipe(output)) {
        closeFd(input[0]);
        closeFd(input[1]);
        return false;
    }
#if defined(__APPLE__)
    // A write into a pipe without reader fails with EPIPE instead of signalling.
    if (withInput) ::fcntl(input[1], F_SETNOSIGPIPE, 1);
#endif

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input is the input pipe's read end, or /dev/null when there is no input
    // pipe.
    if (withInput) posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // In read-only mode, standard error is joined onto the same pipe as standard output.
    if (!withInput) posix_spawn_file_actions_adddup2(&actions, output[1], 2);
#if defined(__APPLE__)
    if (withInput) posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
#else
    // Nothing of the host's but the standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn does not search PATH, so argv[0] must be a usable path.
    const int rc = ::posix_spawn(&child, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    // The parent closes the child's ends whether or not the spawn worked. Holding output[1] open
    // would keep `read` from ever seeing the end of the child's output.
    closeFd(input[0]);
    ::close(output[1]);
    toChild_ = input[1];
    fromChild_ = output[0];
    // On failure the parent's own ends are closed too, so nothing stays open.
    if (rc != 0) {
        closePipes();
        return false;
    }
    pid_ = child;
    return true;
}

bool SpawnedProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return true;
    // A normal exit keeps its status. A signal, or a waitpid error such as the child not being
    // ours, gives -1, and the id is dropped in every case.
    exitStatus_ = rc == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

bool SpawnedProcess::waitForExit(int polls, int pauseMs) {
    for (int i = 0; i < polls; ++i) {
        // The first poll runs at once, so polls = 3 with pauseMs = 100 sleeps at most 200 ms.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (!running()) return true;
    }
    return false;
}

void SpawnedProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // The reaper collects the killed child, so it does not linger as a zombie and this call does
    // not wait.
    ChildReaper::adopt(pid_);
    exitStatus_ = -1;
    pid_ = -1;
}

bool SpawnedProcess::writeAll(std::string_view bytes) {
    if (toChild_ < 0) return false;
#if !defined(__APPLE__)
    SigpipeGuard guard;
#endif
    while (!bytes.empty()) {
        const ssize_t n = ::write(toChild_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
#if !defined(__APPLE__)
            // Only EPIPE can mean a SIGPIPE was raised; other write errors leave the pending
            // signal alone.
            if (n < 0 && errno == EPIPE) guard.noteBrokenPipe();
#endif
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

SpawnedProcess::ReadResult SpawnedProcess::read(char* buffer, std::size_t capacity, std::size_t& got,
                                                int timeoutMs, int wakeFd) {
    got = 0;
    if (fromChild_ < 0) return ReadResult::ended;
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so retries after EINTR poll only for the time that is left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{fromChild_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // With no wake descriptor only the output pipe is polled.
        const int rc = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return ReadResult::ended;
        // Readiness of the wake descriptor alone counts as a time-out. Hang-up on the output pipe
        // goes on to the read, which then reports `ended`.
        if (rc == 0 || fds[0].revents == 0) return ReadResult::timeout;
        break;
    }
    for (;;) {
        const ssize_t n = ::read(fromChild_, buffer, capacity);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte read is the end of the child's output.
        if (n <= 0) return ReadResult::ended;
        got = static_cast<std::size_t>(n);
        return ReadResult::data;
    }
}

void SpawnedProcess::closePipes() {
    closeFd(toChild_);
    closeFd(fromChild_);
}

}  // namespace talmera
