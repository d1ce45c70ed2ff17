// A stand-in for talmera-convd, for the client's tests only. It speaks the
// engine line protocol and, told so through environment variables (read once
// at start), misbehaves in the ways a real engine can:
//
//   QUENDA_FAKE_LOG=<file>        append "pid <n>", "fds <open descriptors>" and then
//                                 every line received
//   QUENDA_FAKE_GREETING=<text>   greet with this line instead of "READY\t1"
//   QUENDA_FAKE_SILENT            never greet (but keep reading)
//   QUENDA_FAKE_EXIT_AT_START     exit at once, before greeting (as when a library is missing)
//   QUENDA_FAKE_STARTS_ONCE       only the first stand-in of the log starts; every later one
//                                 exits at once, before greeting (an engine that will not
//                                 come back after a death)
//   QUENDA_FAKE_CLOSE_INPUT       close standard input before greeting and stay alive
//   QUENDA_FAKE_IGNORE_QUIT       ignore QUIT and the end of input; stay alive until killed
//   QUENDA_FAKE_IGNORE_CANCEL     log CANCEL but let the job run on
//   QUENDA_FAKE_STEPS=<n>         progress lines per CONVERT (default 3)
//   QUENDA_FAKE_STEP_MS=<ms>      pause before each progress line (default 10)
//   QUENDA_FAKE_CRASH_AT=<n>      die by SIGKILL after n progress lines of a CONVERT
//   QUENDA_FAKE_CRASH_ACCEL1      die by SIGKILL on every CONVERT that asks for acceleration
//   QUENDA_FAKE_HOLD_AT=<n>       after n progress lines of a CONVERT, send nothing more until
//                                 CANCEL (or QUIT, or the end of input)
//   QUENDA_FAKE_OUTPUT=<how>      a finished CONVERT writes its output file: "copy" copies the
//                                 input file, "garbage" writes bytes no audio reader takes
//   QUENDA_FAKE_PROVIDER=<name>   the provider a finished CONVERT names (default "CPU")
//   QUENDA_FAKE_NOISE             before a job's own lines, send noise and other jobs' lines
//   QUENDA_FAKE_LONG_LINE=<n>     before a job's own lines, send n bytes without a line end,
//                                 then the line end; "endless" never ends the line
//   QUENDA_FAKE_REPLY=<text>      end every job with this text (and an LF) instead,
//                                 "{id}" replaced by the job id
//   QUENDA_FAKE_EXIT_AFTER_JOB    exit after each job's final line
//   QUENDA_FAKE_BAKE=<how>        BAKE jobs: "write" writes a small file at the output path
//                                 and answers done, "fail" answers an error, "oom" answers
//                                 the engine's out-of-memory error, "crash" dies
//                                 by SIGKILL, "hold" answers nothing until QUIT or the end
//                                 of input; a list such as "write,hold" gives the n-th BAKE
//                                 of this stand-in the n-th way, the last one for the rest
//   QUENDA_FAKE_BANK=<how>        the same for BANK jobs
//
// Without switches: "READY\t1", then CONVERT gives progress and
// "D\t<id>\t40000.000000\tCPU\t3" (cancelled form on CANCEL or QUIT), BAKE and
// BANK give "D\t<id>\tok\t-\t0", HELLO gives "READY\t1", wrong field counts and
// unknown commands give the engine's error lines.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

int envInt(const char* name, int fallback) {
    const auto value = env(name);
    return value ? std::atoi(value->c_str()) : fallback;
}

struct Switches {
    std::optional<std::string> log = env("QUENDA_FAKE_LOG");
    std::string greeting = env("QUENDA_FAKE_GREETING").value_or("READY\t1");
    bool silent = env("QUENDA_FAKE_SILENT").has_value();
    bool exitAtStart = env("QUENDA_FAKE_EXIT_AT_START").has_value();
    bool startsOnce = env("QUENDA_FAKE_STARTS_ONCE").has_value();
    bool closeInput = env("QUENDA_FAKE_CLOSE_INPUT").has_value();
    bool ignoreQuit = env("QUENDA_FAKE_IGNORE_QUIT").has_value();
    bool ignoreCancel = env("QUENDA_FAKE_IGNORE_CANCEL").has_value();
    int steps = envInt("QUENDA_FAKE_STEPS", 3);
    int stepMs = envInt("QUENDA_FAKE_STEP_MS", 10);
    int crashAt = envInt("QUENDA_FAKE_CRASH_AT", -1);
    bool crashAccel1 = env("QUENDA_FAKE_CRASH_ACCEL1").has_value();
    int holdAt = envInt("QUENDA_FAKE_HOLD_AT", -1);
    std::string output = env("QUENDA_FAKE_OUTPUT").value_or("");
    std::string provider = env("QUENDA_FAKE_PROVIDER").value_or("CPU");
    bool noise = env("QUENDA_FAKE_NOISE").has_value();
    std::optional<std::string> longLine = env("QUENDA_FAKE_LONG_LINE");
    std::optional<std::string> reply = env("QUENDA_FAKE_REPLY");
    bool exitAfterJob = env("QUENDA_FAKE_EXIT_AFTER_JOB").has_value();
    std::string bake = env("QUENDA_FAKE_BAKE").value_or("");
    std::string bank = env("QUENDA_FAKE_BANK").value_or("");
};

