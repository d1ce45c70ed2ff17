// A baked voice model is an ordinary synthesizer: the conversion pipeline
// loads it, dynamic or fixed-length, and converts a take with it.

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "pth/Bake.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace talmera {
namespace {

std::string bakeVoice(const test::ScratchDir& scratch, const std::string& skeleton) {
    const std::string model = (scratch / (skeleton + ".onnx")).string();
    pth::bake(test::fixtureFile("make_checkpoints.py", "voice.pth").string(),
              test::fixtureFile("make_skeletons.py", skeleton + ".tlsk").string(), model);
    return model;
}

TEST(BakedModelPipeline, LoadsDynamicAndFixedLengthModels) {
    test::ScratchDir scratch;
    test::ScopedEnv xdg("XDG_DATA_HOME", scratch.path().string());
    const std::pair<const char*, int> cases[] = {{"rvc_v2_40k_dyn", 0}, {"rvc_v2_40k_b300", 300}};
    for (const auto& [skeleton, frames] : cases) {
        SCOPED_TRACE(skeleton);
        Pipeline::Params params;
        params.threads = 1;
        const Pipeline pipeline(test::modelPath("contentvec_768.onnx"), bakeVoice(scratch, skeleton), "", "", params);
        EXPECT_EQ(pipeline.synthFixedFrames, frames);
        EXPECT_EQ(pipeline.provider(), "CPU");
    }
}

// The skeleton's graph makes each 10 ms frame, 400 samples at 40 kHz, as
//   sum_k tanh(h_k) * 0.05 cos(pi (k + 1) (n + 0.5) / 400) + 0.1 sin(2 pi f n / 40000)
// with h the checkpoint's four hidden values for the frame and f the frame's
// transposed pitch: a content part in a fixed four-dimensional span and a
// tone whose phase starts again with every frame.
constexpr double kModelRate = 40000.0;
constexpr int kFrame = 400;
constexpr int kHidden = 4;
constexpr double kToneAmplitude = 0.1;

double basis(int k, int n) {
    static const auto table = [] {
        std::array<std::array<double, kFrame>, kHidden> rows{};
        for (int r = 0; r < kHidden; ++r)
            for (int i = 0; i < kFrame; ++i) rows[r][i] = 0.05 * std::cos(std::numbers::pi * (r + 1) * (i + 0.5) / kFrame);
        return rows;
    }();
    return table[k][n];
}

struct FrameFit {
    double hz = 0.0;
    double tone = 0.0;                     // amplitude of the frame's tone
    std::array<double, kHidden> mix{};     // the content part's tanh(h_k)
    double error = std::numeric_limits<double>::infinity();  // of the least-squares fit, relative to the frame
};

// Least squares of one frame on the content span and a tone at `hz`. The
// basis rows are orthogonal, so projecting them out one by one is exact.
FrameFit fitFrame(const float* y, double hz) {
    std::array<double, kFrame> rest{}, tone{};
    double energy = 0.0;
    for (int n = 0; n < kFrame; ++n) {
        rest[n] = y[n];
        tone[n] = std::sin(2.0 * std::numbers::pi * hz * n / kModelRate);
        energy += double(y[n]) * y[n];
    }
    std::array<double, kHidden> ofFrame{}, ofTone{};
    for (int k = 0; k < kHidden; ++k) {
        double norm = 0.0;
        for (int n = 0; n < kFrame; ++n) {
            norm += basis(k, n) * basis(k, n);
            ofFrame[k] += basis(k, n) * rest[n];
            ofTone[k] += basis(k, n) * tone[n];
        }
        ofFrame[k] /= norm;
        ofTone[k] /= norm;
        for (int n = 0; n < kFrame; ++n) {
            rest[n] -= ofFrame[k] * basis(k, n);
            tone[n] -= ofTone[k] * basis(k, n);
        }
    }
    double along = 0.0, toneEnergy = 0.0;
    for (int n = 0; n < kFrame; ++n) {
        along += rest[n] * tone[n];
        toneEnergy += tone[n] * tone[n];
    }
    FrameFit fit;
    fit.hz = hz;
    fit.tone = along / toneEnergy;
    double left = 0.0;
    for (int n = 0; n < kFrame; ++n) left += (rest[n] - fit.tone * tone[n]) * (rest[n] - fit.tone * tone[n]);
    fit.error = std::sqrt(left / energy);
    for (int k = 0; k < kHidden; ++k) fit.mix[k] = ofFrame[k] - fit.tone * ofTone[k];
    return fit;
}

FrameFit fitOnGrid(const float* y, double fromHz, double toHz, double stepHz) {
    FrameFit best;
    for (double hz = fromHz; hz <= toHz; hz += stepHz) {
        const FrameFit fit = fitFrame(y, hz);
        if (fit.error < best.error) best = fit;
    }
    return best;
}

// The pitch within 3 % of `nearHz` that fits best, to 0.05 Hz.
FrameFit bestFit(const float* y, double nearHz) {
    const FrameFit coarse = fitOnGrid(y, nearHz * 0.97, nearHz * 1.03, 1.0);
    return fitOnGrid(y, coarse.hz - 1.0, coarse.hz + 1.0, 0.05);
}

// Where the graph's frames begin in `audio`, from `from` on: the start whose
// frame fits a tone near `nearHz` best.
std::size_t firstFrameStart(const std::vector<float>& audio, std::size_t from, double nearHz) {
    const auto leastError = [&](std::size_t begin, std::size_t end, auto fit) {
        std::size_t best = begin;
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t at = begin; at < end; ++at) {
            const double error = fit(&audio[at]).error;
            if (error < least) {
                least = error;
                best = at;
            }
        }
        return best;
    };
    // At the pitch given, then among the neighbours with the pitch fitted too.
    const std::size_t near = leastError(from, from + kFrame, [&](const float* y) { return fitFrame(y, nearHz); });
    return leastError(near - 2, near + 3, [&](const float* y) { return bestFit(y, nearHz); });
}

