/*
 * Drives JobQueue from two threads: a Worker runs runWorker on its own thread while the test
 * thread pushes, cancels and ends input. A job with id "hold" pins the worker mid-run, so the
 * state of the queue is known when the test acts. The tests check which jobs run, in what order,
 * and whether each sees its cancel test true. They also time the trim callback, expected once
 * after a quiet spell of trimDelay following a CONVERT, and never after BAKE or BANK alone.
 */
#include "JobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>

namespace talmera {
namespace {

using namespace std::chrono_literals;

// A job with only the command and id fields; the worker reads fields[1] as the id.
Job job(const std::string& command, const std::string& id) { return Job({command, id}); }

// Runs the worker loop on its own thread; the test thread plays the input
// reader. The job with id "hold" waits on `release` after signalling `started`.
class Worker {
public:
    // The one-hour default keeps trims out of tests that do not measure them.
    explicit Worker(JobQueue& queue, std::chrono::nanoseconds trimDelay = 1h) : queue_(queue) {
        thread_ = std::thread([this, trimDelay] {
            // The trim callback only counts; the run callback records each job.
            queue_.runWorker([this](Job& j) { run(j); }, [this] { trims.fetch_add(1); }, trimDelay);
        });
    }
    // Ending input here keeps a failed test from destroying a joinable thread, which would
    // terminate the process.
    ~Worker() {
        if (thread_.joinable()) finish();
    }
    void join() { thread_.join(); }
    // Ends the input and waits for the loop to finish.
    void finish() {
        queue_.endInput();
        join();
    }

    // Waits until count jobs have run.
    void awaitRuns(std::size_t count) {
        while (runs().size() < count) std::this_thread::sleep_for(1ms);
    }

    // Waits until count trims have happened, or 20 s.
    void awaitTrims(int count) const {
        // The deadline bounds the wait, so a missing trim fails the count check instead of
        // hanging.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (trims.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }

    // Ids of the jobs run and whether each saw its cancel test true at its end.
    std::vector<std::pair<std::string, bool>> runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }

    // Counted down by the hold job, so the test knows the worker is inside it.
    std::latch started{1};
    // The test counts this down to let the hold job finish.
    std::latch release{1};
    std::atomic<int> trims{0};
    std::atomic<std::int64_t> lastJobEnd{0};  // steady clock, ns

private:
    void run(Job& j) {
        const std::string& id = j.fields[1];
        if (id == "hold") {
            started.count_down();
            release.wait();
        }
        // Read after any hold, so a cancel made while the job was held is seen.
        const bool cancelled = queue_.cancelRequested(id);
        {
            std::lock_guard lock(mutex_);
            runs_.emplace_back(id, cancelled);
        }
        // Set after the job is recorded, so trim timing is measured from the job's end.
        lastJobEnd = std::chrono::steady_clock::now().time_since_epoch().count();
    }

