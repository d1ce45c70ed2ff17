/*
 * Splits a joined signal into windows no longer than a given length. Each window carries some
 * context before and after its own stretch, plus mirrored padding at an edge of the take its span
 * touches. planWindows aims for evenly sized windows and moves each cut to the quietest nearby
 * point of a frame-level loudness track. buildWindowInput then assembles the samples that one
 * window's model run sees.
 */
#include "pipeline/WindowPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace talmera::detail {
namespace {

using U = std::uint64_t;  // the plan's arithmetic: unsigned, truncating division

// Mean level of up to five frames centred on k.
float mean5(const std::vector<float>& rms, U k) {
    const U first = k >= 2 ? k - 2 : 0;
    const U last = std::min<U>(k + 3, rms.size());
    float sum = 0.0f;
    for (U i = first; i < last; ++i) sum += rms[i];
    return sum / static_cast<float>(last - first);
}

// The frame nearest kT (lower on ties) whose surroundings are within 2 dB of
// the quietest in [kLo, kHi], or at most `dead`.
U quietestNear(const std::vector<float>& rms, float dead, U kLo, U kHi, U kT) {
    if (kLo > kHi) return kT;
    float minMean = mean5(rms, kLo);
    for (U k = kLo + 1; k <= kHi; ++k) minMean = std::min(minMean, mean5(rms, k));
    // A frame at or below `dead` always qualifies, even when the minimum is far lower.
    const float threshold = std::max(dead, 1.26f * minMean);
    U best = kT;
    U bestDistance = ~U{0};
    for (U k = kLo; k <= kHi; ++k) {
        if (!(mean5(rms, k) <= threshold)) continue;
        const U distance = k > kT ? k - kT : kT - k;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    return best;
}

}  // namespace

double condContextSeconds() {
    const char* text = std::getenv("QUENDA_COND_CTX");
    if (text == nullptr) return 2.0;
    const double seconds = std::atof(text);
    // Unset gives 2 s. Text that atof cannot parse (giving 0), a non-positive value or a
    // non-finite value gives 0, meaning no context.
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

std::vector<CondWin> planWindows(const Levels& levels, std::int64_t joinedLength, const Phrase& span,
                                 std::int64_t windowLength, double inRate, double contextSeconds) {
    const U J = static_cast<U>(joinedLength);
    const U K = static_cast<U>(std::max<std::int64_t>(windowLength, 0));
    const U hop = static_cast<U>(std::max<std::int64_t>(levels.hop, 1));
    const U frames = levels.rms.size();

    // Context longer than the joined signal reaches nothing more.
    const double ctxSamples = contextSeconds * inRate;
    const U ctx = ctxSamples >= static_cast<double>(J) ? J : static_cast<U>(std::llround(ctxSamples));
    // Context is at most a third of the window, leaving room for new signal.
    const U N = K > 0 ? std::min(ctx, K / 3) : ctx;

    const U pad = static_cast<U>(std::llround(inRate * 0.25));
    // Mirrored padding is 0.25 s, but at most J - 1 samples because the mirror skips the edge
    // sample. It is used only at an edge the span touches, and is capped at K/8 below.
    const U edgePad = J > 0 ? std::min(J - 1, pad) : 0;
    U padL = span.atStart ? edgePad : 0;
    U padR = span.atEnd ? edgePad : 0;
    if (K > 0) {
        padL = std::min(padL, K / 8);
        padR = std::min(padR, K / 8);
    }

    const auto window = [](U start, U end, U ctxBefore, U ctxAfter, U padBefore, U padAfter, bool cutBefore,
                           bool cutAfter) {
        return CondWin{static_cast<std::int64_t>(start),     static_cast<std::int64_t>(end),
                       static_cast<std::int64_t>(ctxBefore), static_cast<std::int64_t>(ctxAfter),
                       static_cast<std::int64_t>(padBefore), static_cast<std::int64_t>(padAfter),
                       cutBefore,                            cutAfter};
    };

    // K == 0 means no length limit, so everything goes into one window.
    if (K == 0 || padL + padR + J <= K) return {window(0, J, 0, 0, padL, padR, false, false)};

    std::vector<CondWin> plan;
    U start = 0, carried = padL, ctxBefore = 0, padBefore = padL;
    bool cutBefore = false;
    U rem = J;
    do {
        // The context carried before, plus N reserved for after-context, leaves V samples for the
        // window's own stretch.
        const U V = K - carried - N;  // room for new signal
        const U Q = 9 * V / 10;
        // S is ceil((rem + padR) / Q), at least 2, so windows aim to fill 90% of their room.
        // Example with J = 100000, K = 30000, N = 10000 and no padding: V = 20000, Q = 18000, S =
        // 6, target 16666, and the cut is sought in [11666, 20000].
        const U S = std::max<U>(2, (rem + padR - 1 + Q) / std::max<U>(Q, 1));  // windows still needed
        const U target = start + rem / S;

        U hi = std::min(start + V, target + V / 4);
        if (J > N) hi = std::min(hi, J - N);
        const U lo = std::max(start + V / 5, V / 4 > target ? 0 : target - V / 4);
        U cut = std::min(std::max(target, lo), hi);

        // The quiet-point search needs more than one hop of range and a non-empty level track. The
        // cut lands on the middle of the chosen frame, clamped back into [lo, hi].
        if (hi > lo + hop && frames > 0) {
            const U kLo = lo / hop;
            const U kHi = std::min(hi / hop, frames - 1);
            const U kT = std::min(std::max(target / hop, kLo), kHi);
            const U k = quietestNear(levels.rms, levels.dead, kLo, kHi, kT);
            cut = std::min(std::max(k * hop + hop / 2, lo), hi);
        }
        // Guarantees progress: a cut not past start moves on by V (at least 1), capped at J.
        if (cut <= start) cut = std::min(start + std::max<U>(V, 1), J);

        plan.push_back(window(start, cut, ctxBefore, std::min(N, J - cut), padBefore, 0, cutBefore, true));
        // The next window's before-context is the N samples ending at this cut, or fewer near the
        // start.
        ctxBefore = std::min(N, cut);
        cutBefore = true;
        padBefore = 0;
        carried = ctxBefore;
        start = cut;
        rem = J - cut;
    } while (rem + padR + carried > K);

    // The loop stops once the remainder, its carried context and the end padding fit in one
    // window. That last window runs to J with no after-context.
    plan.push_back(window(start, J, ctxBefore, 0, padBefore, padR, cutBefore, false));
    return plan;
}

std::vector<float> buildWindowInput(std::span<const float> joined, const CondWin& window) {
    const std::int64_t s = window.start - window.ctxBefore;
    const std::int64_t e = window.end + window.ctxAfter;
    std::vector<float> input;
    input.reserve(static_cast<std::size_t>(window.padBefore + (e - s) + window.padAfter));
    // Mirror about the edge sample without repeating it.
    for (std::int64_t j = window.padBefore; j >= 1; --j) input.push_back(joined[static_cast<std::size_t>(s + j)]);
    input.insert(input.end(), joined.begin() + s, joined.begin() + e);
    for (std::int64_t j = 2; j <= window.padAfter + 1; ++j) input.push_back(joined[static_cast<std::size_t>(e - j)]);
    return input;
}

}  // namespace talmera::detail
