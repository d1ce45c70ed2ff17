#include "dsp/SteadyNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>

namespace talmera {
namespace {

double rmsDb(const std::vector<float>& x, double rate, double from, double to) {
    const auto lo = static_cast<std::size_t>(from * rate), hi = static_cast<std::size_t>(to * rate);
    double sum = 0.0;
    for (std::size_t i = lo; i < hi; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(hi - lo));
}

// 4 s of white noise at -40 dBFS with a 220 Hz voice (eight harmonics, about
// -16 dBFS) from 1.5 to 2.5 s.
std::vector<float> noisyTake(double rate) {
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<float> x(static_cast<std::size_t>(4.0 * rate));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double value = noise(rng);
        if (t >= 1.5 && t < 2.5)
            for (int k = 1; k <= 8; ++k)
                value += 0.2 / k * std::sin(2.0 * std::numbers::pi * 220.0 * k * t);
        x[i] = static_cast<float>(value);
    }
    return x;
}

// With a 12 dB floor the steady noise drops by 10.5 to 12.5 dB (it measures
// about 11.7) while the voice keeps its level within 0.25 dB.
TEST(SteadyNoise, LowersTheNoiseFloorAndKeepsTheVoice) {
    for (const double rate : {16000.0, 44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<float> in = noisyTake(rate);
        const std::vector<float> out = reduceSteadyNoise(in, rate, 12.0);
        ASSERT_EQ(out.size(), in.size());
        for (const auto& [from, to] : {std::pair{0.2, 1.3}, std::pair{2.7, 3.8}}) {
            const double reduction = rmsDb(in, rate, from, to) - rmsDb(out, rate, from, to);
            EXPECT_GT(reduction, 10.5) << from;
            EXPECT_LT(reduction, 12.5) << from;
        }
        EXPECT_NEAR(rmsDb(out, rate, 1.7, 2.3), rmsDb(in, rate, 1.7, 2.3), 0.25);
    }
}

TEST(SteadyNoise, ShortTakesAndNoFloorPassUnchanged) {
    const std::vector<float> take = noisyTake(48000.0);
    // 4 frames of 1024 at 48 kHz: one sample less is returned as it is.
    const std::vector<float> shortTake(take.begin(), take.begin() + 4095);
    EXPECT_EQ(reduceSteadyNoise(shortTake, 48000.0, 12.0), shortTake);
    EXPECT_EQ(reduceSteadyNoise(take, 48000.0, 0.0), take);
    EXPECT_EQ(reduceSteadyNoise(take, 48000.0, -6.0), take);
    EXPECT_TRUE(reduceSteadyNoise({}, 48000.0, 12.0).empty());
    EXPECT_NE(reduceSteadyNoise(std::vector<float>(take.begin(), take.begin() + 4096), 48000.0, 12.0),
              std::vector<float>(take.begin(), take.begin() + 4096));
}

TEST(SteadyNoise, DigitalSilenceStaysSilent) {
    const std::vector<float> silence(48000, 0.0f);
    EXPECT_EQ(reduceSteadyNoise(silence, 48000.0, 12.0), silence);
}

// The ends are rebuilt from partially covered frames: with a floor of 0.01 dB
// no gain falls below 0.9989, so every sample, the first and last included,
// comes back within 0.2% of the take's peak.
TEST(SteadyNoise, EndsAreReconstructed) {
    const std::vector<float> take = noisyTake(16000.0);
    const std::vector<float> out = reduceSteadyNoise(take, 16000.0, 0.01);
    for (std::size_t i = 0; i < take.size(); ++i)
        ASSERT_NEAR(out[i], take[i], 0.002 * 0.6) << i;
}

TEST(SteadyNoise, RejectsInvalidRates) {
    const std::vector<float> x(20000, 0.1f);
    for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(reduceSteadyNoise(x, rate, 12.0), std::runtime_error) << rate;
    }
    // A huge but finite rate asks for frames longer than the take: unchanged copy.
    EXPECT_EQ(reduceSteadyNoise(x, 1e300, 12.0), x);
}

}  // namespace
}  // namespace talmera
