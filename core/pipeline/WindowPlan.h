#pragma once
// The windows in which the joined phrases are converted: each window holds at
// most K samples of model input, carries real signal around its stretch as
// context, and is cut where the voice is quiet so that the stitching has
// little to hide.

#include "dsp/Levels.h"
#include "pipeline/Phrases.h"

#include <cstdint>
#include <span>
#include <vector>

namespace talmera::detail {

// One planned window; every position is a sample of the joined signal.
struct CondWin {
    std::int64_t start = 0;      // the stretch this window contributes, end exclusive;
    std::int64_t end = 0;        // one window's end is the next one's start
    std::int64_t ctxBefore = 0;  // real signal taken before start as model context
    std::int64_t ctxAfter = 0;   // and after end
    std::int64_t padBefore = 0;  // mirrored samples where the voice touches the take's edge
    std::int64_t padAfter = 0;
    bool cutBefore = false;      // begins at a planned cut
    bool cutAfter = false;       // ends at a planned cut

    bool operator==(const CondWin&) const = default;
};

// Context per side in seconds: QUENDA_COND_CTX when set, else 2. A negative,
// non-numeric or non-finite value reads as 0.
double condContextSeconds();

// `levels` holds the joined signal's frame levels with the whole take's
// thresholds; `span` is the joined signal as one phrase (its edge flags say
// whether the voice touches the take's edges). K = 0 means one window of any
// length. Pure.
std::vector<CondWin> planWindows(const Levels& levels, std::int64_t joinedLength, const Phrase& span,
                                 std::int64_t windowLength, double inRate, double contextSeconds);

// The model input of a window: padBefore mirrored samples, the joined signal
// from start - ctxBefore to end + ctxAfter, padAfter mirrored samples.
std::vector<float> buildWindowInput(std::span<const float> joined, const CondWin& window);

}  // namespace talmera::detail
