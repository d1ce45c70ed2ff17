/*
 * Splits bytes from a read callback into LF-terminated lines held in buffer_. start_ marks the
 * consumed prefix, which fill compacts away before each read. next first looks for a line short
 * enough, reading more as needed. An over-long line is cut to its first kMaxCommandLine bytes, and
 * the rest is skipped through the next LF.
 */
#include "LineReader.h"

#include "Commands.h"

#include <unistd.h>

#include <cerrno>

namespace talmera {
namespace {

constexpr std::size_t kReadSize = 8192;

}  // namespace

LineReader::LineReader(ReadBytes read) : read_(std::move(read)) {}

LineReader::ReadBytes LineReader::fromDescriptor(int fd) {
    return [fd](char* buffer, std::size_t size) -> long {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0 || errno != EINTR) return static_cast<long>(n);
        }
    };
}

bool LineReader::fill() {
    if (ended_) return false;
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kReadSize);
    const long n = read_(buffer_.data() + old, kReadSize);
    // A read error (n < 0) is handled like end of input: nothing is appended, and ended_ stops any
    // further read.
    buffer_.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) ended_ = true;
    return n > 0;
}

std::optional<LineReader::Line> LineReader::next() {
    // A line that fits has its LF within the first kMaxCommandLine + 1 bytes.
    for (;;) {
        const std::size_t available = buffer_.size() - start_;
        const auto lf = buffer_.find('\n', start_);
        // Were the limit 4, "abcd\n" gives lf - start_ == 4 and fits, while "abcde\n" gives 5 and
        // goes to the too-long path.
        if (lf != std::string::npos && lf - start_ <= kMaxCommandLine) {
            Line line{buffer_.substr(start_, lf - start_), false};
            start_ = lf + 1;
            return line;
        }
        if (available > kMaxCommandLine) break;
        if (!fill()) {
            if (buffer_.size() == start_) return std::nullopt;
            Line last{buffer_.substr(start_), false};
            start_ = buffer_.size();
            return last;
        }
    }

    // Longer than the limit, unless only CR bytes follow the first
    // kMaxCommandLine bytes: those are stripped from every line's end anyway.
    Line line{buffer_.substr(start_, kMaxCommandLine), false};
    start_ += kMaxCommandLine;
    for (;;) {
        const auto lf = buffer_.find('\n', start_);
        const std::size_t end = lf == std::string::npos ? buffer_.size() : lf;
        // A find_first_not_of result of npos never compares below end, so a tail of only CR bytes
        // leaves tooLong false.
        if (buffer_.find_first_not_of('\r', start_) < end) line.tooLong = true;
        if (lf != std::string::npos) {
            start_ = lf + 1;
            break;
        }
        start_ = buffer_.size();
        if (!fill()) break;
    }
    return line;
}

}  // namespace talmera
