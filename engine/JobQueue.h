#pragma once
// The engine's job queue and its worker loop. The input reader queues jobs,
// cancels them and ends the input; the worker (the main thread) runs one job
// at a time in arrival order and, once a conversion has left pipelines loaded,
// trims their memory after a quiet spell.
//
// Shared state, all under mutex_: the queue, the running job's id and the id
// of a cancel that matched it; quitting_ is also read without the lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace talmera {

// One queued command line: its TAB fields, field 0 "CONVERT", "BAKE" or "BANK".
// Moved through the queue, never copied.
struct Job {
    std::vector<std::string> fields;

    Job() = default;
    explicit Job(std::vector<std::string> f) : fields(std::move(f)) {}
    Job(Job&&) = default;
    Job& operator=(Job&&) = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
};

class JobQueue {
public:
    // Quiet time after a conversion before the loaded pipelines are trimmed.
    static constexpr std::chrono::nanoseconds kIdleTrimDelay{4000000000};

    // Input reader side.
    void push(Job job);
    // Drops every queued job whose field 1 is `id` (without any reply) and
    // marks the running job cancelled when its id is `id`; returns whether it
    // was the running job's id.
    bool cancel(const std::string& id);
    // No more input: queued jobs still run, running and later conversions are
    // told to stop, and the worker loop ends once the queue is empty.
    void endInput();

    // True once the input has ended.
    bool quitting() const { return quitting_.load(); }
    // The cancel test of a running job: its id was cancelled, or the input ended.
    bool cancelRequested(const std::string& jobId) const;

    // The worker loop, on the thread that owns the queue's jobs. `runJob` runs
    // one job and writes its replies; `trimIdle` trims the loaded pipelines
    // once `trimDelay` has passed without a job after a CONVERT job. Returns
    // when the input has ended and the queue is empty.
    void runWorker(const std::function<void(Job&)>& runJob, const std::function<void()>& trimIdle,
                   std::chrono::nanoseconds trimDelay = kIdleTrimDelay);

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;   // the worker waits on it, with mutex_
    std::deque<Job> queue_;          // pending jobs, first in, first out
    std::string currentId_;          // field 1 of the running job; empty between jobs
    std::string cancelId_;           // id of a cancel that matched the running job
    std::atomic<bool> quitting_{false};  // set once, under mutex_
};

}  // namespace talmera