class BakedModelConvert : public test::ConversionTest {};

// A steady 150 Hz voice from 0.5 s to 2 s of a 2.5 s take at the model's
// rate, converted an octave up: every frame inside the voice is the graph's
// frame for a 300 Hz pitch, and the take is silent around the voice.
TEST_F(BakedModelConvert, ConvertsAVoicedTakeFrameByFrame) {
    constexpr double kVoiceHz = 150.0;
    constexpr double kVoice[] = {0.5, 2.0};
    constexpr double kTake = 2.5;
    auto input = test::tone(std::size_t(kTake * kModelRate), kModelRate, 0.3f, [](double) { return kVoiceHz; });
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = double(i) / kModelRate;
        if (t < kVoice[0] || t >= kVoice[1]) input[i] = 0.0f;
    }
    const double expectedHz = 2.0 * kVoiceHz;

    for (const char* skeleton : {"rvc_v2_40k_dyn", "rvc_v2_40k_b300"}) {
        SCOPED_TRACE(skeleton);
        Pipeline::Params params;
        params.transpose = 12;
        auto pipeline = make(bakeVoice(data_, skeleton), params);
        const auto result = pipeline->convert(input, kModelRate, {});
        ASSERT_EQ(result.audio.size(), input.size());
        EXPECT_EQ(result.modelRate, kModelRate);
        EXPECT_EQ(result.windows, 1);
        EXPECT_TRUE(std::all_of(result.audio.begin(), result.audio.end(), [](float v) { return std::isfinite(v); }));
        for (const auto& [from, to] : {std::pair{0.0, 0.2}, std::pair{2.3, kTake}})
            for (auto i = std::size_t(from * kModelRate); i < std::size_t(to * kModelRate); ++i)
                ASSERT_EQ(result.audio[i], 0.0f) << double(i) / kModelRate << " s";
        EXPECT_NEAR(result.pitch[std::size_t(1.2 * 100)], kVoiceHz, kVoiceHz * 0.02);

        // Every third frame of the steady voice, 0.9 s to 1.8 s.
        const std::size_t first = firstFrameStart(result.audio, std::size_t(0.9 * kModelRate), expectedHz);
        for (int frame = 0; frame < 90; frame += 3) {
            const std::size_t start = first + std::size_t(frame) * kFrame;
            SCOPED_TRACE(double(start) / kModelRate);
            const FrameFit fit = bestFit(&result.audio[start], expectedHz);
            EXPECT_LT(fit.error, 0.002);
            EXPECT_NEAR(fit.hz, expectedHz, expectedHz * 0.02);
            EXPECT_NEAR(fit.tone, kToneAmplitude, kToneAmplitude * 0.01);
            double largest = 0.0;
            for (double m : fit.mix) {
                EXPECT_LT(std::abs(m), 1.0);  // tanh
                largest = std::max(largest, std::abs(m));
            }
            EXPECT_GT(largest, 0.05);  // the checkpoint's weights reach the output
        }
    }
}

}  // namespace
}  // namespace talmera
