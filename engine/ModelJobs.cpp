#include "ModelJobs.h"

#include <stdexcept>

#include "LineProtocol.h"
#include "pth/Bake.h"
#include "pth/FaissIndex.h"
#include "pth/IndexBankWriter.h"
#include "pth/PthInfo.h"
#include "pth/SkeletonMeta.h"

namespace talmera {

// Failures are thrown: the job loop turns them into the job's one E line.
void runBake(const std::vector<std::string>& fields, const Say& say) {
    const std::string& jobId = fields.at(1);
    if (fields.size() != 5) {
        say(errorReply(jobId, "bad BAKE arity"));
        return;
    }
    const std::string& checkpoint = fields[2];
    const std::string& skeleton = fields[3];
    const pth::PthInfo info = pth::inspectPth(checkpoint);
    if (!info.ok) throw std::runtime_error("cannot read checkpoint: " + info.error);
    if (!pth::skeletonMatches(pth::readSkeletonMeta(skeleton), info))
        throw std::runtime_error("skeleton does not fit this model");
    pth::bake(checkpoint, skeleton, fields[4]);
    say(okReply(jobId));
}

void runBank(const std::vector<std::string>& fields, const Say& say) {
    const std::string& jobId = fields.at(1);
    if (fields.size() != 4) {
        say(errorReply(jobId, "bad BANK arity"));
        return;
    }
    pth::writeBank(fields[3], pth::readFaissIndex(fields[2]), pth::kMaxBankVectors);
    say(okReply(jobId));
}

}  // namespace talmera
