#pragma once
// Reply lines, engine to client: how the engine writes them and how the client
// reads them back. Every reply is one line; the functions here give its text
// without the LF.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talmera {

enum class ReplyKind {
    Ready,     // "READY\t1": the greeting, and the answer to HELLO
    Progress,  // "P\t<jobId>\t<percent>"
    Done,      // "D\t<jobId>\t..." (converted, cancelled or ok)
    Error,     // "E\t<jobId>\t<message>"; "-" for a line that was not a command
    Unknown,   // any other field 0, or an empty line
};

std::string readyReply();

// p x 100 in single precision, truncated toward zero, held to 0 ... 100
// (0.999 gives 99, one third 33); NaN gives 0.
int progressPercent(float fraction);
std::string progressReply(std::string_view jobId, float fraction);

// "D\t<jobId>\t<modelRate with six decimals>\t<provider>\t<windows>"; the rate
// is written with "." whatever the locale.
std::string doneReply(std::string_view jobId, double modelRate, std::string_view provider, std::int64_t windows);
std::string cancelledReply(std::string_view jobId);  // "D\t<jobId>\tcancelled\t-\t0"
std::string okReply(std::string_view jobId);         // "D\t<jobId>\tok\t-\t0"

// "E\t<jobId>\t<message>", the message's TAB, LF and CR turned into spaces.
// The job id is copied byte for byte.
std::string errorReply(std::string_view jobId, std::string_view message);

// "E\t-\tunknown command: <word>", the word's TAB, LF and CR turned into spaces.
std::string unknownCommandReply(std::string_view word);

// The message of the Error line that answers a BAKE or BANK job the engine ran
// out of memory on, whatever text the allocator's exception carries; the
// text both C++ libraries give std::bad_alloc. The client does not retry such
// a file in its own process, where memory is just as short.
inline constexpr std::string_view kOutOfMemoryMessage = "std::bad_alloc";

// One reply line as the client reads it.
struct Reply {
    ReplyKind kind = ReplyKind::Unknown;
    bool hasJobId = false;           // a P, D or E line with a field 1
    std::string jobId;               // that field 1, byte for byte
    std::vector<std::string> rest;   // the fields after the job id; for READY and
                                     // Unknown lines, the fields after field 0
};

// Reads one reply line; a trailing LF and then one CR before it are ignored,
// so lines ending in CR LF read like lines ending in LF.
Reply parseReply(std::string_view line);

}  // namespace talmera
