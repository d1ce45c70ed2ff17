#pragma once
// Joins the converted windows of a planned conversion into one signal at the
// output rate, with a cross-fade aligned on the waveform at every planned cut,
// and puts the converted phrases back at their places on the take's timeline.

#include "pipeline/Phrases.h"
#include "pipeline/WindowPlan.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace talmera::detail {

// Output-rate position of an input-rate position.
inline std::int64_t toOutput(std::int64_t position, double inRate, double outRate) {
    return std::llround(static_cast<double>(position) * outRate / inRate);
}

// What the window workers produced, one slot per planned window.
struct WindowOutputs {
    std::vector<std::vector<float>> audio;  // at the output rate, from the window input's first sample
    std::vector<std::vector<float>> pitch;  // Hz, 100 per second from the window input's first sample
    std::vector<double> modelRate;          // 0 when the window wrote none

    explicit WindowOutputs(std::size_t windows) : audio(windows), pitch(windows), modelRate(windows, 0.0) {}
};

struct StitchedSignal {
    std::vector<float> audio;  // the joined signal's output, llround(J x outRate / inRate) + 1 samples
    std::vector<float> pitch;  // its pitch track, ceil(J x 100 / inRate) + 1 values
    double modelRate = 0.0;    // of the last window that reported one
};

// Writes one "[cond] cut at" line per cut to standard error when `diagnostics`.
StitchedSignal stitchWindows(const std::vector<CondWin>& plan, const WindowOutputs& outputs,
                             std::int64_t joinedLength, double inRate, double outRate, bool diagnostics);

// Copies each phrase's part of the stitched signal to its place in `audio`
// (10 ms fade-in, 30 ms fade-out, except at a take edge the voice touches)
// and its pitch into `pitch`; everything else stays as it was (zero).
void placePhrases(const StitchedSignal& stitched, const std::vector<Phrase>& phrases,
                  const std::vector<std::int64_t>& offsets, std::int64_t takeLength, double inRate,
                  double outRate, std::vector<float>& audio, std::vector<float>& pitch);

}  // namespace talmera::detail
