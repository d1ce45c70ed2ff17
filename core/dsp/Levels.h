#pragma once
// Level of every 10 ms frame of a take, with the two thresholds that split
// voice from silence. The conversion keeps only the live phrases and plans its
// window cuts on quiet frames, both from these levels.

#include <cstdint>
#include <span>
#include <vector>

namespace talmera::detail {

struct Levels {
    std::vector<float> rms;  // one level per frame, linear full-scale units
    std::int64_t hop = 1;    // samples per frame
    float live = 0.0f;       // above: the frame counts as voice
    float dead = 0.0f;       // at or below: the frame counts as silence
};

// High-passes at 70 Hz (so rumble does not count as voice), measures the RMS
// of every frame over two hops, and derives the thresholds from the level
// percentiles. Pure; safe from any thread.
Levels measureLevels(std::span<const float> samples, double rate);

}  // namespace talmera::detail
