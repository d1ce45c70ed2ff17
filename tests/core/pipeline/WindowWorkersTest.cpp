/*
 * Checks how the window workers are sized and run. `conversionWorkerCount` and `parallelAllowed`
 * are tested against the hardware thread count, the per-model thread count and
 * TALMERA_NO_PARALLEL. `runWindowWorkers` must run every window exactly once, call the progress
 * hook one call at a time and ask the cancel hook before each window. An abort flag must stop the
 * remaining windows and report Stopped instead of the error. Any other first error must be
 * rethrown only after all workers have finished.
 */
#include "pipeline/WindowWorkers.h"

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talmera::detail {
namespace {

using namespace std::chrono_literals;

// Sets (to "") or clears TALMERA_NO_PARALLEL until the returned guard goes.
test::ScopedEnv noParallel(bool set) {
    // Only whether the variable is present matters; an empty value still disables parallel work.
    return {"TALMERA_NO_PARALLEL", set ? std::optional<std::string>("") : std::nullopt};
}

TEST(WindowWorkersThreads, WorkerCountRule) {
    struct Case { unsigned hw; int threads; std::size_t windows; bool noParallel; int workers; };
    // In this table the worker count never exceeds the window count, and is 1 whenever the
    // hardware count is 0 or 1, the threads fill the hardware, or TALMERA_NO_PARALLEL is set; the
    // largest count seen is 3.
    for (const Case& c : {Case{8, 2, 10, false, 3}, Case{8, 8, 10, false, 1}, Case{8, 1, 2, false, 2},
                          Case{8, 0, 10, false, 3}, Case{4, 2, 10, false, 2}, Case{1, 2, 10, false, 1},
                          Case{0, 2, 10, false, 1}, Case{16, 4, 1, false, 1}, Case{16, 2, 10, true, 1},
                          Case{6, 3, 10, false, 2}}) {
        const auto env = noParallel(c.noParallel);
        EXPECT_EQ(conversionWorkerCount(c.hw, c.threads, c.windows), c.workers)
            << c.hw << " hw, " << c.threads << " threads, " << c.windows << " windows";
    }
    const auto set = noParallel(true);
    // The variable overrides everything. Without it, (4, 4) is allowed and (3, 4) is not.
    EXPECT_FALSE(parallelAllowed(16, 4));
    const auto unset = noParallel(false);
    EXPECT_TRUE(parallelAllowed(4, 4));
    EXPECT_FALSE(parallelAllowed(3, 4));
}

// Records, under its mutex, each window that ran and the thread it ran on. The progress fields are
// left unlocked because the hook is expected to run only under the workers' own lock.
struct Recorder {
    std::mutex mutex;
    std::vector<std::size_t> windows;
    std::set<std::thread::id> threads;
    std::vector<float> progress;
    bool inHook = false;
    bool overlappingHooks = false;

    void ran(std::size_t i) {
        std::lock_guard lock(mutex);
        windows.push_back(i);
        threads.insert(std::this_thread::get_id());
    }
};

TEST(WindowWorkersThreads, EveryWindowRunsOnceAndProgressEndsAtOne) {
    for (int workers : {1, 2, 3}) {
        Recorder rec;
        std::atomic<bool> abortFlag{false};
        // The sleep keeps each hook call open long enough that two concurrent calls would be
        // caught by `inHook`.
        const std::function<void(float)> progress = [&](float p) {
            // Called under the workers' lock only, never twice at once.
            if (rec.inHook) rec.overlappingHooks = true;
            rec.inHook = true;
            rec.progress.push_back(p);
            std::this_thread::sleep_for(100us);
            rec.inHook = false;
        };
        const std::function<bool()> cancelled = [] { return false; };
        const auto outcome = runWindowWorkers(
            40, workers,
            [&](std::size_t i) {
                // Uneven sleeps of 0, 100 or 200 µs make windows finish out of order.
                std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 3)));
                rec.ran(i);
            },
            {progress, cancelled, abortFlag});
        EXPECT_EQ(outcome, WorkersOutcome::Finished);
        std::set<std::size_t> unique(rec.windows.begin(), rec.windows.end());
        EXPECT_EQ(rec.windows.size(), 40u);
        EXPECT_EQ(unique.size(), 40u);
        ASSERT_EQ(rec.progress.size(), 40u);
        EXPECT_EQ(*std::max_element(rec.progress.begin(), rec.progress.end()), 1.0f);
        // Each progress value must be a whole number of windows over 40.
        for (float p : rec.progress) EXPECT_EQ(p * 40.0f, std::round(p * 40.0f));
        EXPECT_FALSE(rec.overlappingHooks);
        // One worker runs on the calling thread. With more, none run there, and at most `workers`
        // threads take part.
        if (workers == 1) {
            EXPECT_EQ(rec.threads, std::set{std::this_thread::get_id()});
        } else {
            EXPECT_EQ(rec.threads.count(std::this_thread::get_id()), 0u);
            EXPECT_LE(rec.threads.size(), std::size_t(workers));
        }
    }
}

