#pragma once
// The engine program as a child process for the benchmarks: started with an
// argument list and extra environment, commands written to its standard
// input, replies read line by line from its standard output, and its
// standard error collected on a thread of its own (it must be drained, or
// the engine blocks on a full pipe). Also reads the child's CPU time and
// peak memory from /proc.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace talmera::bench {

class EngineProcess {
public:
    // Starts `program` with the current environment plus `extraEnv`
    // ("NAME=value" entries, which take precedence).
    EngineProcess(const std::string& program, const std::vector<std::string>& extraEnv) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const std::string& extra : extraEnv) overridden |= extra.substr(0, extra.find('=')) == name;
            if (!overridden) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string programCopy = program;
        char* argv[] = {programCopy.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        toEngine_ = in[1];
        fromEngine_ = out[0];
        errors_ = err[0];
        if (rc != 0) {
            closeAll();
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
        }
        errorReader_ = std::thread([this] { collectErrors(); });
    }

    ~EngineProcess() {
        closeInput();
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (errorReader_.joinable()) errorReader_.join();
        closeAll();
    }

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    void send(const std::string& line) {
        const std::string text = line + "\n";
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(toEngine_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the engine stopped reading its input");
            done += static_cast<size_t>(n);
        }
    }

    // Next line of standard output without its LF; throws when the engine
    // closes its output first.
    std::string readLine() {
        for (;;) {
            if (const size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            char buffer[4096];
            const ssize_t n = read(fromEngine_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the engine ended without a reply");
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Ends the engine's input (it then finishes and exits).
    void closeInput() {
        if (toEngine_ >= 0) close(toEngine_);
        toEngine_ = -1;
    }

    // Standard error lines collected since the last call.
    std::vector<std::string> takeErrorLines() {
        std::lock_guard<std::mutex> lock(errorMutex_);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = errorText_.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(errorText_.substr(start, end - start));
        errorText_.erase(0, start);  // an unfinished last line stays for later
        return lines;
    }

    // CPU time (user + system) of the engine so far, in ms.
    double cpuMs() const {
        const std::string text = readProcFile("stat");
        const size_t close = text.rfind(')');  // the command name may hold spaces
        if (close == std::string::npos) return 0;
        // Fields after the name, counted from 3: utime is 14, stime 15.
        double ticks = 0;
        size_t position = close + 1;
        for (int field = 3; field <= 15; ++field) {
            position = text.find_first_not_of(' ', position);
            if (position == std::string::npos) return 0;
            const size_t end = text.find(' ', position);
            if (field >= 14) ticks += std::atof(text.substr(position, end - position).c_str());
            position = end;
        }
        return ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // Peak resident memory of the engine so far, in MiB.
    double peakMiB() const { return statusMiB("VmHWM:"); }

    // Resident memory of the engine now, in MiB.
    double residentMiB() const { return statusMiB("VmRSS:"); }

private:
    double statusMiB(const std::string& field) const {
        const std::string text = readProcFile("status");
        const size_t at = text.find(field);
        return at == std::string::npos ? 0 : std::atof(text.c_str() + at + field.size()) / 1024.0;
    }

    std::string readProcFile(const char* name) const {
        const std::string path = "/proc/" + std::to_string(pid_) + "/" + name;
        std::string text;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return text;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        close(fd);
        return text;
    }

    void collectErrors() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(errors_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::lock_guard<std::mutex> lock(errorMutex_);
            errorText_.append(buffer, static_cast<size_t>(n));
        }
    }

    void closeAll() {
        for (int* fd : {&toEngine_, &fromEngine_, &errors_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    pid_t pid_ = -1;
    int toEngine_ = -1, fromEngine_ = -1, errors_ = -1;
    std::string pending_;
    std::thread errorReader_;
    std::mutex errorMutex_;  // guards errorText_
    std::string errorText_;
};

}  // namespace talmera::bench
