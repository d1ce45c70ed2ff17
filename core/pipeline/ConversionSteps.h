#pragma once
// Steps that the planned (silence-aware) and the fixed-window conversions
// share: the checks of the request, the prepared result, the window length
// and the run of the windows on the workers.

#include "pipeline/Pipeline.h"
#include "pipeline/Stitching.h"
#include "pipeline/WindowWorkers.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace talmera::detail {

// Throws before any work for an input rate that is zero, negative or not
// finite, and for a non-finite output rate, window length or cross-fade length.
void checkConversionRequest(double inRate, const Pipeline::Params& params);

// An empty result at the output rate; clears an earlier abort (flag and the
// run options' terminate flag) so that it does not stop this conversion.
Pipeline::Result prepareResult(Pipeline& pipeline, double inRate);

// Window length in input samples (0 = unlimited), at most 0.92 of what a
// fixed-frame synthesizer holds.
std::int64_t windowLength(const Pipeline::Params& params, double inRate, int synthFixedFrames);

// Sets the pipeline's parallel-pitch flag for one run of the windows and
// clears it however the run ends.
class ParallelPitchScope {
public:
    ParallelPitchScope(Pipeline& pipeline, bool on) : pipeline_(pipeline) { pipeline_.parallelPitch = on; }
    ~ParallelPitchScope() { pipeline_.parallelPitch = false; }
    ParallelPitchScope(const ParallelPitchScope&) = delete;
    ParallelPitchScope& operator=(const ParallelPitchScope&) = delete;

private:
    Pipeline& pipeline_;
};

// Converts every window on the workers, each from its input, into `outputs`.
// A single window may analyse its pitch beside its content. Stopped when
// cancelled or aborted; the first window error is rethrown.
WorkersOutcome convertWindows(Pipeline& pipeline, std::size_t windows,
                              const std::function<std::vector<float>(std::size_t)>& inputOf, double inRate,
                              double outRate, WindowOutputs& outputs, const Pipeline::Callbacks& callbacks);

// What a stopped conversion returns: no audio, no pitch, no windows.
void markCancelled(Pipeline::Result& result);

void reportProgress(const Pipeline::Callbacks& callbacks, float fraction);

}  // namespace talmera::detail
