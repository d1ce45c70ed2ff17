#pragma once
// The output WAV of a conversion read back and checked: the take's rate and
// length, every sample finite.

#include "WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talmera::test {

// The samples; empty, with a test failure, when the file cannot be read.
inline std::vector<float> readConvertedTake(const std::string& path, double rate, std::size_t length) {
    std::vector<float> converted;
    double fileRate = 0.0;
    if (!loadWavMono(path, converted, fileRate)) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    EXPECT_EQ(fileRate, rate);
    EXPECT_EQ(converted.size(), length);
    EXPECT_TRUE(std::all_of(converted.begin(), converted.end(), [](float v) { return std::isfinite(v); }));
    return converted;
}

}  // namespace talmera::test
