/*
 * Each member takes activeMutex_, so an abort from the reader thread sees either the pipeline and
 * job that begin set or nothing, never a pointer that end is clearing.
 */
#include "ActiveConversion.h"

#include "pipeline/Pipeline.h"

namespace talmera {

void ActiveConversion::begin(Pipeline& pipeline, const std::string& jobId) {
    std::lock_guard lock(activeMutex_);
    active_ = &pipeline;
    jobId_ = jobId;
}

void ActiveConversion::end() {
    std::lock_guard lock(activeMutex_);
    active_ = nullptr;
    jobId_.clear();
}

void ActiveConversion::abort() {
    std::lock_guard lock(activeMutex_);
    if (active_) active_->abort();
}

void ActiveConversion::abortJob(const std::string& jobId) {
    std::lock_guard lock(activeMutex_);
    if (active_ && jobId_ == jobId) active_->abort();
}

}  // namespace talmera
