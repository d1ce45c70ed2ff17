#pragma once
// A bank of feature vectors: the training features of a voice model, in the
// order they were added to its index.

#include <cstdint>
#include <vector>

namespace talmera::pth {

struct IndexBank {
    int dim = 0;             // length of each vector
    std::int64_t count = 0;  // number of vectors
    std::vector<float> data; // count x dim values, row-major
};

}  // namespace talmera::pth
