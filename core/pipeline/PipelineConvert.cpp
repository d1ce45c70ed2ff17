// The silence-aware conversion of a take: steady noise out, live phrases
// found and joined, windows planned with cuts on quiet frames, converted on
// the workers, stitched and put back on the take's timeline.

#include "pipeline/ConversionSteps.h"
#include "dsp/Levels.h"
#include "pipeline/Phrases.h"
#include "pipeline/Pipeline.h"
#include "StageProf.h"
#include "dsp/SteadyNoise.h"
#include "pipeline/Stitching.h"
#include "pipeline/WindowPlan.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace talmera {
namespace {

constexpr double kNoiseFloorDb = 12.0;

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

// The tiny addend keeps log10 finite at zero level, which shows as -400 dBFS; a level of 0.1 gives
// -20 dBFS.
double dbfs(float level) { return 20.0 * std::log10(static_cast<double>(level) + 1e-20); }

void reportPlan(const detail::Levels& levels, const std::vector<detail::Phrase>& phrases, std::int64_t joined,
                std::int64_t len, double inRate, std::size_t windows) {
    std::fprintf(stderr,
                 "[cond] live above %.1f dBFS, dead below %.1f dBFS; %zu piece(s), %.2f s of %.2f s converted in %zu "
                 "window(s)\n",
                 dbfs(levels.live), dbfs(levels.dead), phrases.size(), static_cast<double>(joined) / inRate,
                 static_cast<double>(len) / inRate, windows);
    for (const detail::Phrase& p : phrases)
        std::fprintf(stderr, "[cond]   piece %.2f - %.2f s\n", static_cast<double>(p.start) / inRate,
                     static_cast<double>(p.end) / inRate);
}

}  // namespace

Pipeline::Result Pipeline::convert(const std::vector<float>& input, double inRate, const Callbacks& callbacks) {
    detail::checkConversionRequest(inRate, params);
    std::vector<float> mended;
    // mended is declared first because samples may refer to it, holding the input with its
    // non-finite values replaced.
    const std::vector<float>& samples = detail::finiteSamples(input, mended);
    // The fixed-window path gets the mended samples but skips denoising and phrase detection.
    if (!params.conditioned) return convertLegacy(samples, inRate, callbacks);

    std::vector<float> denoised;
    if (!envSet("QUENDA_NO_DENOISE")) {
        StageProf prof;
        denoised = reduceSteadyNoise(samples, inRate, kNoiseFloorDb);
        prof.mark("denoise");
    }
    // Falls back to the mended samples when denoising is switched off or returned nothing.
    const std::vector<float>& working = denoised.empty() ? samples : denoised;
    const auto len = static_cast<std::int64_t>(working.size());

    Result result = detail::prepareResult(*this, inRate);
    const double outRate = result.sampleRate;
    const std::int64_t outLen = detail::toOutput(len, inRate, outRate);
    const std::int64_t K = detail::windowLength(params, inRate, synthFixedFrames);

    // Thresholds come from the whole working take and are reused for the joined signal below.
    const detail::Levels whole = detail::measureLevels(working, inRate);
    std::vector<detail::Phrase> phrases;
    if (len > 0) {
        // With QUENDA_NO_SILENCE_SKIP the whole take is one phrase touching both ends.
        if (envSet("QUENDA_NO_SILENCE_SKIP")) phrases.push_back({0, len, true, true});
        else phrases = detail::findPhrases(working, whole);
    }

    result.audio.assign(static_cast<std::size_t>(std::max<std::int64_t>(outLen, 0)), 0.0f);
    // One pitch value per 10 ms, rounded up: 44100 samples at 44100 Hz give 100 values.
    result.pitch.assign(static_cast<std::size_t>(std::ceil(static_cast<double>(len) * 100.0 / inRate)), 0.0f);
    if (phrases.empty()) {
        // Nothing audible: the silent take, without running any model.
        detail::reportProgress(callbacks, 1.0f);
        return result;
    }

    const detail::JoinedSignal joined = detail::joinPhrases(working, phrases);
    const auto J = static_cast<std::int64_t>(joined.samples.size());
    // The joined signal's frames, judged by the whole take's thresholds.
    detail::Levels joinedLevels = detail::measureLevels(joined.samples, inRate);
    joinedLevels.live = whole.live;
    joinedLevels.dead = whole.dead;
    // The joined span counts as reaching an edge of the take only when its first phrase starts
    // exactly at sample 0, or its last phrase ends exactly at len.
    const detail::Phrase span{0, J, phrases.front().atStart && phrases.front().start == 0,
                              phrases.back().atEnd && phrases.back().end == len};
    const std::vector<detail::CondWin> plan =
        detail::planWindows(joinedLevels, J, span, K, inRate, detail::condContextSeconds());
    const bool diagnostics = profilingOn();
    if (diagnostics) reportPlan(whole, phrases, J, len, inRate, plan.size());

    detail::WindowOutputs outputs(plan.size());
    // Each window's input is built from the joined signal by its index when convertWindows asks
    // for it.
    const auto outcome = detail::convertWindows(
        *this, plan.size(), [&](std::size_t i) { return detail::buildWindowInput(joined.samples, plan[i]); }, inRate,
        outRate, outputs, callbacks);
    // On a cancel or an abort the result is marked cancelled and nothing is stitched.
    if (outcome == detail::WorkersOutcome::Stopped) {
        detail::markCancelled(result);
        return result;
    }

    const detail::StitchedSignal stitched = detail::stitchWindows(plan, outputs, J, inRate, outRate, diagnostics);
    // joined.offsets map each phrase's stretch of the stitched signal back to that phrase's start
    // in the take.
    detail::placePhrases(stitched, phrases, joined.offsets, len, inRate, outRate, result.audio, result.pitch);
    result.windows = static_cast<int>(plan.size());
    result.modelRate = stitched.modelRate;
    detail::reportProgress(callbacks, 1.0f);
    return result;
}

}  // namespace talmera