const Switches& switches() {
    static const Switches s;
    return s;
}

void logLine(const std::string& text) {
    if (!switches().log) return;
    std::ofstream(*switches().log, std::ios::app) << text << '\n';
}

void writeRaw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(0);  // the client has gone
        done += static_cast<std::size_t>(n);
    }
}

void send(const std::string& line) { writeRaw(line + "\n"); }

[[noreturn]] void stayAliveUntilKilled() {
    for (;;) ::pause();
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') fields.emplace_back();
        else fields.back().push_back(c);
    }
    return fields;
}

// Standard input, line by line, with time-outs so a job can watch for CANCEL.
class Input {
public:
    // False on time-out or at the end of input (then `ended` is true).
    bool next(std::string& line, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                logLine(line);
                return true;
            }
            if (ended) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            pollfd fd{0, POLLIN, 0};
            const int rc = ::poll(&fd, 1, timeoutMs < 0 ? -1 : static_cast<int>(left < 0 ? 0 : left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc == 0) return false;
            char chunk[4096];
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ended = true;
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    bool ended = false;

private:
    std::string buffer_;
};

Input input;
bool quitting = false;  // QUIT or end of input seen

// Handles a line that arrives while a job runs; true when it stops the job.
bool stopsJob(const std::string& line, const std::string& jobId) {
    const auto fields = split(line);
    if (fields[0] == "QUIT" && !switches().ignoreQuit) {
        quitting = true;
        return true;
    }
    if (fields[0] == "HELLO") send("READY\t1");
    return fields[0] == "CANCEL" && fields.size() >= 2 && fields[1] == jobId && !switches().ignoreCancel;
}

void sendNoise(const std::string& id) {
    const std::string other = id + "0";
    send("P\t" + other + "\t50");
    send("D\t" + other + "\t1.000000\tCoreML\t9");
    send("E\t" + other + "\tnot yours");
    send("P\t" + id);
    send("X\t" + id + "\tstrange");
    send("READY\t1");
    send("");
    send("\r");
    send("garbage without tabs");
    send("E\t-\tunknown command: x");
    send("P\t" + id + "0\t70");
}

void sendLongLine() {
    const std::string& length = *switches().longLine;
    const std::string block(65536, 'x');
    if (length == "endless") {
        for (;;) writeRaw(block);
    }
    for (long left = std::atol(length.c_str()); left > 0; left -= static_cast<long>(block.size()))
        writeRaw(block.substr(0, static_cast<std::size_t>(std::min<long>(left, static_cast<long>(block.size())))));
    writeRaw("\n");
}

std::string finalReply(const std::string& id, const std::string& normal) {
    if (!switches().reply) return normal;
    std::string text = *switches().reply;
    for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}", at + id.size()))
        text.replace(at, 4, id);
    return text;
}

// Waits `ms` while watching the input; true when the job is to stop (CANCEL
// of this job, QUIT or the end of input).
bool jobStopsWithin(const std::string& id, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (quitting) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        std::string line;
        if (input.next(line, static_cast<int>(left))) {
            if (stopsJob(line, id)) return true;
        } else if (input.ended) {
            if (!switches().ignoreQuit) {
                quitting = true;
                return true;
            }
            ::usleep(static_cast<useconds_t>(left) * 1000);
            return false;
        }
    }
}

// Writes a finished CONVERT's output file the way QUENDA_FAKE_OUTPUT says.
void writeOutput(const std::string& inputPath, const std::string& outputPath) {
    if (switches().output == "copy") {
        std::ifstream from(inputPath, std::ios::binary);
        std::ofstream(outputPath, std::ios::binary) << from.rdbuf();
    } else if (switches().output == "garbage") {
        std::ofstream(outputPath, std::ios::binary) << "not a sound file at all\n";
    }
}

