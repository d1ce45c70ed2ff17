/*
 * Turns one raw command line into a Command by cutting it at NUL, stripping its line end,
 * splitting it at TAB and classifying field 0. The reply for an over-long line reuses that parse
 * on the line's first bytes to recover a job id.
 */
#include "Commands.h"

#include "LineFraming.h"
#include "Replies.h"

namespace talmera {

Command parseCommand(std::string_view line) {
    const std::string_view content = stripLineEnd(cutAtNul(line));
    // Checked before fields[0] is read: an empty line gives kind Empty with no fields. Once the
    // content is non-empty, splitFields gives at least one field.
    if (content.empty()) return {};
    Command command{CommandKind::Unknown, splitFields(content)};
    const std::string& word = command.fields[0];
    // A bare "CANCEL" or "BAKE" with no second field falls through to Unknown.
    const bool hasId = command.fields.size() >= 2;
    if (word == "HELLO") {
        command.kind = CommandKind::Hello;
    } else if (word == "QUIT") {
        command.kind = CommandKind::Quit;
    } else if (word == "CANCEL" && hasId) {
        command.kind = CommandKind::Cancel;
    } else if ((word == "CONVERT" || word == "BAKE" || word == "BANK") && hasId) {
        command.kind = CommandKind::Job;
    }
    return command;
}

std::string commandTooLongReply(std::string_view firstBytes) {
    const Command start = parseCommand(firstBytes);
    // Only a Job names its id here: "CANCEL\tx…" that is too long still gets "-".
    const std::string jobId = start.kind == CommandKind::Job ? start.fields[1] : "-";
    return errorReply(jobId, "command line too long");
}

}  // namespace talmera
