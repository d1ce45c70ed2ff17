#include "EngineProcess.h"

#include "SpawnProgram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace talmera::test {
namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int statusCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

EngineProcess::EngineProcess(const std::filesystem::path& program) {
    // A write to a program that has gone must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        ADD_FAILURE() << "pipe failed";
        return;
    }
    const std::string path = program.string();
    pid_ = spawnProgram({path}, input[0], output[1], -1);
    ::close(input[0]);
    ::close(output[1]);
    toProgram_ = input[1];
    fromProgram_ = output[0];
    if (pid_ < 0) {
        closeFd(toProgram_);
        closeFd(fromProgram_);
        ADD_FAILURE() << "cannot start " << path;
    }
}

EngineProcess::~EngineProcess() {
    closeFd(toProgram_);
    closeFd(fromProgram_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
}

bool EngineProcess::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (toProgram_ < 0) return false;
        const ssize_t n = ::write(toProgram_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> EngineProcess::readLine(std::chrono::milliseconds timeout) {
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
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(fromProgram_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            outputEnded_ = true;
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> EngineProcess::readToEnd(std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    while (auto line = readLine(timeout)) lines.push_back(std::move(*line));
    EXPECT_TRUE(outputEnded_) << "the output did not end within the time-out";
    return lines;
}

void EngineProcess::closeInput() { closeFd(toProgram_); }

void EngineProcess::closeOutput() { closeFd(fromProgram_); }

std::size_t EngineProcess::outputPipeCapacity() const {
    const int size = fromProgram_ >= 0 ? ::fcntl(fromProgram_, F_GETPIPE_SZ) : -1;
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

std::optional<int> EngineProcess::waitForExit(std::chrono::milliseconds timeout) {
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

}  // namespace talmera::test
