#pragma once
// The pipeline whose conversion is running, so that the input reader can stop
// it at once (CANCEL of the running job, QUIT, end of input). Set just before
// a conversion starts and cleared just after it returns or throws, both on the
// job worker; the pipeline cache changes only while none is set, so an abort
// never meets a pipeline that is being destroyed.

#include <mutex>
#include <string>

namespace talmera {

class Pipeline;

class ActiveConversion {
public:
    void begin(Pipeline& pipeline, const std::string& jobId);
    void end();
    // Aborts the running conversion, if any; any thread.
    void abort();
    // Aborts it only when it belongs to the job `jobId`: a CANCEL that meets
    // the end of its job must not stop the next one.
    void abortJob(const std::string& jobId);

private:
    std::mutex activeMutex_;
    Pipeline* active_ = nullptr;  // not owned; guarded by activeMutex_, as is jobId_
    std::string jobId_;
};

// Marks a pipeline as running for one conversion.
class ActiveScope {
public:
    ActiveScope(ActiveConversion& active, Pipeline& pipeline, const std::string& jobId) : active_(active) {
        active_.begin(pipeline, jobId);
    }
    ~ActiveScope() { active_.end(); }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    ActiveConversion& active_;
};

}  // namespace talmera
