#pragma once
// The live phrases of a take (voice with margins) and the joined signal made
// of them: only the joined signal reaches the models, so silences cost nothing.

#include "dsp/Levels.h"

#include <cstdint>
#include <span>
#include <vector>

namespace talmera::detail {

struct Phrase {
    std::int64_t start = 0;  // sample positions in the take, end exclusive
    std::int64_t end = 0;
    bool atStart = false;    // its voice begins within the first two frames of the take
    bool atEnd = false;      // its voice reaches the last frame of the take
};

// Runs of frames above `dead` that hold at least 4 frames above `live`,
// trimmed to 0.6 s around their live frames, widened by 0.25 s of samples and
// merged where they touch.
std::vector<Phrase> findPhrases(std::span<const float> samples, const Levels& levels);

struct JoinedSignal {
    std::vector<float> samples;         // the phrases' samples, one after another
    std::vector<std::int64_t> offsets;  // where each phrase starts in `samples`
};

JoinedSignal joinPhrases(std::span<const float> samples, const std::vector<Phrase>& phrases);

}  // namespace talmera::detail