TEST(WindowWorkersThreads, CancelIsAskedBeforeEachWindow) {
    Recorder rec;
    std::atomic<bool> abortFlag{false};
    const std::function<void(float)> progress = [&](float p) { rec.progress.push_back(p); };
    int asked = 0;
    // The hook returns true from its fourth call. Since it is asked before each window, windows
    // 0–2 run, and progress reaches 0.3 of 10.
    const std::function<bool()> cancelled = [&] { return ++asked > 3; };
    const auto outcome = runWindowWorkers(10, 1, [&](std::size_t i) { rec.ran(i); }, {progress, cancelled, abortFlag});
    EXPECT_EQ(outcome, WorkersOutcome::Stopped);
    EXPECT_EQ(rec.windows, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(rec.progress, (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST(WindowWorkersThreads, AbortDuringAWindowStopsTheOthersAndHidesItsError) {
    for (int workers : {1, 3}) {
        Recorder rec;
        std::atomic<bool> abortFlag{false};
        const std::function<void(float)> progress;
        const std::function<bool()> cancelled;
        const auto outcome = runWindowWorkers(
            30, workers,
            [&](std::size_t i) {
                rec.ran(i);
                if (i == 4) {
                    // Setting the flag and then throwing models a terminated model run; the
                    // outcome must be Stopped, not the exception.
                    abortFlag = true;  // as the engine's reader does; the model run then fails
                    throw std::runtime_error("Exiting due to terminate flag being set to true.");
                }
                std::this_thread::sleep_for(1ms);
            },
            {progress, cancelled, abortFlag});
        EXPECT_EQ(outcome, WorkersOutcome::Stopped);
        EXPECT_LT(rec.windows.size(), 30u);
    }
}

// Window 0 throws "first"; windows 1 and 2 throw "later" about 50 ms after it. Only "first" may
// escape. `running` at 0 shows every worker was joined, and `started` at most 3 shows each of the
// three workers stopped after its first window.
TEST(WindowWorkersThreads, FirstErrorIsRethrownAfterEveryThreadIsJoined) {
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    std::atomic<bool> firstThrown{false};
    std::atomic<bool> abortFlag{false};
    const std::function<void(float)> progress;
    const std::function<bool()> cancelled;
    try {
        runWindowWorkers(
            30, 3,
            [&](std::size_t i) {
                ++running;
                ++started;
                if (i == 0) {
                    --running;
                    firstThrown = true;
                    throw std::runtime_error("first");
                }
                // The other windows fail well after the first one.
                while (!firstThrown) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(50ms);
                --running;
                if (i == 1 || i == 2) throw std::runtime_error("later");
            },
            {progress, cancelled, abortFlag});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(running.load(), 0);  // no window still runs once the call is over
    EXPECT_LE(started.load(), 3);  // the others stopped before their next window
}

// An abort flag set before the call means no window runs, and the outcome is Stopped.
TEST(WindowWorkersThreads, AbortSetBeforeTheFirstWindowRunsNothing) {
    std::atomic<bool> abortFlag{true};
    const std::function<void(float)> progress;
    const std::function<bool()> cancelled;
    int ran = 0;
    EXPECT_EQ(runWindowWorkers(5, 1, [&](std::size_t) { ++ran; }, {progress, cancelled, abortFlag}),
              WorkersOutcome::Stopped);
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace talmera::detail
