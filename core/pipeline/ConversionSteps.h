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

// The rates a synthesizer's output is taken to have, lowest first.
inline constexpr double kModelRates[] = {16000.0, 24000.0, 32000.0, 40000.0, 44100.0, 48000.0};
inline constexpr double kAnalysisRate = 16000.0;

// Throws before any work for an input rate that is zero, negative or not
// finite, for a non-finite output rate, window length or cross-fade length,
// for an input rate the analysis copy or an output rate the synthesizer's
// output cannot be resampled to (so that no buffer is sized from it), and
// for a transpose beyond Pipeline::kMaxTranspose.
void checkConversionRequest(double inRate, const Pipeline::Params& params);

// `samples` itself when every sample is finite; otherwise `storage`, filled
// with a copy in which every NaN and infinity is 0.
const std::vector<float>& finiteSamples(const std::vector<float>& samples, std::vector<float>& storage);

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
