// The fixed-window conversion: loud stretches found by a peak threshold,
// windows of one length with a fixed overlap, neighbours cross-faded with an
// equal-power curve over the whole overlap.

#include "pipeline/ConversionSteps.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Stitching.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace talmera {
namespace {

struct Segment {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// One planned window of a segment, with the flags the stitching loop reads to decide whether it
// cross-fades with the window before and whether it fades at segment edges.
struct Win {
    std::int64_t start = 0;
    std::int64_t length = 0;
    bool overlapsPrev = false;  // overlaps the previous window of its segment
    bool firstOfSegment = false;
    bool lastOfSegment = false;
    std::int64_t segStart = 0;
    std::int64_t segEnd = 0;
};

// The loud stretches of the take with 0.25 s before and 0.4 s after, joined
// across gaps of up to a second. Empty when nothing is loud.
std::vector<Segment> loudSpans(const std::vector<float>& x, double inRate) {
    const auto len = static_cast<std::int64_t>(x.size());
    float peak = 0.0f;
    for (float v : x) peak = std::max(peak, std::abs(v));
    // The threshold is 1% of the take's peak but never above 0.00032, so a quiet take still has
    // loud blocks. A silent take gets threshold 0, and no block passes.
    const float threshold = std::min(0.01f * peak, 0.00032f);
    // Blocks are 10 ms long, at least one sample. At 48 kHz a block is 480 samples, the margins
    // are 12000 and 19200 samples, and the join gap is 48000.
    const std::int64_t block = std::max<std::int64_t>(1, std::llround(0.01 * inRate));
    const std::int64_t before = std::llround(0.25 * inRate), after = std::llround(0.4 * inRate);
    const std::int64_t joinGap = std::llround(inRate);

    std::vector<Segment> spans;
    for (std::int64_t s = 0; s < len; s += block) {
        const std::int64_t e = std::min(s + block, len);
        float blockPeak = 0.0f;
        for (std::int64_t i = s; i < e; ++i) blockPeak = std::max(blockPeak, std::abs(x[static_cast<std::size_t>(i)]));
        if (!(blockPeak > threshold)) continue;
        const std::int64_t from = std::max<std::int64_t>(0, s - before), to = std::min(e + after, len);
        // Spans grow in time order, so a loud block whose padded start lies within a second of the
        // last span's end extends that span. Separate spans are therefore more than a second apart
        // and never overlap.
        if (!spans.empty() && from <= spans.back().start + spans.back().length + joinGap)
            spans.back().length = to - spans.back().start;
        else
            spans.push_back({from, to - from});
    }
    return spans;
}

// Cuts each segment into windows of W samples starting every W - X samples, so neighbours share X
// samples. W must exceed X or the step would not advance; the caller checks this first.
std::vector<Win> planFixedWindows(const std::vector<Segment>& segments, std::int64_t W, std::int64_t X) {
    std::vector<Win> windows;
    const std::int64_t step = W - X;
    for (const Segment& seg : segments) {
        const std::int64_t segEnd = seg.start + seg.length;
        if (seg.length <= W) {
            windows.push_back({seg.start, seg.length, false, true, true, seg.start, segEnd});
            continue;
        }
        // A 250-sample segment with W = 100 and X = 20 gives windows at 0, 80 and 160. The last is
        // 90 samples long and is marked last because it reaches the segment end.
        for (std::int64_t k = 0;; ++k) {
            const std::int64_t offset = k * step;
            const std::int64_t length = std::min(W, seg.length - offset);
            const bool last = offset + length >= seg.length;
            windows.push_back({seg.start + offset, length, k > 0, k == 0, last, seg.start, segEnd});
            if (last) break;
        }
    }
    return windows;
}

}  // namespace

Pipeline::Result Pipeline::convertLegacy(const std::vector<float>& input, double inRate,
                                         const Callbacks& callbacks) {
    detail::checkConversionRequest(inRate, params);
    // Declared before samples, which may refer to it.
    std::vector<float> mended;
    const std::vector<float>& samples = detail::finiteSamples(input, mended);
    Result result = detail::prepareResult(*this, inRate);
    const double outRate = result.sampleRate;
    const auto len = static_cast<std::int64_t>(samples.size());
    const std::int64_t outLen = std::max<std::int64_t>(detail::toOutput(len, inRate, outRate), 0);

    std::vector<Segment> segments{{0, len}};
    if (len > 0 && std::getenv("QUENDA_NO_SILENCE_SKIP") == nullptr) {
        std::vector<Segment> spans = loudSpans(samples, inRate);
        // Nothing is above the threshold, so the result is outLen zeros and no model runs.
        if (spans.empty()) {
            result.audio.assign(static_cast<std::size_t>(outLen), 0.0f);
            detail::reportProgress(callbacks, 1.0f);
            return result;
        }
        std::int64_t covered = 0;
        for (const Segment& s : spans) covered += s.length;
        // The spans replace the whole take only when they leave at least one second of input
        // uncovered; otherwise the take is converted whole.
        if (len - covered >= std::llround(inRate)) segments = std::move(spans);
    }
    const bool wholeTake = segments.size() == 1 && segments[0].start == 0 && segments[0].length == len;

    const std::int64_t fixedLength = detail::windowLength(params, inRate, synthFixedFrames);
    const std::int64_t W = fixedLength > 0 ? fixedLength : len;
    std::vector<float> buffer;
    // A take that fits one window, or an empty one (W == 0), goes through a single processWindow
    // call with no planning or stitching.
    if (wholeTake && (W == 0 || len <= W)) {
        if (callbacks.cancelled && callbacks.cancelled()) {
            detail::markCancelled(result);
            return result;
        }
        detail::reportProgress(callbacks, 0.0f);
        {
            // The scope closes right after the call, so its setting holds only for this one
            // window.
            const detail::ParallelPitchScope parallel(*this, detail::parallelAllowed(detail::hardwareThreads(), 4));
            buffer = processWindow(samples, inRate, outRate, result.modelRate, &result.pitch);
        }
        result.windows = 1;
        detail::reportProgress(callbacks, 1.0f);
    } else {
        const std::int64_t X = std::llround(params.crossfadeSec * inRate);
        // The overlap must be shorter than the window so that the step W - X stays positive.
        if (X >= W) throw std::runtime_error("xfade must be shorter than the window");
        const std::vector<Win> windows = planFixedWindows(segments, W, X);

        detail::WindowOutputs outputs(windows.size());
        const auto outcome = detail::convertWindows(
            *this, windows.size(),
            [&](std::size_t i) {
                const Win& w = windows[i];
                return std::vector<float>(samples.begin() + w.start, samples.begin() + w.start + w.length);
            },
            inRate, outRate, outputs, callbacks);
        if (outcome == detail::WorkersOutcome::Stopped) {
            detail::markCancelled(result);
            return result;
        }

        const std::int64_t Xout = std::llround(outRate * params.crossfadeSec);
        const std::int64_t Fo = std::llround(outRate * 0.01);
        // With skipped silence the output starts as outLen zeros, so gaps between segments stay
        // silent. For the whole take the buffer instead grows as windows land.
        if (!wholeTake) buffer.assign(static_cast<std::size_t>(outLen), 0.0f);
        for (std::size_t k = 0; k < windows.size(); ++k) {
            const Win& w = windows[k];
            std::vector<float>& out = outputs.audio[k];
            // The reported model rate is that of the last window that gave one. Pitch tracks are
            // appended in window order, overlaps included.
            if (outputs.modelRate[k] > 0.0) result.modelRate = outputs.modelRate[k];
            result.pitch.insert(result.pitch.end(), outputs.pitch[k].begin(), outputs.pitch[k].end());

            const auto size = static_cast<std::int64_t>(out.size());
            if (!wholeTake && Fo > 0) {
                const std::int64_t fade = std::min(size, Fo);
                // A segment edge inside the take gets a linear 10 ms ramp that is 0 at the outer
                // sample. Edges at the take's start or end are left as they are.
                if (w.firstOfSegment && w.segStart > 0)
                    for (std::int64_t i = 0; i < fade; ++i) out[std::size_t(i)] *= float(i) / float(Fo);
                if (w.lastOfSegment && w.segEnd < len)
                    for (std::int64_t i = 0; i < fade; ++i) out[std::size_t(size - 1 - i)] *= float(i) / float(Fo);
            }

            const std::int64_t o = detail::toOutput(w.start, inRate, outRate);
            std::int64_t count = size;
            if (wholeTake) {
                if (static_cast<std::int64_t>(buffer.size()) < o + size) buffer.resize(std::size_t(o + size), 0.0f);
            } else {
                // A window longer than planned (rounding, model-rate snapping)
                // is cut to the space left.
                count = std::clamp<std::int64_t>(outLen - o, 0, size);
            }
            for (std::int64_t i = 0; i < count; ++i) {
                float& target = buffer[std::size_t(o + i)];
                // Over the first Xout samples of a window that overlaps its predecessor, the tail
                // already written is blended with an equal-power curve: cos for the old, sin for
                // the new, t rising from 0 towards 1. Later samples simply overwrite it.
                if (w.overlapsPrev && i < Xout) {
                    const float t = float(i) / float(Xout);
                    target = target * std::cos(t * 1.5707963f) + out[std::size_t(i)] * std::sin(t * 1.5707963f);
                } else {
                    target = out[std::size_t(i)];
                }
            }
        }
        result.windows = static_cast<int>(windows.size());
        detail::reportProgress(callbacks, 1.0f);
    }

    // Pads with zeros or trims any rounding excess so that the result has exactly outLen samples.
    buffer.resize(static_cast<std::size_t>(outLen), 0.0f);
    result.audio = std::move(buffer);
    return result;
}

}  // namespace talmera
