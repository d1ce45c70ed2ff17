#include "pitch/PitchTask.h"

#include "OrtTestSupport.h"

#include "ScopedEnv.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace talmera::rmvpe {
namespace {

// The mel fixture's salience peaks at bin 150 with symmetric neighbours.
const double kFixtureHz = 10.0 * std::pow(2.0, (20.0 * 150 + 1997.379408437619) / 1200.0);

std::shared_ptr<OrtModel> loadModel(const std::string& name, const OrtModel::DimOverrides& overrides = {}) {
    return std::make_shared<OrtModel>(test::testEnv(), test::modelPath(name), 1, Accel::CPU, "", overrides);
}

// Alternating loud broadband sound and silence, `period` seconds each, at
// 16 kHz (the fixture model voices frames by their mean log-mel level).
std::vector<float> bursts(double seconds, double period) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> x(static_cast<std::size_t>(seconds * 16000.0));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        if (static_cast<long>(t / period) % 2 == 0)
            x[i] = noise(rng);
    }
    return x;
}

TEST(PitchTask, MelModelDecodesItsKnownPeak) {
    const MelFrontend mel;
    const PitchModels models{loadModel("rmvpe.onnx"), nullptr, 0, &mel};
    ASSERT_TRUE(takesMel(*models.model));
    const std::vector<float> x = bursts(1.0, 0.5);  // sound, then silence
    const std::vector<float> track = estimatePitch(models, x, 100, nullptr);
    ASSERT_EQ(track.size(), 100u);
    for (int t = 5; t < 45; ++t)
        EXPECT_NEAR(track[t], kFixtureHz, 0.01) << t;
    for (int t = 56; t < 100; ++t)
        EXPECT_EQ(track[t], 0.0f) << t;
    // Without the pipeline's front end the task makes its own: same result.
    EXPECT_EQ(estimatePitch(PitchModels{models.model, nullptr, 0, nullptr}, x, 100, nullptr), track);
}

// 25 s is 2501 mel frames: three 1120-frame chunks.
TEST(PitchTask, ChunkedRunEqualsWholeRun) {
    const MelFrontend mel;
    const auto whole = loadModel("rmvpe.onnx");
    const auto fixed = loadModel("rmvpe.onnx", {{"n_frames", kStaticFrames}});
    const std::vector<float> x = bursts(25.0, 0.37);
    const std::vector<float> expected = estimatePitch({whole, nullptr, 0, &mel}, x, 2500, nullptr);
    const std::vector<float> chunked = estimatePitch({whole, fixed, kStaticFrames, &mel}, x, 2500, nullptr);
    ASSERT_EQ(chunked.size(), expected.size());
    int voiced = 0;
    for (std::size_t t = 0; t < expected.size(); ++t) {
        ASSERT_NEAR(chunked[t], expected[t], 1e-3) << t;
        voiced += expected[t] > 0.0f;
    }
    EXPECT_GT(voiced, 1000);
}

// On Linux CoreML is absent, so the copy is kept only under the switch; then
// the chunked path runs on the CPU.
TEST(PitchTask, ForcedFixedSizeCopyRunsChunkedOnTheCpu) {
    const auto model = loadModel("rmvpe.onnx");
    const std::string path = test::modelPath("rmvpe.onnx");
    Ort::Env& env = test::testEnv();
    {
        test::ScopedEnv force("QUENDA_FORCE_RMVPE_STATIC", std::nullopt);
        EXPECT_EQ(loadFixedSizeCopy(env, path, *model, 1, Accel::CoreML), nullptr);
    }
    test::ScopedEnv force("QUENDA_FORCE_RMVPE_STATIC", "");
    EXPECT_EQ(loadFixedSizeCopy(env, path, *model, 1, Accel::CPU), nullptr);
    {
        test::ScopedEnv noAccel("QUENDA_NO_RMVPE_ACCEL", "1");
        EXPECT_EQ(loadFixedSizeCopy(env, path, *model, 1, Accel::CoreML), nullptr);
    }
    const auto wave = loadModel("rmvpe_wave2d.onnx");
    EXPECT_EQ(loadFixedSizeCopy(env, test::modelPath("rmvpe_wave2d.onnx"), *wave, 1, Accel::CoreML), nullptr);

    const auto copy = loadFixedSizeCopy(env, path, *model, 1, Accel::CoreML);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->inputShapes.at(0), (std::vector<std::int64_t>{1, 128, kStaticFrames}));
    const MelFrontend mel;
    const std::vector<float> x = bursts(15.0, 0.5);
    EXPECT_EQ(estimatePitch({model, copy, kStaticFrames, &mel}, x, 1500, nullptr),
              estimatePitch({model, nullptr, 0, &mel}, x, 1500, nullptr));
}

TEST(PitchTask, WrongSalienceShapeFails) {
    const MelFrontend mel;
    const auto bad = loadModel("rmvpe_bad_shape.onnx");
    const auto badFixed = loadModel("rmvpe_bad_shape.onnx", {{"n_frames", kStaticFrames}});
    const std::vector<float> x = bursts(2.0, 0.5);
    for (const PitchModels& models : {PitchModels{bad, nullptr, 0, &mel}, PitchModels{bad, badFixed, kStaticFrames, &mel}}) {
        EXPECT_EQ(test::thrownText([&] { estimatePitch(models, x, 200, nullptr); }), "unexpected RMVPE output shape");
    }
}

// A waveform model sees every 16 kHz sample: silence, then sound from 0.5 s
// on, gives a track of the model's own length that is voiced in the second
// half. (Shaped by the frame count, the model would see 100 samples of silence.)
TEST(PitchTask, WaveformModelReadsTheWholeWindow) {
    std::vector<float> x = bursts(1.005, 0.5);
    std::rotate(x.begin(), x.begin() + 8000, x.end());  // silence first
    std::fill(x.begin(), x.begin() + 8080, 0.0f);
    for (const char* name : {"rmvpe_wave1d.onnx", "rmvpe_wave2d.onnx"}) {
        SCOPED_TRACE(name);
        const auto model = loadModel(name);
        ASSERT_FALSE(takesMel(*model));
        const std::vector<float> track = estimatePitch({model, nullptr, 0, nullptr}, x, 100, nullptr);
        ASSERT_EQ(track.size(), 101u);  // ceil(16080 / 160): the model's own length
        EXPECT_EQ(track[10], 0.0f);
        EXPECT_EQ(track[60], 220.0f);
        EXPECT_EQ(track[100], 220.0f);
    }
}

TEST(PitchTask, TaskOnItsOwnThreadDeliversResultOrError) {
    const MelFrontend mel;
    const std::vector<float> x = bursts(3.0, 0.5);
    const PitchModels good{loadModel("rmvpe.onnx"), nullptr, 0, &mel};
    auto task = startPitchTask(good, x, 300, nullptr);
    EXPECT_EQ(task.get(), estimatePitch(good, x, 300, nullptr));

    auto failing = startPitchTask({loadModel("rmvpe_bad_shape.onnx"), nullptr, 0, &mel}, x, 300, nullptr);
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(PitchTask, TerminatedRunThrows) {
    const PitchModels models{loadModel("rmvpe.onnx"), nullptr, 0, nullptr};
    Ort::RunOptions options;
    options.SetTerminate();
    EXPECT_THROW(estimatePitch(models, bursts(1.0, 0.5), 100, &options), Ort::Exception);
}

}  // namespace
}  // namespace talmera::rmvpe
