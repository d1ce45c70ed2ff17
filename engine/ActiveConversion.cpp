#include "ActiveConversion.h"

#include "Pipeline.h"

namespace talmera {

void ActiveConversion::begin(Pipeline& pipeline) {
    std::lock_guard lock(activeMutex_);
    active_ = &pipeline;
}

void ActiveConversion::end() {
    std::lock_guard lock(activeMutex_);
    active_ = nullptr;
}

void ActiveConversion::abort() {
    std::lock_guard lock(activeMutex_);
    if (active_) active_->abort();
}

}  // namespace talmera
