#include "conversion/ConverterRun.h"

#include "conversion/SpawnedProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace talmera {
namespace {

constexpr int kPollMs = 100;
constexpr std::size_t kChunk = 512;
constexpr int kTailChars = 400;
// Only the head of a line is looked at; the rest of a longer one is dropped.
constexpr std::size_t kMaxLine = 4096;

// The whole number at the start of the text, as atoi reads one, but held
// within the int range instead of overflowing.
int leadingInt(const std::string& text) {
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) return 0;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min<long long>(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
    return static_cast<int>(std::clamp<long long>(negative ? -value : value, INT_MIN, INT_MAX));
}

// The converter's bytes as text: UTF-8 when they are, else with every
// non-ASCII byte shown as "?" (a cut or foreign encoding must not garble more).
juce::String textOf(const char* bytes, std::size_t count) {
    if (juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(count)))
        return juce::String::fromUTF8(bytes, static_cast<int>(count));
    std::string ascii(bytes, count);
    for (char& c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return juce::String(ascii);
}

// Splits the output into lines (at LF, CR or CR LF) as it comes.
class OutputLines {
public:
    OutputLines(ConverterRun& run, const std::function<void(int)>& progress) : run_(run), progress_(progress) {}

    void take(const char* bytes, std::size_t count) {
        all_.append(bytes, count);
        for (std::size_t i = 0; i < count; ++i) {
            const char c = bytes[i];
            if (c == '\n' || c == '\r') {
                finishLine();
            } else if (line_.size() < kMaxLine) {
                line_.push_back(c);
            }
        }
        // Keep a little more than the tail: it is cut by characters, not bytes.
        if (all_.size() > 4 * kTailChars) all_.erase(0, all_.size() - 4 * kTailChars);
    }

    void finish() {
        finishLine();
        // Start at a character's first byte: the kept bytes may begin inside one.
        std::size_t start = 0;
        while (start < all_.size() && (static_cast<unsigned char>(all_[start]) & 0xC0) == 0x80) ++start;
        const juce::String text = textOf(all_.data() + start, all_.size() - start);
        run_.tail = text.substring(std::max(0, text.length() - kTailChars));
    }

private:
    void finishLine() {
        if (line_.rfind("PROGRESS ", 0) == 0) {
            if (progress_) progress_(std::clamp(leadingInt(line_.substr(9)), 0, 100));
        } else if (line_.rfind("ERROR ", 0) == 0) {
            run_.error = textOf(line_.data() + 6, line_.size() - 6);
        }
        line_.clear();
    }

    ConverterRun& run_;
    const std::function<void(int)>& progress_;
    std::string line_;
    std::string all_;
};

}  // namespace

ConverterRun runConverter(const std::vector<std::string>& argv, const std::function<void(int)>& progress,
                          const std::function<bool()>& stop) {
    ConverterRun run;
    SpawnedProcess child;
    if (!child.startReadOnly(argv)) return run;
    OutputLines lines(run, progress);
    char buffer[kChunk];
    bool outputOpen = true;
    for (;;) {
        if (stop && stop()) {
            child.kill();
            run.end = ConverterRun::End::stopped;
            lines.finish();
            return run;
        }
        if (outputOpen) {
            std::size_t got = 0;
            const auto result = child.read(buffer, sizeof buffer, got, kPollMs, -1);
            if (result == SpawnedProcess::ReadResult::data) lines.take(buffer, got);
            if (result == SpawnedProcess::ReadResult::ended) outputOpen = false;
            // A quiet pipe after the exit: something the converter left behind holds it open.
            if (result == SpawnedProcess::ReadResult::timeout && !child.running()) break;
            if (result != SpawnedProcess::ReadResult::ended) continue;
        }
        // The output has ended: wait for the exit, still heeding the stop request.
        if (!child.running()) break;
        juce::Thread::sleep(kPollMs);
    }
    run.end = ConverterRun::End::exited;
    run.exitStatus = child.exitStatus();
    lines.finish();
    return run;
}

juce::String untrustedReason(const juce::File& file) {
    struct stat st {};
    if (::stat(file.getFullPathName().toRawUTF8(), &st) != 0) return "cannot be examined";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by others";
    if (st.st_uid != ::getuid() && st.st_uid != 0) return "owned by another user";
    return {};
}

juce::File resolveProgram(const juce::String& program) {
    if (program.containsChar('/')) return juce::File::getCurrentWorkingDirectory().getChildFile(program);
    const juce::String path = juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin");
    for (const auto& folder : juce::StringArray::fromTokens(path, ":", {})) {
        if (!juce::File::isAbsolutePath(folder)) continue;  // never the current folder by accident
        const juce::File candidate = juce::File(folder).getChildFile(program);
        if (candidate.existsAsFile() && ::access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace talmera
