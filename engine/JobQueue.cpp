/*
 * Keeps one first-in, first-out list of jobs under one mutex. push, cancel and endInput run on the
 * input side. runWorker pops one job at a time and runs it with the lock released. endInput wakes
 * the worker so that it drains the queue and returns. currentId_ and cancelId_ tie a cancel to the
 * job that is running.
 */
#include "JobQueue.h"

#include <algorithm>

namespace talmera {
namespace {

const std::string& jobId(const Job& job) {
    static const std::string none;
    // Jobs with fewer than two fields have no id, so they match only an empty id.
    return job.fields.size() >= 2 ? job.fields[1] : none;
}

}  // namespace

void JobQueue::push(Job job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    wake_.notify_one();
}

bool JobQueue::cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    const bool running = id == currentId_;
    // The running job is not removed here: runJob must poll cancelRequested and stop by itself.
    if (running) cancelId_ = id;
    std::erase_if(queue_, [&](const Job& job) { return jobId(job) == id; });
    return running;
}

void JobQueue::endInput() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
}

bool JobQueue::cancelRequested(const std::string& jobId) const {
    if (quitting_) return true;
    std::lock_guard lock(mutex_);
    return cancelId_ == jobId;
}

void JobQueue::runWorker(const std::function<void(Job&)>& runJob, const std::function<void()>& trimIdle,
                         std::chrono::nanoseconds trimDelay) {
    bool trimPending = false;
    for (;;) {
        std::unique_lock lock(mutex_);
        const auto ready = [this] { return quitting_ || !queue_.empty(); };
        if (trimPending) {
            const auto deadline = std::chrono::steady_clock::now() + trimDelay;
            // wait_until returns false only when the deadline passed with nothing queued and input
            // still open, so trimming happens only while idle.
            if (!wake_.wait_until(lock, deadline, ready)) {
                lock.unlock();
                trimIdle();
                trimPending = false;
                continue;
            }
        } else {
            wake_.wait(lock, ready);
        }
        if (queue_.empty()) return;

        Job job = std::move(queue_.front());
        queue_.pop_front();
        currentId_ = jobId(job);
        cancelId_.clear();
        lock.unlock();

        runJob(job);
        if (!job.fields.empty() && job.fields[0] == "CONVERT") trimPending = true;

        lock.lock();
        currentId_.clear();
    }
}

}  // namespace talmera
