/*
 * Checks a conversion request before anything is sized from it. It then supplies the steps a
 * conversion runs through: input with every sample finite, a result whose abort state is cleared,
 * a window length in input samples, and a worker run. That run writes each window's audio, model
 * rate and pitch into slot i of WindowOutputs.
 */
#include "pipeline/ConversionSteps.h"

#include "dsp/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace talmera::detail {
namespace {

// %g prints NaN and infinity as text, so the message shows the rejected value as it was.
[[noreturn]] void throwInvalid(const char* what, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    throw std::runtime_error(std::string("invalid ") + what + ": " + text);
}

// A sample count, held where llround stays defined; any length that large
// already exceeds every take.
std::int64_t roundSamples(double samples) {
    // llround is undefined past the int64 range; 2^62 lies well inside that range and is exact as
    // a double.
    constexpr double kLongest = 4611686018427387904.0;  // 2^62
    return samples >= kLongest ? static_cast<std::int64_t>(kLongest) : std::llround(samples);
}

}  // namespace

void checkConversionRequest(double inRate, const Pipeline::Params& params) {
    if (!(std::isfinite(inRate) && inRate > 0.0)) throwInvalid("input sample rate", inRate);
    if (!std::isfinite(params.outputRate)) throwInvalid("output sample rate", params.outputRate);
    if (!std::isfinite(params.windowSec)) throwInvalid("window length", params.windowSec);
    if (!std::isfinite(params.crossfadeSec)) throwInvalid("cross-fade length", params.crossfadeSec);
    // Both directions are checked. The input must resample to the 16 kHz analysis rate, and the
    // output must be reachable from both the lowest and the highest model rate, 16000 and 48000.
    if (!rateReachable(inRate, kAnalysisRate)) throwInvalid("input sample rate", inRate);
    const double outRate = params.outputRate > 0.0 ? params.outputRate : inRate;
    if (!rateReachable(kModelRates[0], outRate) || !rateReachable(std::end(kModelRates)[-1], outRate))
        throwInvalid("output sample rate", outRate);
    Pipeline::checkTranspose(params.transpose);
}

const std::vector<float>& finiteSamples(const std::vector<float>& samples, std::vector<float>& storage) {
    const auto finite = [](float x) { return std::isfinite(x); };
    // In the usual case the input comes back by reference with no copy. The caller's storage must
    // outlive any use of the returned reference.
    if (std::all_of(samples.begin(), samples.end(), finite)) return samples;
    storage.resize(samples.size());
    std::transform(samples.begin(), samples.end(), storage.begin(), [&](float x) { return finite(x) ? x : 0.0f; });
    return storage;
}

Pipeline::Result prepareResult(Pipeline& pipeline, double inRate) {
    Pipeline::Result result;
    result.sampleRate = pipeline.params.outputRate > 0.0 ? pipeline.params.outputRate : inRate;
    pipeline.abortFlag.store(false);
    pipeline.runOptions.UnsetTerminate();
    return result;
}

std::int64_t windowLength(const Pipeline::Params& params, double inRate, int synthFixedFrames) {
    std::int64_t K = params.windowSec > 0.0 ? roundSamples(inRate * params.windowSec) : 0;
    if (synthFixedFrames > 0) {
        // The synthesizer takes 100 frames per second; use 0.92 of its capacity.
        const std::int64_t most = roundSamples(synthFixedFrames * inRate / 100.0 * 0.92);
        // At 48000 Hz with 400 fixed frames, 400 * 48000 / 100 * 0.92 = 176640 samples. That
        // replaces a longer or unlimited requested window.
        if (most > 0 && (K == 0 || K > most)) K = most;
    }
    return K;
}

WorkersOutcome convertWindows(Pipeline& pipeline, std::size_t windows,
                              const std::function<std::vector<float>(std::size_t)>& inputOf, double inRate,
                              double outRate, WindowOutputs& outputs, const Pipeline::Callbacks& callbacks) {
    const unsigned hw = hardwareThreads();
    const int workers = conversionWorkerCount(hw, pipeline.params.threads, windows);
    // Pitch runs beside content only for a single window, and only when parallelAllowed accepts
    // the hardware thread count with 4.
    const ParallelPitchScope parallelPitch(pipeline, parallelAllowed(hw, 4) && windows == 1);
    return runWindowWorkers(
        windows, workers,
        [&](std::size_t i) {
            // Each call builds its own copy of window i's input. It writes only slot i of each
            // output vector.
            const std::vector<float> input = inputOf(i);
            outputs.audio[i] = pipeline.processWindow(input, inRate, outRate, outputs.modelRate[i], &outputs.pitch[i]);
        },
        {callbacks.progress, callbacks.cancelled, pipeline.abortFlag});
}

void markCancelled(Pipeline::Result& result) {
    result.cancelled = true;
    result.audio.clear();
    result.pitch.clear();
    result.windows = 0;
    result.modelRate = 0.0;
}

void reportProgress(const Pipeline::Callbacks& callbacks, float fraction) {
    if (callbacks.progress) callbacks.progress(fraction);
}

}  // namespace talmera::detail
