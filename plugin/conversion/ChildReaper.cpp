#include "ChildReaper.h"

#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace talmera::ChildReaper {
namespace {

void collect(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

class Reaper {
public:
    Reaper() = default;
    // Runs when the library is unloaded or the host exits: the children handed
    // over are collected before the code that collects them goes.
    ~Reaper() {
        std::thread last;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            last = std::move(worker_);
        }
        if (last.joinable()) last.join();
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    void adopt(pid_t child) noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        try {
            waiting_.push_back(child);
        } catch (...) {
            lock.unlock();
            collect(child);
            return;
        }
        if (working_) return;  // the running worker takes it too
        // A worker that found nothing more to do has returned or is returning.
        std::thread finished = std::move(worker_);
        try {
            worker_ = std::thread([this] { work(); });
            working_ = true;
        } catch (...) {
            waiting_.pop_back();
            lock.unlock();
            if (finished.joinable()) finished.join();
            collect(child);
            return;
        }
        lock.unlock();
        if (finished.joinable()) finished.join();
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!waiting_.empty()) {
            const pid_t child = waiting_.back();
            waiting_.pop_back();
            lock.unlock();
            collect(child);
            lock.lock();
        }
        working_ = false;
    }

    std::mutex mutex_;
    std::vector<pid_t> waiting_;  // handed over, not yet being collected
    std::thread worker_;          // the last worker started; joined by the next start or at unload
    bool working_ = false;        // the worker still takes children from `waiting_`
};

}  // namespace

void adopt(pid_t child) noexcept {
    static Reaper reaper;
    reaper.adopt(child);
}

}  // namespace talmera::ChildReaper
