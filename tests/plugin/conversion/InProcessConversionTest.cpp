// Conversion without the engine program: the instance's own pipeline, built
// once per set of model files, its acceleration marker, and its failures.

#include "BankFiles.h"
#include "ConversionFixture.h"
#include "FreedHeap.h"
#include "ScopedEnv.h"
#include "conversion/ModelManager.h"
#include "ort/CoreMl.h"
#include "pipeline/Pipeline.h"

#include <gtest/gtest.h>

namespace talmera {
namespace {

class InProcessConversion : public test::ConversionFixture {
protected:
    juce::File sineModel(bool pitch = true) {
        return modelFolder("voice.onnx", test::modelFixture("sine_dyn.onnx"), test::modelFixture("contentvec_768.onnx"),
                           pitch ? test::modelFixture("rmvpe.onnx") : juce::File());
    }
    std::shared_ptr<Region> take(double seconds = 1.0, double rate = 44100.0) {
        return addRegion(0, writeTake("capture_1700000000000.wav", test::tone(220.0, seconds, rate), rate), rate);
    }
    juce::File marker() const { return home.appSupport().getChildFile("accel.probe"); }

    test::ScopedEnv noEngine{"QUENDA_CONVD", "/nonexistent/talmera-convd"};
    ConversionEngine engine{&store};
};

TEST_F(InProcessConversion, ConvertsARegionAtTheCaptureRate) {
    engine.assumeAcceleratedProviderForTesting();
    engine.setModelFile(sineModel());
    countDone(engine);
    const auto region = take();
    engine.processRegion(region);
    EXPECT_EQ(region->status.load(), Region::Converted);
    EXPECT_EQ(region->progress.load(), 1.0f);
    EXPECT_EQ(doneCalls.load(), 1);
    EXPECT_EQ(engine.getEngineInfo(), "RVC ONNX + RMVPE");  // CoreML is absent here: the CPU ran it
    const auto written = test::readAudio(region->convertedFile);
    EXPECT_EQ(written.rate, 44100u);
    EXPECT_NEAR(static_cast<double>(written.samples.size()), 44100.0, 441.0);
    EXPECT_EQ(region->convertedFile.getFileName(), "capture_1700000000000_voice_r1.wav");
    EXPECT_FALSE(marker().exists());
    EXPECT_EQ(engine.accelFlag(), 1);  // a CPU fallback of the build is not a reason to give up
    // Trimming the heaps after the build would have stalled the host's own threads.
    EXPECT_FALSE(freedHeapReleaseEnabled());
}

TEST_F(InProcessConversion, KeepsThePipelineWhileItsFilesStayTheSame) {
    const juce::File model = sineModel(false);
    engine.setModelFile(model);
    const auto region = take();
    ASSERT_NE(engine.ensurePipeline(model, region), nullptr);
    EXPECT_EQ(engine.getEngineInfo(), "RVC ONNX");

    // A reused pipeline sets no status line.
    engine.setEngineInfo("MARK");
    engine.processRegion(region);
    engine.processRegion(region);
    EXPECT_EQ(engine.getEngineInfo(), "MARK");
    EXPECT_EQ(region->status.load(), Region::Converted);

    // A pitch model beside the voice is a new set of files: built again.
    ASSERT_TRUE(test::modelFixture("rmvpe.onnx").copyFileTo(model.getSiblingFile("rmvpe.onnx")));
    ASSERT_NE(engine.ensurePipeline(model, region), nullptr);
    EXPECT_EQ(engine.getEngineInfo(), "RVC ONNX + RMVPE");

    // So is an index bank of the voice's own name.
    test::writeBank(model.withFileExtension("bank").getFullPathName().toStdString(), 768,
                    std::vector<float>(768 * 4, 0.1f));
    Pipeline* withBank = engine.ensurePipeline(model, region);
    ASSERT_NE(withBank, nullptr);
    EXPECT_EQ(withBank->bankCount, 4);
    EXPECT_EQ(engine.getEngineInfo(), "RVC ONNX + RMVPE + INDEX");
}

TEST_F(InProcessConversion, AMarkerLeftBehindMakesTheInstanceCpuOnly) {
    const juce::File model = sineModel();
    ASSERT_TRUE(marker().create());
    Pipeline* pipeline = engine.ensurePipeline(model, nullptr);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->params.accel, 0);
    EXPECT_FALSE(marker().exists());
    EXPECT_EQ(engine.accelFlag(), 0);

    // Still CPU-only for the next build, with no marker around.
    test::writeBank(model.withFileExtension("bank").getFullPathName().toStdString(), 768,
                    std::vector<float>(768 * 2, 0.1f));
    pipeline = engine.ensurePipeline(model, nullptr);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->params.accel, 0);
}

TEST_F(InProcessConversion, ADamagedSynthesizerGivesThePlaceholder) {
    const juce::File model = sineModel();
    ASSERT_TRUE(model.replaceWithText("not an onnx model"));
    engine.setModelFile(model);
    EXPECT_EQ(engine.ensurePipeline(model, nullptr), nullptr);
    EXPECT_EQ(engine.getEngineInfo(), "MODEL LOAD FAILED (PLACEHOLDER)");
    EXPECT_FALSE(marker().exists());

    const auto region = take(0.3);
    engine.processRegion(region);
    EXPECT_EQ(region->status.load(), Region::Converted);
    EXPECT_EQ(engine.getEngineInfo(), "MODEL LOAD FAILED (PLACEHOLDER)");
    ASSERT_TRUE(region->converted);
    EXPECT_EQ(region->converted->getNumSamples(), static_cast<int>(0.3 * 44100));
}

TEST_F(InProcessConversion, AFailureOnAnAcceleratedProviderIsRetriedOnTheCpu) {
    struct CoreMlStandIn {
        CoreMlStandIn() { detail::setCoreMlStandInSucceeds(true); }
        ~CoreMlStandIn() { detail::setCoreMlStandInSucceeds(false); }
    } coreMl;
    // A synthesizer that takes 256-wide features, fed 768-wide ones: it loads, and every run throws.
    const juce::File model =
        modelFolder("voice.onnx", test::modelFixture("echo256_dyn.onnx"), test::modelFixture("contentvec_768.onnx"));
    engine.setModelFile(model);
    countDone(engine);
    test::StatusRecorder statuses(engine);
    const auto region = take();
    engine.processRegion(region);
    const auto seen = statuses.finish();
    const std::vector<juce::String> expected = {"NO MODEL", "RVC ONNX + COREML", "RVC ONNX",
                                                "CONVERT FAILED (SEE MODEL)"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(region->status.load(), Region::Failed);
    EXPECT_EQ(doneCalls.load(), 1);
    EXPECT_EQ(engine.accelFlag(), 0);
}

}  // namespace
}  // namespace talmera
