/*
 * Blends one frame's kNeighbours bank rows, chosen by the caller through idx, into one vector: a
 * first pass turns each row's squared Euclidean distance into an inverse-square weight, and a
 * second pass adds each row scaled by its normalised share.
 */
#include "index/NeighbourAverage.h"

#include <algorithm>

namespace talmera {

void accumulateNeighbours(const float* query, const float* bank, std::int64_t dim, const std::int64_t* idx,
                          float* out) {
    double weights[kNeighbours];
    double total = 0.0;
    for (int k = 0; k < kNeighbours; ++k) {
        const float* row = bank + idx[k] * dim;
        double distance = 0.0;
        for (std::int64_t i = 0; i < dim; ++i) {
            const double d = static_cast<double>(query[i]) - static_cast<double>(row[i]);
            distance += d * d;
        }
        // A frame that equals a row would weigh infinitely: its distance counts as 1e-9.
        const double floor = std::max(distance, 1e-9);
        // Squared distances 1 and 4 give weights 1 and 1/16, so the shares come out as 16/17 and
        // 1/17.
        weights[k] = 1.0 / (floor * floor);
        total += weights[k];
    }
    for (int k = 0; k < kNeighbours; ++k) {
        const float share = static_cast<float>(weights[k] / total);
        const float* row = bank + idx[k] * dim;
        for (std::int64_t i = 0; i < dim; ++i) out[i] = row[i] * share + out[i];
    }
}

}  // namespace talmera
