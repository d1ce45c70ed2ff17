#pragma once
// Runs the windows of one conversion on up to three workers. A single worker
// runs on the calling thread; more run on threads of their own while the
// calling thread waits, and every one of them is joined before this returns or
// throws.

#include <atomic>
#include <cstddef>
#include <functional>

namespace talmera::detail {

inline constexpr int kMaxConversionWorkers = 3;

// Workers for `windows` windows: as many as the hardware threads allow at
// `sessionThreads` ONNX Runtime threads per session, at most the window count
// and three; one when TALMERA_NO_PARALLEL is set.
int conversionWorkerCount(unsigned hardwareThreads, int sessionThreads, std::size_t windows);

// True when the platform's hardware threads reach `atLeast` and
// TALMERA_NO_PARALLEL is not set.
bool parallelAllowed(unsigned hardwareThreads, unsigned atLeast);

// Hardware threads reported by the platform, at least 1.
unsigned hardwareThreads();

enum class WorkersOutcome { Finished, Stopped };

struct WorkerHooks {
    const std::function<void(float)>& progress;  // finished / windows after each window; may be empty
    const std::function<bool()>& cancelled;      // asked before each window; may be empty
    const std::atomic<bool>& abortFlag;          // set from another thread to stop before the next window
};

// Calls convertWindow(i) once for each i in [0, windows), claimed in order.
// The cancel query, the progress report and the error record are serialised
// under one lock, so the hooks are never called concurrently. Stopped when a
// hook cancelled or the abort flag is set at the end; the first exception of
// a window is rethrown unless the abort flag is set.
WorkersOutcome runWindowWorkers(std::size_t windows, int workers, const std::function<void(std::size_t)>& convertWindow,
                                const WorkerHooks& hooks);

}  // namespace talmera::detail