    JobQueue& queue_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, bool>> runs_;
    std::thread thread_;
};

using Runs = std::vector<std::pair<std::string, bool>>;

TEST(JobQueueThreads, CancelOfTheRunningJobReachesItsCancelTest) {
    JobQueue queue;
    Worker worker(queue);
    queue.push(job("CONVERT", "hold"));
    worker.started.wait();
    // Only the id in flight can be cancelled this way, so cancel returns true for it alone.
    EXPECT_TRUE(queue.cancel("hold"));
    EXPECT_FALSE(queue.cancel("other"));
    queue.push(job("CONVERT", "next"));
    worker.release.count_down();
    worker.awaitRuns(2);
    worker.finish();
    // The next job starts with the cancel cleared.
    EXPECT_EQ(worker.runs(), (Runs{{"hold", true}, {"next", false}}));
}

TEST(JobQueueThreads, CancelOfAJobAfterItsEndDoesNotTouchTheNextJob) {
    JobQueue queue;
    Worker worker(queue);
    queue.push(job("BAKE", "hold"));
    worker.started.wait();
    queue.push(job("BANK", "second"));
    worker.release.count_down();
    worker.awaitRuns(2);
    // Once hold has finished, cancelling its id finds nothing, and second ran uncancelled.
    EXPECT_FALSE(queue.cancel("hold"));
    worker.finish();
    EXPECT_EQ(worker.runs(), (Runs{{"hold", false}, {"second", false}}));
}

TEST(JobQueueThreads, CancelDropsEveryQueuedJobOfThatIdWithoutRunningIt) {
    JobQueue queue;
    Worker worker(queue);
    queue.push(job("CONVERT", "hold"));
    worker.started.wait();
    queue.push(job("CONVERT", "2"));
    queue.push(job("BAKE", "3"));
    queue.push(job("BANK", "2"));
    queue.push(job("CONVERT", "4"));
    // Cancelling queued jobs returns false, yet both jobs with id 2 are dropped unrun.
    EXPECT_FALSE(queue.cancel("2"));
    worker.release.count_down();
    worker.awaitRuns(3);
    worker.finish();
    EXPECT_EQ(worker.runs(), (Runs{{"hold", false}, {"3", false}, {"4", false}}));
}

TEST(JobQueueThreads, EndOfInputStopsTheRunningJobAndRunsTheQueuedOnes) {
    JobQueue queue;
    Worker worker(queue);
    queue.push(job("CONVERT", "hold"));
    worker.started.wait();
    queue.push(job("CONVERT", "a"));
    queue.push(job("BAKE", "b"));
    // Ending input while a job runs sets quitting, and the running and queued jobs all see their
    // cancel test true, yet all still run.
    queue.endInput();
    EXPECT_TRUE(queue.quitting());
    worker.release.count_down();
    worker.join();
    EXPECT_EQ(worker.runs(), (Runs{{"hold", true}, {"a", true}, {"b", true}}));
}

TEST(JobQueueThreads, EndOfInputWhileIdleEndsTheLoop) {
    JobQueue queue;
    // A short delay with no conversion: ending input exits without a trim.
    Worker worker(queue, 10ms);
    worker.finish();
    EXPECT_TRUE(worker.runs().empty());
    EXPECT_EQ(worker.trims.load(), 0);
}

std::int64_t nowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

TEST(JobQueueThreads, TrimsOnceAfterAQuietSpellFollowingAConversion) {
    constexpr auto delay = 200ms;
    JobQueue queue;
    Worker worker(queue, delay);
    queue.push(job("CONVERT", "1"));
    worker.awaitTrims(1);
    const std::int64_t trimmedBy = nowNs();
    ASSERT_EQ(worker.trims.load(), 1);
    // The trim comes at least one delay after the conversion ended.
    EXPECT_GE(trimmedBy - worker.lastJobEnd.load(), std::chrono::nanoseconds(delay).count());
    // Three more delays with no new job bring no second trim.
    std::this_thread::sleep_for(3 * delay);
    EXPECT_EQ(worker.trims.load(), 1);
}

TEST(JobQueueThreads, AJobInTheQuietSpellPutsTheTrimOffUntilAfterIt) {
    constexpr auto delay = 1000ms;
    JobQueue queue;
    Worker worker(queue, delay);
    queue.push(job("CONVERT", "1"));
    // The BAKE arrives during the quiet spell, so the trim waits a full delay from its end.
    std::this_thread::sleep_for(delay / 4);
    queue.push(job("BAKE", "2"));
    worker.awaitTrims(1);
    const std::int64_t trimmedBy = nowNs();
    ASSERT_EQ(worker.runs().size(), 2u);
    EXPECT_GE(trimmedBy - worker.lastJobEnd.load(), std::chrono::nanoseconds(delay).count());
    EXPECT_EQ(worker.trims.load(), 1);
}

TEST(JobQueueThreads, OnlyModelJobsNeverTrim) {
    constexpr auto delay = 50ms;
    JobQueue queue;
    Worker worker(queue, delay);
    queue.push(job("BAKE", "1"));
    queue.push(job("BANK", "2"));
    // Eight delays pass with only BAKE and BANK run, and no trim comes.
    std::this_thread::sleep_for(8 * delay);
    EXPECT_EQ(worker.trims.load(), 0);
    EXPECT_EQ(worker.runs().size(), 2u);
}

}  // namespace
}  // namespace talmera
