// The fixture models behave as tests/fixtures/make_models.py documents, so
// that conversion tests built on them can trust what they feed and get back.

#include "ort/OrtModel.h"
#include "OrtTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace talmera {
namespace {
using test::modelPath;
using test::ownedTensor;
using test::testEnv;

// Wraps one float tensor under the given input name and runs the model. run returns the first
// output's values and writes that output's shape into outShape. The map is local, so whatever run
// does to its entries is never seen by the caller.
std::vector<float> runOne(OrtModel& model, const std::string& input, const std::vector<std::int64_t>& shape,
                          const std::vector<float>& values, std::vector<std::int64_t>& outShape) {
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace(input, ownedTensor<float>(shape, values));
    return model.run(inputs, outShape, nullptr);
}

// Each layout variant takes the same 1000 samples in its own input rank and must yield four
// frames. Only the output shape differs: frames-then-features, features-then-frames for _dt, no
// batch axis for _2d, or an extra leading axis for rank4.
TEST(FixtureModels, ContentEncodersGiveOneFramePer320SamplesInEachLayout) {
    struct Case {
        const char* file;
        std::vector<std::int64_t> inputShape;
        std::vector<std::int64_t> outputShape;
    };
    // 1000 is not a multiple of 320: 1000 / 320 = 3.125, so the expected 4 frames show the
    // encoders round up rather than down.
    const std::int64_t k = 1000;  // ceil(1000 / 320) = 4 frames
    const Case cases[] = {
        {"contentvec_768.onnx", {1, k}, {1, 4, 768}},    {"contentvec_768_3d.onnx", {1, 1, k}, {1, 4, 768}},
        {"contentvec_768_1d.onnx", {k}, {1, 4, 768}},    {"contentvec_256.onnx", {1, k}, {1, 4, 256}},
        {"contentvec_768_dt.onnx", {1, k}, {1, 768, 4}}, {"contentvec_768_2d.onnx", {1, k}, {4, 768}},
        {"contentvec_rank4.onnx", {1, k}, {1, 1, 4, 768}},
    };
    // One slow sine shared by every case lets the 1-D and 2-D 768 models be compared value for
    // value.
    std::vector<float> wave(k);
    for (std::int64_t i = 0; i < k; ++i) wave[static_cast<std::size_t>(i)] = std::sin(0.05f * static_cast<float>(i));
    std::vector<float> reference;
    for (const auto& c : cases) {
        OrtModel model(testEnv(), modelPath(c.file), 1, Accel::CPU, "");
        std::vector<std::int64_t> shape;
        const auto features = runOne(model, "source", c.inputShape, wave, shape);
        EXPECT_EQ(shape, c.outputShape) << c.file;
        // Order matters: contentvec_768 comes before contentvec_768_1d in cases, so reference is
        // filled before it is compared. The 1-D input must give exactly the features of the [1, k]
        // input.
        if (std::string(c.file) == "contentvec_768.onnx") reference = features;
        if (std::string(c.file) == "contentvec_768_1d.onnx") {
            EXPECT_EQ(features, reference);
        }
    }
}

// An all-zero mask zeroes the 0.3 waveform, so all 2 × 768 features must be exactly 0. 640 samples
// give 640 / 320 = 2 frames.
TEST(FixtureModels, MaskedContentEncoderMultipliesTheWaveformByTheMask) {
    OrtModel model(testEnv(), modelPath("contentvec_768_mask.onnx"), 1, Accel::CPU, "");
    EXPECT_EQ(model.describeInputs(), "source, attention_mask");
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace("source", ownedTensor<float>({1, 640}, std::vector<float>(640, 0.3f)));
    inputs.emplace("attention_mask", ownedTensor<std::int64_t>({1, 640}, std::vector<std::int64_t>(640, 0)));
    std::vector<std::int64_t> shape;
    const auto features = model.run(inputs, shape, nullptr);
    EXPECT_EQ(shape, (std::vector<std::int64_t>{1, 2, 768}));
    EXPECT_EQ(features, std::vector<float>(2 * 768, 0.0f));
}

TEST(FixtureModels, MelPitchModelPeaksAtBin150WhenLoud) {
    OrtModel model(testEnv(), modelPath("rmvpe.onnx"), 1, Accel::CPU, "");
    // Only the third axis of the mel input is symbolic, and its name n_frames is the one a
    // free-dimension override can fix.
    EXPECT_EQ(model.inputSymbolicDims[0], (std::vector<std::string>{"", "", "n_frames"}));
    // The input is [1, 128, 2] with frames innermost: element b * 2 + f is mel bin b of frame f.
    // Frame 0 gets log(1e-5) in every bin, and frame 1 gets 0.
    std::vector<float> mel(128 * 2);
    for (int b = 0; b < 128; ++b) {
        mel[static_cast<std::size_t>(b * 2)] = std::log(1e-5f);  // silent frame
        mel[static_cast<std::size_t>(b * 2 + 1)] = 0.0f;         // loud frame
    }
    std::vector<std::int64_t> shape;
    const auto salience = runOne(model, "mel", {1, 128, 2}, mel, shape);
    ASSERT_EQ(shape, (std::vector<std::int64_t>{1, 2, 360}));
    // Salience is [1, 2, 360]. The first 360 values belong to the silent frame, and the rest to
    // the loud one, whose argmax must land at index 150.
    const float silent = *std::max_element(salience.begin(), salience.begin() + 360);
    const auto loud = std::max_element(salience.begin() + 360, salience.end());
    EXPECT_LT(silent, 0.03f);
    EXPECT_EQ(loud - (salience.begin() + 360), 150);
    EXPECT_GT(*loud, 0.9f);
}

TEST(FixtureModels, WaveformPitchModelsGive220HzPerLoudBlock) {
    // 480 samples form three blocks of 160, and only the middle block is 0.5. So both the 1-D and
    // 2-D input must give one pitch per block: 0, 220 and 0 Hz.
    std::vector<float> wave(480, 0.0f);
    std::fill(wave.begin() + 160, wave.begin() + 320, 0.5f);
    for (const auto& [file, shape] : {std::pair{"rmvpe_wave1d.onnx", std::vector<std::int64_t>{480}},
                                      std::pair{"rmvpe_wave2d.onnx", std::vector<std::int64_t>{1, 480}}}) {
        OrtModel model(testEnv(), modelPath(file), 1, Accel::CPU, "");
        std::vector<std::int64_t> outShape;
        EXPECT_EQ(runOne(model, "waveform", shape, wave, outShape), (std::vector<float>{0.0f, 220.0f, 0.0f})) << file;
    }
}

// Builds the six synthesizer inputs for a batch of one, with one frame per pitchf entry. Phone
// features and the 192-channel noise are zero, phone_lengths equals the frame count, coarse pitch
// is 1 everywhere and ds is 0.
std::map<std::string, Ort::Value> synthInputs(const std::vector<float>& pitchf) {
    const auto frames = static_cast<std::int64_t>(pitchf.size());
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace("phone", ownedTensor<float>({1, frames, 768}, std::vector<float>(static_cast<std::size_t>(frames) * 768)));
    inputs.emplace("phone_lengths", ownedTensor<std::int64_t>({1}, {frames}));
    inputs.emplace("pitch", ownedTensor<std::int64_t>({1, frames}, std::vector<std::int64_t>(pitchf.size(), 1)));
    inputs.emplace("pitchf", ownedTensor<float>({1, frames}, pitchf));
    inputs.emplace("ds", ownedTensor<std::int64_t>({1}, {0}));
    inputs.emplace("rnd", ownedTensor<float>({1, 192, frames}, std::vector<float>(static_cast<std::size_t>(frames) * 192)));
    return inputs;
}

TEST(FixtureModels, SineSynthesizerFollowsPitchWithContinuousPhase) {
    for (const auto& [file, rate] : {std::pair{"sine_dyn.onnx", 40000}, std::pair{"sine48k_dyn.onnx", 48000}}) {
        OrtModel model(testEnv(), modelPath(file), 1, Accel::CPU, "");
        const std::vector<float> pitchf{0.0f, 200.0f, 200.0f, 330.0f};
        auto inputs = synthInputs(pitchf);
        std::vector<std::int64_t> shape;
        const auto audio = model.run(inputs, shape, nullptr);
        // Each frame covers 10 ms: 400 samples at 40000 Hz, 480 at 48000 Hz.
        const int perFrame = rate / 100;
        ASSERT_EQ(shape, (std::vector<std::int64_t>{1, 1, 4 * perFrame})) << file;
        // Phase is counted in cycles and never reset, so the step from 200 to 330 Hz must continue
        // without a jump. The 0 Hz frame expects silence and adds no phase.
        double phase = 0.0;
        for (std::size_t i = 0; i < audio.size(); ++i) {
            const float hz = pitchf[i / static_cast<std::size_t>(perFrame)];
            const double expected = hz > 0 ? 0.5 * std::sin(2.0 * std::numbers::pi * phase) : 0.0;
            ASSERT_NEAR(audio[i], expected, 1e-4) << file << " sample " << i;
            phase += hz / rate;
        }
    }
}

// Each fixed model has its frame count built into the first input's shape. It produces frames ×
// samples values, for example 300 × 480 = 144000 for echo48k_b300.
TEST(FixtureModels, FixedLengthSynthesizersTakeTheirFrameCount) {
    for (const auto& [file, frames, samples] :
         {std::tuple{"echo_b300.onnx", 300, 400}, std::tuple{"echo_b600.onnx", 600, 400},
          std::tuple{"echo_b1000.onnx", 1000, 400}, std::tuple{"echo48k_b300.onnx", 300, 480},
          std::tuple{"sine_b300.onnx", 300, 400}}) {
        OrtModel model(testEnv(), modelPath(file), 1, Accel::CPU, "");
        EXPECT_EQ(model.inputShapes[0], (std::vector<std::int64_t>{1, frames, 768})) << file;
        auto inputs = synthInputs(std::vector<float>(static_cast<std::size_t>(frames), 100.0f));
        std::vector<std::int64_t> shape;
        model.run(inputs, shape, nullptr);
        EXPECT_EQ(shape, (std::vector<std::int64_t>{1, 1, frames * samples})) << file;
    }
}

// Models whose inputs differ from the usual six still load. describeInputs joins the names in
// model order with a comma and space. echo256 has a 256-wide feature axis, and its dynamic frame
// axis reads -1.
TEST(FixtureModels, MismatchedSynthesizersDeclareTheirInputs) {
    EXPECT_EQ(OrtModel(testEnv(), modelPath("synth_extra_input_dyn.onnx"), 1, Accel::CPU, "").describeInputs(),
              "phone, phone_lengths, pitch, pitchf, ds, rnd, extra");
    EXPECT_EQ(OrtModel(testEnv(), modelPath("synth_no_rnd_dyn.onnx"), 1, Accel::CPU, "").describeInputs(),
              "phone, phone_lengths, pitch, pitchf, ds");
    EXPECT_EQ(OrtModel(testEnv(), modelPath("echo256_dyn.onnx"), 1, Accel::CPU, "").inputShapes[0],
              (std::vector<std::int64_t>{1, -1, 256}));
}

}  // namespace
}  // namespace talmera