void runConvert(const std::vector<std::string>& fields) {
    const std::string& id = fields[1];
    if (fields.size() != 17 && fields.size() != 18) {
        send("E\t" + id + "\tbad CONVERT arity");
        return;
    }
    if (switches().crashAccel1 && fields[11] == "1") ::kill(::getpid(), SIGKILL);
    const std::string cancelled = "D\t" + id + "\tcancelled\t-\t0";
    const auto hold = [&] {
        while (!jobStopsWithin(id, 1000)) {
        }
        send(finalReply(id, cancelled));
    };
    if (switches().holdAt == 0) return hold();
    const int steps = switches().steps;
    for (int step = 1; step <= steps; ++step) {
        if (jobStopsWithin(id, switches().stepMs)) {
            send(finalReply(id, cancelled));
            return;
        }
        send("P\t" + id + "\t" + std::to_string(step * 100 / steps));
        if (step == switches().crashAt) ::kill(::getpid(), SIGKILL);
        if (step == switches().holdAt) return hold();
    }
    writeOutput(fields[2], fields[3]);
    send(finalReply(id, "D\t" + id + "\t40000.000000\t" + switches().provider + "\t3"));
}

// A BAKE or BANK job done the way `how` says; `output` is its output path.
std::string modelJob(const std::string& id, const std::string& how, const std::string& output,
                     const std::string& word) {
    if (how == "crash") ::kill(::getpid(), SIGKILL);
    if (how == "hold") {
        while (!jobStopsWithin(id, 1000)) {
        }
        return "E\t" + id + "\t" + word + " stopped";
    }
    if (how == "fail") return "E\t" + id + "\t" + word + " failed in the stand-in";
    if (how == "oom") return "E\t" + id + "\tstd::bad_alloc";
    if (how == "write") std::ofstream(output, std::ios::binary) << "stand-in " << word << " output\n";
    return finalReply(id, "D\t" + id + "\tok\t-\t0");
}

// The n-th (from 0) entry of a comma-separated list, the last one past its end.
std::string nth(const std::string& list, int n) {
    std::size_t begin = 0;
    for (; n > 0; --n) {
        const auto comma = list.find(',', begin);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return list.substr(begin, list.find(',', begin) - begin);
}

void runJob(const std::vector<std::string>& fields) {
    static int bakes = 0;
    static int banks = 0;
    const std::string& id = fields[1];
    if (switches().noise) sendNoise(id);
    if (switches().longLine) sendLongLine();
    if (fields[0] == "CONVERT") {
        if (switches().crashAt == 0) ::kill(::getpid(), SIGKILL);
        runConvert(fields);
    } else if (fields[0] == "BAKE") {
        send(fields.size() == 5 ? modelJob(id, nth(switches().bake, bakes++), fields[4], "BAKE")
                                : "E\t" + id + "\tbad BAKE arity");
    } else {
        send(fields.size() == 4 ? modelJob(id, nth(switches().bank, banks++), fields[3], "BANK")
                                : "E\t" + id + "\tbad BANK arity");
    }
    if (switches().exitAfterJob) std::_Exit(0);
}

// The descriptors this process holds, e.g. "0 1 2".
std::string openDescriptors() {
    std::string list;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) continue;
        if (!list.empty()) list += ' ';
        list += std::to_string(fd);
    }
    return list;
}

}  // namespace

// A stand-in started before this one logged its pid.
bool startedBefore() {
    if (!switches().log) return false;
    std::ifstream in(*switches().log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("pid ", 0) == 0) return true;
    return false;
}

int main() {
    const bool later = startedBefore();
    logLine("pid " + std::to_string(::getpid()));
    logLine("fds " + openDescriptors());
    if (switches().exitAtStart || (switches().startsOnce && later)) return 1;
    if (switches().closeInput) {
        ::close(0);
        if (!switches().silent) send(switches().greeting);
        stayAliveUntilKilled();
    }
    if (!switches().silent) send(switches().greeting);
    std::string line;
    while (!quitting) {
        if (!input.next(line, -1)) {
            if (switches().ignoreQuit) stayAliveUntilKilled();
            break;
        }
        const auto fields = split(line);
        const std::string& word = fields[0];
        if (word == "HELLO") {
            send("READY\t1");
        } else if (word == "QUIT") {
            if (!switches().ignoreQuit) break;
        } else if (word == "CANCEL" && fields.size() >= 2) {
            // nothing runs: no effect
        } else if ((word == "CONVERT" || word == "BAKE" || word == "BANK") && fields.size() >= 2) {
            runJob(fields);
        } else {
            send("E\t-\tunknown command: " + word);
        }
    }
    return 0;
}
