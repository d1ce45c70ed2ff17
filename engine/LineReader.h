#pragma once
// The engine's command input: whole lines of at most kMaxCommandLine bytes
// before the LF. A longer line is never handed on in pieces: the rest of it up
// to its LF is read and dropped and the line comes back marked too long, with
// its first kMaxCommandLine bytes, so that it is answered once and never run.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace talmera {

class LineReader {
public:
    // Reads up to `size` bytes into `buffer`; returns the count, 0 at the end
    // of input, below 0 on a read error.
    using ReadBytes = std::function<long(char* buffer, std::size_t size)>;

    struct Line {
        std::string text;      // the line without its LF (too long: its first bytes)
        bool tooLong = false;  // the line held more than kMaxCommandLine bytes
    };

    explicit LineReader(ReadBytes read);

    // Reading from a file descriptor, retrying reads interrupted by a signal.
    static ReadBytes fromDescriptor(int fd);

    // The next line; nothing at the end of input or after a read error. A last
    // line without an LF is a line like any other.
    std::optional<Line> next();

    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

private:
    bool fill();  // reads more input into buffer_; false at the end or on an error

    ReadBytes read_;
    std::string buffer_;    // bytes read and not yet handed on
    std::size_t start_ = 0; // first unconsumed byte of buffer_
    bool ended_ = false;
};

}  // namespace talmera
