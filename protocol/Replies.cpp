/*
 * Builds the reply lines the engine writes and parses them back for the client. P, D and E lines
 * share the "<kind>\t<jobId>\t<rest>" shape made by jobLine. Only the free-text message of an E
 * line is sanitized. parseReply splits with splitFields and moves field 1 out as the job id only
 * for P, D and E lines.
 */
#include "Replies.h"

#include "LineFraming.h"

#include <charconv>

namespace talmera {
namespace {

std::string jobLine(char kind, std::string_view jobId, std::string_view rest) {
    std::string line;
    // Three extra bytes: the kind character and the two TABs.
    line.reserve(3 + jobId.size() + rest.size());
    line += kind;
    line += '\t';
    line += jobId;
    line += '\t';
    line += rest;
    return line;
}

std::string fixedSix(double value) {
    // Fixed notation with six decimals of the largest double needs about 317 characters (sign, 309
    // digits, point, 6 decimals), under 400. to_chars ignores the locale, so the point is always
    // ".".
    char buffer[400];  // the largest double has 309 integer digits
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string readyReply() { return "READY\t1"; }

int progressPercent(float fraction) {
    const float percent = fraction * 100.0f;
    // Written as a negated comparison so that NaN (for which every comparison is false), zero and
    // negatives all give 0.
    if (!(percent > 0.0f)) return 0;
    if (percent >= 100.0f) return 100;
    // The cast truncates toward zero: 0.999f gives 99.9 and then 99.
    return static_cast<int>(percent);
}

std::string progressReply(std::string_view jobId, float fraction) {
    return jobLine('P', jobId, std::to_string(progressPercent(fraction)));
}

std::string doneReply(std::string_view jobId, double modelRate, std::string_view provider, std::int64_t windows) {
    // For example a rate of 0.5 is written "0.500000".
    std::string rest = fixedSix(modelRate);
    rest += '\t';
    rest += provider;
    rest += '\t';
    rest += std::to_string(windows);
    return jobLine('D', jobId, rest);
}

std::string cancelledReply(std::string_view jobId) { return jobLine('D', jobId, "cancelled\t-\t0"); }

std::string okReply(std::string_view jobId) { return jobLine('D', jobId, "ok\t-\t0"); }

std::string errorReply(std::string_view jobId, std::string_view message) {
    // Only the message is sanitized; a job id holding a TAB would add a field.
    return jobLine('E', jobId, sanitizeMessage(message));
}

std::string unknownCommandReply(std::string_view word) {
    return errorReply("-", "unknown command: " + std::string(word));
}

Reply parseReply(std::string_view line) {
    // One LF and then one CR are removed, no more. "READY\r\r\n" keeps one CR, so field 0 is
    // "READY\r" and the kind is Unknown.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Reply reply;
    // Checked before fields[0] is read; an empty line stays Unknown with no fields.
    if (line.empty()) return reply;
    std::vector<std::string> fields = splitFields(line);
    const std::string& word = fields[0];
    if (word == "READY") reply.kind = ReplyKind::Ready;
    else if (word == "P") reply.kind = ReplyKind::Progress;
    else if (word == "D") reply.kind = ReplyKind::Done;
    else if (word == "E") reply.kind = ReplyKind::Error;
    std::size_t restFrom = 1;
    const bool namesJob = reply.kind == ReplyKind::Progress || reply.kind == ReplyKind::Done ||
                          reply.kind == ReplyKind::Error;
    // A lone "P", "D" or "E" has no field 1, so hasJobId stays false and rest is empty.
    if (namesJob && fields.size() >= 2) {
        reply.hasJobId = true;
        reply.jobId = std::move(fields[1]);
        restFrom = 2;
    }
    // For READY, its "1" lands in rest.
    for (std::size_t i = restFrom; i < fields.size(); ++i) reply.rest.push_back(std::move(fields[i]));
    return reply;
}

}  // namespace talmera
