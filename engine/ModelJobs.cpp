/*
 * Answers BAKE and BANK jobs with one error reply each: a wrong field count gets the arity error,
 * a right one an error saying the work is unavailable.
 */
#include "ModelJobs.h"

#include "LineProtocol.h"

namespace talmera {

void runBake(const std::vector<std::string>& fields, const Say& say) {
    // at(1) throws std::out_of_range when field 1 is missing.
    const std::string& jobId = fields.at(1);
    if (fields.size() != 5) {
        say(errorReply(jobId, "bad BAKE arity"));
        return;
    }
    say(errorReply(jobId, "baking is not available in this build"));
}

void runBank(const std::vector<std::string>& fields, const Say& say) {
    const std::string& jobId = fields.at(1);
    if (fields.size() != 4) {
        say(errorReply(jobId, "bad BANK arity"));
        return;
    }
    say(errorReply(jobId, "index banks are not available in this build"));
}

}  // namespace talmera
