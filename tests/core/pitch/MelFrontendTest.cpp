#include "pitch/MelFrontend.h"

#include "ArrayFile.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talmera::rmvpe {
namespace {

const MelFrontend& frontend() {
    static const MelFrontend mel;
    return mel;
}

// Weights against numpy's unit-area HTK triangles, to 1e-6 of the largest
// weight (the weights are stored as float); the band ranges cover exactly the
// nonzero weights.
TEST(MelFrontend, FilterbankMatchesIndependentReference) {
    const auto expected = test::readArray<double>(test::fixtureFile("make_logmel_reference.py", "filterbank.f8"));
    const MelFrontend& mel = frontend();
    ASSERT_EQ(expected.size(), mel.filterbank.size());
    double peak = 0.0;
    for (double w : expected)
        peak = std::max(peak, w);
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(mel.filterbank[i], expected[i], 1e-6 * peak) << "band " << i / kMelBins << " bin " << i % kMelBins;
    for (int b = 0; b < kMelBands; ++b) {
        for (int j = 0; j < kMelBins; ++j) {
            const bool inside = j >= mel.bandStart[b] && j < mel.bandEnd[b];
            const float w = mel.filterbank[static_cast<std::size_t>(b) * kMelBins + j];
            if (!inside) {
                ASSERT_EQ(w, 0.0f) << "band " << b << " bin " << j;
            }
        }
    }
}

// Log-mel of a vibrato voice and of the frame-count edges (5120 samples: 33
// frames, 64 padded; 5119: 32 and 32) against numpy, to 1e-5 in log units
// (the float rounding of the result alone is about 5e-7);
// the padded columns hold exactly 0.
TEST(MelFrontend, LogMelMatchesIndependentReference) {
    const auto dir = test::fixtureDir("make_logmel_reference.py");
    for (const char* name : {"voiced", "edge5120", "edge5119"}) {
        SCOPED_TRACE(name);
        const auto input = test::readArray<float>(dir / (std::string(name) + ".in"));
        const auto expected = test::readArray<float>(dir / (std::string(name) + ".mel"));
        const auto counts = test::readArray<std::int32_t>(dir / (std::string(name) + ".frames"));
        int frames = 0, padded = 0;
        const std::vector<float> logMel = frontend().computeLogMel(input, frames, padded);
        ASSERT_EQ(frames, counts[0]);
        ASSERT_EQ(padded, counts[1]);
        ASSERT_EQ(logMel.size(), expected.size());
        for (std::size_t i = 0; i < logMel.size(); ++i) {
            ASSERT_NEAR(logMel[i], expected[i], 1e-5) << "band " << i / padded << " frame " << i % padded;
            if (static_cast<int>(i % padded) >= frames) {
                ASSERT_EQ(logMel[i], 0.0f);
            }
        }
    }
}

TEST(MelFrontend, FrameCountsRoundUpToMultiplesOf32) {
    struct Case {
        std::size_t samples;
        int frames, padded;
    };
    for (const Case c : {Case{5120, 33, 64}, Case{5119, 32, 32}, Case{1, 1, 32}, Case{160 * 31, 32, 32}}) {
        int frames = 0, padded = 0;
        const auto logMel = frontend().computeLogMel(std::vector<float>(c.samples, 0.1f), frames, padded);
        EXPECT_EQ(frames, c.frames) << c.samples;
        EXPECT_EQ(padded, c.padded) << c.samples;
        EXPECT_EQ(logMel.size(), static_cast<std::size_t>(kMelBands * c.padded));
    }
}

// One sample: mirroring has nothing to reflect and clamps, so the frame is the
// sample repeated, as deep inside a constant signal.
TEST(MelFrontend, OneSampleSignalRepeatsThatSample) {
    int frames = 0, padded = 0;
    const auto single = frontend().computeLogMel({0.5f}, frames, padded);
    int longFrames = 0, longPadded = 0;
    const auto constant = frontend().computeLogMel(std::vector<float>(4000, 0.5f), longFrames, longPadded);
    for (int b = 0; b < kMelBands; ++b)
        EXPECT_FLOAT_EQ(single[static_cast<std::size_t>(b * padded)],
                        constant[static_cast<std::size_t>(b * longPadded + 10)]) << "band " << b;
}

TEST(MelFrontend, EmptySignalReadsAsSilence) {
    int frames = 0, padded = 0;
    const auto logMel = frontend().computeLogMel({}, frames, padded);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(padded, 32);
    EXPECT_FLOAT_EQ(logMel[0], std::log(1e-5f));
}

}  // namespace
}  // namespace talmera::rmvpe
