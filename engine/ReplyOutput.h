#pragma once
// The engine's standard output: every reply line is written whole under one
// lock, so lines from the input reader, the job loop and a conversion's
// threads never mix within a line.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace talmera {

// Writes one reply line (text without its LF).
using Say = std::function<void(const std::string& line)>;

class ReplyOutput {
public:
    explicit ReplyOutput(int fd) : fd_(fd) {}

    // Writes the text and one LF straight to the descriptor (nothing is left
    // in a buffer), retrying interrupted and partial writes. A failed write
    // (for instance a reader that has gone) loses the line and nothing more.
    void say(std::string_view line);

    ReplyOutput(const ReplyOutput&) = delete;
    ReplyOutput& operator=(const ReplyOutput&) = delete;

private:
    const int fd_;
    std::mutex outMutex_;  // held while one line is written
};

}  // namespace talmera
