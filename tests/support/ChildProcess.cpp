/*
 * Runs a program as a child process with pipes to its standard input and output, and optionally
 * its standard error. A test can then write to it, read its output line by line with time-outs,
 * wait for it to exit, and sample its CPU time and memory from /proc. A background thread drains
 * standard error into a mutex-guarded buffer, from which takeErrorLines removes whole lines. The
 * destructor kills and reaps a child that has not been waited for, then joins that thread.
 */
#include "ChildProcess.h"

#include "SpawnProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace talmera::test {
namespace {

// Resetting to -1 lets a second call, or the destructor, pass over a descriptor that is already
// closed.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Shell-style codes: death by a signal maps to 128 plus the signal number, so SIGKILL gives 137.
// Any other status gives -1.
int statusCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The current environment with `extra` in place of the entries it names.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    // The extra entries come first. An inherited entry is dropped when its name, the text before
    // '=', matches any extra entry, so "PATH=x" replaces the inherited PATH.
    std::vector<std::string> env = extra;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const std::string& given : extra) overridden |= given.substr(0, given.find('=')) == name;
        if (!overridden) env.push_back(entry);
    }
    return env;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program) : ChildProcess(program, Options{}) {}

ChildProcess::ChildProcess(const std::string& program, const Options& options) {
    // A write to a program that has gone must fail, not end the caller.
    ::signal(SIGPIPE, SIG_IGN);
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    // If any pipe cannot be made, every end opened so far is closed and started_ stays false.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
        (options.collectErrors && pipe2(errors, O_CLOEXEC) != 0)) {
        for (int* fd : {&input[0], &input[1], &output[0], &output[1], &errors[0], &errors[1]}) closeFd(*fd);
        return;
    }
    pid_ = spawnProgram({program}, input[0], output[1], errors[1], environmentWith(options.extraEnv));
    // The child's ends are closed here so that only the child holds them; otherwise reading would
    // never see the end of output after the child exits.
    closeFd(input[0]);
    closeFd(output[1]);
    closeFd(errors[1]);
    toProgram_ = input[1];
    fromProgram_ = output[0];
    errors_ = errors[0];
    if (pid_ < 0) {
        closeFd(toProgram_);
        closeFd(fromProgram_);
        closeFd(errors_);
        return;
    }
    started_ = true;
    // The thread captures this, so it must be joined before the object goes, as the destructor
    // does.
    if (errors_ >= 0) errorReader_ = std::thread([this] { collectErrors(); });
}

// Killing and reaping the child closes its end of the error pipe, so the reader's read returns 0
// and the join can finish. errors_ is closed only after the join because the thread is still
// reading it.
ChildProcess::~ChildProcess() {
    closeFd(toProgram_);
    closeFd(fromProgram_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    if (errorReader_.joinable()) errorReader_.join();
    closeFd(errors_);
}

// Loops over partial writes. Because SIGPIPE is ignored, writing to an exited child returns false
// instead of ending the test.
bool ChildProcess::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (toProgram_ < 0) return false;
        const ssize_t n = ::write(toProgram_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Splits at LF only and drops the LF. Bytes after the last LF wait in pending_ for a later call.
// An unfinished final line is never returned, even after output ends.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return line;
        }
        if (outputEnded_ || fromProgram_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{fromProgram_, POLLIN, 0};
        // The clamp keeps a very long time-out within poll's int argument.
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(fromProgram_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of output is remembered, so later calls return nullopt at once unless a whole line
        // is still buffered.
        if (n <= 0) {
            outputEnded_ = true;
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void ChildProcess::closeInput() { closeFd(toProgram_); }

void ChildProcess::closeOutput() { closeFd(fromProgram_); }

std::size_t ChildProcess::outputPipeCapacity() const {
    // F_GETPIPE_SZ gives the capacity in bytes; the method returns 0 when the pipe is closed or
    // the query fails.
    const int size = fromProgram_ >= 0 ? ::fcntl(fromProgram_, F_GETPIPE_SZ) : -1;
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// Polls with WNOHANG every 5 ms. On success pid_ becomes -1, so the destructor will not kill it
// again. On time-out the child is left running.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return statusCode(status);
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> ChildProcess::takeErrorLines() {
    std::lock_guard<std::mutex> lock(errorMutex_);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = errorText_.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(errorText_.substr(start, end - start));
    // Example: with "a\nb\nc" held, this returns a and b and keeps "c".
    errorText_.erase(0, start);  // an unfinished last line stays for later
    return lines;
}

// Sums utime and stime in clock ticks and converts them to milliseconds: 250 ticks at 100 ticks
// per second give 2500 ms. An unreadable file gives 0.
double ChildProcess::cpuMs() const {
    const std::string text = readProcFile("stat");
    const std::size_t close = text.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return 0;
    // Fields after the name, counted from 3: utime is 14, stime 15.
    double ticks = 0;
    std::size_t position = close + 1;
    for (int field = 3; field <= 15; ++field) {
        position = text.find_first_not_of(' ', position);
        if (position == std::string::npos) return 0;
        const std::size_t end = text.find(' ', position);
        if (field >= 14) ticks += std::atof(text.substr(position, end - position).c_str());
        position = end;
    }
    return ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ChildProcess::peakMiB() const { return statusMiB("VmHWM:"); }

double ChildProcess::residentMiB() const { return statusMiB("VmRSS:"); }

// The status fields are in kB, so "VmRSS: 2048 kB" gives 2.0. A missing field gives 0.
double ChildProcess::statusMiB(const std::string& field) const {
    const std::string text = readProcFile("status");
    const std::size_t at = text.find(field);
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + field.size()) / 1024.0;
}

// Reads until end of file or error. The result is empty when the file cannot be opened, for
// example once the child has been reaped and pid_ is -1.
std::string ChildProcess::readProcFile(const char* name) const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/" + name;
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs until a read returns end of file or an error, which happens once every holder of the pipe's
// write end has closed it.
void ChildProcess::collectErrors() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(errors_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(errorMutex_);
        errorText_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace talmera::test
