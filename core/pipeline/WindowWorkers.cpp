/*
 * Sizes the worker pool from hardware threads, per-session threads and window count, then converts
 * windows with workers that each claim the next index from a shared atomic counter. Before each
 * window a worker checks the stop flag, then the abort flag and cancel hook under the shared
 * mutex. After each window it reports progress under the same mutex. The first exception is kept
 * and sets the stop flag, so the other workers end before their next window. All threads are
 * joined before the outcome is decided.
 */
#include "pipeline/WindowWorkers.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace talmera::detail {
namespace {

// Any value, even an empty one, counts as set.
bool noParallel() { return std::getenv("TALMERA_NO_PARALLEL") != nullptr; }

}  // namespace

unsigned hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

bool parallelAllowed(unsigned hw, unsigned atLeast) { return hw >= atLeast && !noParallel(); }

int conversionWorkerCount(unsigned hw, int sessionThreads, std::size_t windows) {
    if (noParallel()) return 1;
    // Session thread counts below 2 count as 1. With 8 hardware threads and 4 per session, 2
    // workers run. With 16 and 1, the count is capped by the window count and by 3. Zero windows
    // still yield 1.
    const unsigned perSession = sessionThreads >= 2 ? static_cast<unsigned>(sessionThreads) : 1u;
    std::size_t workers = std::max<std::size_t>(1, std::max(1u, hw) / perSession);
    workers = std::min(workers, windows);
    workers = std::min<std::size_t>(workers, kMaxConversionWorkers);
    return static_cast<int>(std::max<std::size_t>(workers, 1));
}

WorkersOutcome runWindowWorkers(std::size_t windows, int workers, const std::function<void(std::size_t)>& convertWindow,
                                const WorkerHooks& hooks) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;  // serialises the cancel query, the progress report and the error record
    std::exception_ptr firstError;

    const auto worker = [&] {
        // fetch_add hands each index to exactly one worker. An index claimed by a worker that then
        // stops is left unconverted.
        for (std::size_t i = next.fetch_add(1); i < windows; i = next.fetch_add(1)) {
            if (stop.load()) return;
            {
                std::lock_guard lock(mutex);
                if (hooks.abortFlag.load() || (hooks.cancelled && hooks.cancelled())) {
                    stop.store(true);
                    return;
                }
            }
            try {
                convertWindow(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!firstError) firstError = std::current_exception();
                stop.store(true);
                return;
            }
            // Windows finish out of claim order, so completions are counted apart from claims.
            const std::size_t finished = done.fetch_add(1) + 1;
            std::lock_guard lock(mutex);
            if (hooks.progress) hooks.progress(static_cast<float>(finished) / static_cast<float>(windows));
        }
    };

    if (workers <= 1) {
        worker();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(workers));
        try {
            for (int t = 0; t < workers; ++t) threads.emplace_back(worker);
        } catch (...) {
            // A thread that cannot start ends the call; the ones running stop
            // before their next window and are joined first.
            stop.store(true);
            for (std::thread& thread : threads) thread.join();
            throw;
        }
        for (std::thread& thread : threads) thread.join();
    }

    // A set abort flag wins: the stored exception is dropped and Stopped is returned.
    if (firstError && !hooks.abortFlag.load()) std::rethrow_exception(firstError);
    if (stop.load() || hooks.abortFlag.load()) return WorkersOutcome::Stopped;
    return WorkersOutcome::Finished;
}

}  // namespace talmera::detail
