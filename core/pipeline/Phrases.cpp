/*
 * Finds the voiced stretches of a take from its per-frame RMS levels and copies them end to end
 * into one signal. findRuns turns consecutive frames above the dead threshold into runs trimmed
 * around their live frames. findPhrases drops short runs, turns the rest into sample ranges and
 * merges ranges that overlap or touch. joinPhrases concatenates those ranges and records where
 * each one starts.
 */
#include "pipeline/Phrases.h"

#include <algorithm>

namespace talmera::detail {
namespace {

constexpr std::int64_t kLiveMarginFrames = 60;   // 0.6 s kept before the first live frame
constexpr std::int64_t kSampleMarginFrames = 25; // widening of the phrase in samples
constexpr int kMinLiveFrames = 4;

struct Run {
    std::int64_t start = 0;  // frames, after trimming; end exclusive
    std::int64_t end = 0;
    int liveFrames = 0;      // in the untrimmed run
};

std::vector<Run> findRuns(const Levels& levels) {
    std::vector<Run> runs;
    const auto frames = static_cast<std::int64_t>(levels.rms.size());
    const auto level = [&](std::int64_t i) { return levels.rms[static_cast<std::size_t>(i)]; };
    std::int64_t i = 0;
    while (i < frames) {
        // A NaN level fails the comparison and counts as dead.
        if (!(level(i) > levels.dead)) {
            ++i;
            continue;
        }
        const std::int64_t runStart = i;
        int liveFrames = 0;
        std::int64_t firstLive = -1, lastLive = -1;
        for (; i < frames && level(i) > levels.dead; ++i) {
            if (level(i) > levels.live) {
                ++liveFrames;
                if (firstLive < 0) firstLive = i;
                lastLive = i;
            }
        }
        // A run with no frame above live is dropped entirely.
        if (liveFrames == 0) continue;
        // Example: a run over frames 100..399 with live frames from 200 to 250 becomes 140..311;
        // the run's own bounds cap each margin.
        runs.push_back({std::max(runStart, firstLive - kLiveMarginFrames),
                        std::min(i, lastLive + kLiveMarginFrames + 1), liveFrames});
    }
    return runs;
}

}  // namespace

std::vector<Phrase> findPhrases(std::span<const float> samples, const Levels& levels) {
    const auto len = static_cast<std::int64_t>(samples.size());
    const auto frames = static_cast<std::int64_t>(levels.rms.size());
    std::vector<Phrase> phrases;
    for (const Run& run : findRuns(levels)) {
        if (run.liveFrames < kMinLiveFrames) continue;  // a click, not a phrase
        Phrase phrase{std::max<std::int64_t>(0, run.start - kSampleMarginFrames) * levels.hop,
                      std::min((run.end + kSampleMarginFrames + 1) * levels.hop, len), run.start < 2,
                      run.end >= frames - 1};
        // Runs arrive in frame order, so only the last phrase can overlap the new one. A merged
        // phrase keeps its first atStart and takes the newest atEnd.
        if (!phrases.empty() && phrase.start <= phrases.back().end) {
            phrases.back().end = std::max(phrases.back().end, phrase.end);
            phrases.back().atEnd = phrase.atEnd;
        } else {
            phrases.push_back(phrase);
        }
    }
    return phrases;
}

JoinedSignal joinPhrases(std::span<const float> samples, const std::vector<Phrase>& phrases) {
    JoinedSignal joined;
    std::size_t total = 0;
    for (const Phrase& p : phrases) total += static_cast<std::size_t>(p.end - p.start);
    joined.samples.reserve(total);
    for (const Phrase& p : phrases) {
        // Example: phrases [100,300) and [500,600) give 300 joined samples with offsets 0 and 200.
        joined.offsets.push_back(static_cast<std::int64_t>(joined.samples.size()));
        joined.samples.insert(joined.samples.end(), samples.begin() + p.start, samples.begin() + p.end);
    }
    return joined;
}

}  // namespace talmera::detail
