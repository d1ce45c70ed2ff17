#pragma once
// Command lines, client to engine: HELLO, QUIT, CANCEL and the queued jobs
// CONVERT, BAKE and BANK.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talmera {

// The engine reads command lines of at most this many bytes before the LF.
inline constexpr std::size_t kMaxCommandLine = 8191;

enum class CommandKind {
    Empty,    // nothing left after framing: ignored, no reply
    Hello,    // answered with the Ready line
    Quit,     // no more input is read
    Cancel,   // fields[1] names the job to stop or drop
    Job,      // CONVERT, BAKE or BANK with a job id: queued
    Unknown,  // anything else: answered with unknownCommandReply(fields[0])
};

struct Command {
    CommandKind kind = CommandKind::Empty;
    std::vector<std::string> fields;  // the line's TAB fields (none for Empty)
};

// Frames one line as read (with or without its LF): content up to the first
// NUL, trailing CR/LF removed, split at TAB, classified by field 0 (compared
// byte for byte). HELLO and QUIT take any number of fields; CANCEL and the
// jobs need at least two, else they are Unknown.
Command parseCommand(std::string_view line);

// The Error line that answers a command line longer than kMaxCommandLine,
// given its first kMaxCommandLine bytes: it names the job when those bytes
// begin a job command with a job id, else "-".
std::string commandTooLongReply(std::string_view firstBytes);

}  // namespace talmera
