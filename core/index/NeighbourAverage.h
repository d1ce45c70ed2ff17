#pragma once
// The index blend's average of one frame's nearest bank rows, each weighted
// by the inverse square of its exact squared distance to the frame.

#include <cstdint>

namespace talmera {

inline constexpr int kNeighbours = 8;

// Adds the weighted rows bank[idx[k]] (k = 0 ... 7, each `dim` floats) into
// `out`, which the caller has cleared. The weights sum to one.
void accumulateNeighbours(const float* query, const float* bank, std::int64_t dim, const std::int64_t* idx,
                          float* out);

}  // namespace talmera
