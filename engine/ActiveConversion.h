#pragma once
// The pipeline whose conversion is running, so that the input reader can stop
// it at once (CANCEL of the running job, QUIT, end of input). Set just before
// a conversion starts and cleared just after it returns or throws, both on the
// job worker; the pipeline cache changes only while none is set, so abort()
// never meets a pipeline that is being destroyed.

#include <mutex>

namespace talmera {

class Pipeline;

class ActiveConversion {
public:
    void begin(Pipeline& pipeline);
    void end();
    // Aborts the running conversion, if any; any thread.
    void abort();

private:
    std::mutex activeMutex_;
    Pipeline* active_ = nullptr;  // not owned; guarded by activeMutex_
};

// Marks a pipeline as running for one conversion.
class ActiveScope {
public:
    ActiveScope(ActiveConversion& active, Pipeline& pipeline) : active_(active) { active_.begin(pipeline); }
    ~ActiveScope() { active_.end(); }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    ActiveConversion& active_;
};

}  // namespace talmera
