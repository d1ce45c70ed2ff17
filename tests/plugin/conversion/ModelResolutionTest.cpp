/*
 * Checks how ConversionEngine picks the files a voice needs and how it sorts a region by length.
 * resolveModels fills five outputs: the voice ONNX, the content encoder, the pitch model, the
 * bank, and a semicolon-joined list of variant paths. lengthBucket is tested on its own. Each
 * fixture test gets a fresh ModelFolders home with a models folder, and QUENDA_CONVD points at a
 * path that does not exist. Checkpoint tests count bakes in the log taken from the folders.
 * Download tests run against a loopback ModelHost and check the requests it saw and the status
 * text from getEngineInfo.
 */
#include "ModelFolders.h"
#include "ModelHost.h"
#include "ScopedEnv.h"
#include "StandInEngine.h"

#include "conversion/ConversionEngine.h"
#include "conversion/ModelManager.h"
#include "regions/Region.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace talmera {
namespace {

using test::ModelFolders;
using test::ModelHost;

// The length in samples is llround(seconds * rate), so 2.5 s at 48000 Hz gives 120000 samples and
// a rate of 0 gives 0 samples.
std::shared_ptr<Region> regionOf(double seconds, double rate = 48000.0) {
    return std::make_shared<Region>(1, 0, static_cast<std::int64_t>(std::llround(seconds * rate)), rate, juce::File());
}

// Every output starts as a default juce::File or an empty string, so a field the engine leaves
// alone stays empty; ok holds resolveModels' return value.
struct Resolved {
    bool ok = false;
    juce::File onnx, contentvec, rmvpe, bank;
    juce::String variants;
};

// The region defaults to an empty pointer, which lengthBucket maps to 300 according to the
// expectations below.
Resolved resolve(ConversionEngine& engine, const juce::File& model, const std::shared_ptr<Region>& region = {}) {
    Resolved r;
    r.ok = engine.resolveModels(model, region, r.onnx, r.contentvec, r.rmvpe, r.bank, r.variants);
    return r;
}

// In the expected buckets, up to 3 s gives 300, just above 3 s up to 6 s gives 600, and 9 s, 11 s
// and 21 s give 0. Just past 11 s or 21 s starts again at 300, and 0 s gives 300.
TEST(LengthBucketTest, TheRemainderOfALongRegionDecides) {
    const std::pair<double, int> cases[] = {
        {2.5, 300}, {3.0, 300}, {3.01, 600}, {5.5, 600}, {6.0, 600}, {9.0, 0}, {11.0, 0},
        {11.01, 300}, {12.0, 300}, {15.5, 600}, {21.0, 0}, {21.01, 300}, {0.0, 300},
    };
    for (const auto& [seconds, bucket] : cases)
        EXPECT_EQ(ConversionEngine::lengthBucket(regionOf(seconds).get()), bucket) << seconds;
    // Neither a null region nor a zero sample rate may fail; both give 300.
    EXPECT_EQ(ConversionEngine::lengthBucket(nullptr), 300);
    EXPECT_EQ(ConversionEngine::lengthBucket(regionOf(9.0, 0.0).get()), 300);
}

// Members are built in declaration order, so folders must come before models, which reads
// folders.home(). The engine is built without a region store.
class ModelResolutionTest : public ::testing::Test {
protected:
    ModelFolders folders;
    test::ScopedEnv convd{"QUENDA_CONVD", std::string("/nonexistent/talmera-convd")};
    ConversionEngine engine{nullptr};
    juce::File models = folders.home().models();

    // ASSERT ends the test when the models folder cannot be made, since every resolution below
    // looks in it.
    void SetUp() override { ASSERT_TRUE(models.createDirectory()); }

    // Writing "x" creates the file. A failed write is recorded by EXPECT, but the file object is
    // still returned.
    juce::File file(const juce::File& folder, const char* name) {
        const juce::File f = folder.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText("x"));
        return f;
    }
};

// An upper-case ".ONNX" voice is still accepted. The encoder and the bank are taken from the
// voice's own folder and the pitch model from models, and an ONNX voice lists no variants.
TEST_F(ModelResolutionTest, AnOnnxVoiceTakesWhatLiesBesideItAndInModels) {
    const juce::File voices = folders.home().folder("onnx");
    const juce::File voice = file(voices, "Voice.ONNX");
    const juce::File encoder = file(voices, "hubert_base.onnx");
    const juce::File pitch = file(models, "rmvpe.onnx");
    const juce::File bank = file(voices, "Voice.bank");

    Resolved r = resolve(engine, voice);
    ASSERT_TRUE(r.ok) << engine.getEngineInfo();
    EXPECT_EQ(r.onnx, voice);
    EXPECT_EQ(r.contentvec, encoder);
    EXPECT_EQ(r.rmvpe, pitch);
    EXPECT_EQ(r.bank, bank);
    EXPECT_EQ(r.variants, "");

    // A folder of the bank's name is no bank; no pitch model anywhere is no failure.
    ASSERT_TRUE(bank.deleteFile() && bank.createDirectory() && pitch.deleteFile());
    r = resolve(engine, voice);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bank, juce::File());
    EXPECT_EQ(r.rmvpe, juce::File());
}

// Each failing case must leave all four outputs at the preset "/kept" value and report its reason
// only through getEngineInfo. A null file, a missing file and a folder all count as no model; a
// file with another extension counts as unsupported.
TEST_F(ModelResolutionTest, UnusableModelsLeaveTheOutputsAndSayWhy) {
    const juce::File voices = folders.home().folder("odd");
    const std::pair<juce::File, const char*> cases[] = {
        {juce::File(), "NO MODEL (PLACEHOLDER)"},
        {voices.getChildFile("missing.onnx"), "NO MODEL (PLACEHOLDER)"},
        {voices, "NO MODEL (PLACEHOLDER)"},
        {file(voices, "notes.txt"), "UNSUPPORTED MODEL (PLACEHOLDER)"},
    };
    for (const auto& [model, status] : cases) {
        Resolved r;
        // The outputs are preset so that any write on failure would show.
        r.onnx = r.contentvec = r.rmvpe = r.bank = juce::File("/kept");
        r.ok = engine.resolveModels(model, {}, r.onnx, r.contentvec, r.rmvpe, r.bank, r.variants);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(engine.getEngineInfo(), status) << model.getFullPathName();
        for (const auto& kept : {r.onnx, r.contentvec, r.rmvpe, r.bank}) EXPECT_EQ(kept, juce::File("/kept"));
    }
}

// With an accelerated provider assumed, the checkpoint is converted into the Converted folder and
// variants build up across calls. 2.5 s bakes b300, 9 s (bucket 0) adds nothing, and 15.5 s adds
// b600. A later 9 s call still lists both, and the log shows each bake exactly once.
TEST_F(ModelResolutionTest, ACheckpointGathersTheVariantsItsRegionsNeeded) {
    engine.assumeAcceleratedProviderForTesting();
    const juce::File pth = folders.voice("voice.pth");
    file(models, "contentvec_768l12.onnx");

    Resolved r = resolve(engine, pth, regionOf(2.5));
    ASSERT_TRUE(r.ok) << engine.getEngineInfo();
    // Dropping five characters strips ".onnx" to give the stem shared by every variant name.
    const juce::String stem = r.onnx.getFullPathName().dropLastCharacters(5);
    EXPECT_EQ(r.onnx.getParentDirectory(), folders.converted());
    EXPECT_EQ(r.variants, stem + "_b300.onnx");
    EXPECT_EQ(r.bank, juce::File());  // no faiss index beside this one

    r = resolve(engine, pth, regionOf(9.0));
    EXPECT_EQ(r.variants, stem + "_b300.onnx");
    r = resolve(engine, pth, regionOf(15.5));
    EXPECT_EQ(r.variants, stem + "_b300.onnx;" + stem + "_b600.onnx");
    r = resolve(engine, pth, regionOf(9.0));
    EXPECT_EQ(r.variants, stem + "_b300.onnx;" + stem + "_b600.onnx");
    EXPECT_FALSE(juce::File(stem + "_dyn.onnx").exists());

    const auto log = folders.takeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "short b300 bake OK -> " + (stem + "_b300.onnx").toStdString()), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "short b600 bake OK -> " + (stem + "_b600.onnx").toStdString()), 1);
}

// Without the 300 skeleton no b300 variant is made. A checkpoint whose path holds ';' would break
// the semicolon-joined list, so its variant is dropped and logged instead.
TEST_F(ModelResolutionTest, AVariantWithoutASkeletonOrWithASemicolonIsLeftOut) {
    engine.assumeAcceleratedProviderForTesting();
    file(models, "contentvec_768l12.onnx");
    ASSERT_TRUE(folders.skeleton(300).deleteFile());
    const juce::File pth = folders.voice("voice.pth");
    Resolved r = resolve(engine, pth, regionOf(2.5));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.variants, "");

    const juce::File odd = pth.getSiblingFile("my;voice.pth");
    ASSERT_TRUE(pth.copyFileTo(odd));
    // Clears the log so that the last line read afterwards belongs to the second resolution.
    folders.takeLog();
    r = resolve(engine, odd, regionOf(5.0));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.variants, "");
    const auto log = folders.takeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "variant left out (its path holds ';'): " +
                              r.onnx.getFullPathName().dropLastCharacters(5).toStdString() + "_b600.onnx");
}

// Without an accelerated provider (or once the CPU answered) one
// dynamic-shape variant serves every length: no fixed-length one is baked.
TEST_F(ModelResolutionTest, OnTheCpuOnlyTheDynamicVariantIsBaked) {
    // The test only runs where accelFlag reports no accelerated provider.
    if (engine.accelFlag() == 1) GTEST_SKIP() << "this platform has an accelerated provider";
    file(models, "contentvec_768l12.onnx");
    const juce::File pth = folders.voice("voice.pth");
    juce::String stem;
    // No region, 2.5 s, 5.5 s and 12 s all resolve to the same _dyn variant, so it is baked once.
    for (const auto& region : {std::shared_ptr<Region>(), regionOf(2.5), regionOf(5.5), regionOf(12.0)}) {
        const Resolved r = resolve(engine, pth, region);
        ASSERT_TRUE(r.ok) << engine.getEngineInfo();
        stem = r.onnx.getFullPathName().dropLastCharacters(5);
        EXPECT_EQ(r.variants, stem + "_dyn.onnx");
    }
    EXPECT_FALSE(juce::File(stem + "_b300.onnx").exists());
    EXPECT_FALSE(juce::File(stem + "_b600.onnx").exists());
    const auto log = folders.takeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "dynamic bake OK -> " + (stem + "_dyn.onnx").toStdString()), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.find("short b") == 0; }),
              0);
}

// A variant bake that the engine dies on, or runs out of memory on, is left
// out; it is not baked in the host.
TEST_F(ModelResolutionTest, AVariantTheEngineDiesOnIsNotBakedInProcess) {
    file(models, "contentvec_768l12.onnx");
    const juce::File pth = folders.voice("voice.pth");
    // The conversion is done before any engine runs, so the checkpoint itself is in place when the
    // variant bakes fail.
    const juce::File converted = engine.ensureConverted(pth, nullptr);  // no engine yet: baked here
    ASSERT_TRUE(converted.existsAsFile());
    const juce::String stem = converted.getFullPathName().dropLastCharacters(5);
    folders.takeLog();

    const struct {
        const char* bake;  // QUENDA_FAKE_BAKE
        std::string error;
        bool dies;
    } cases[] = {{"crash", "engine process crashed", true}, {"oom", "out of memory", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bake);
        test::StandInEngine standIn;
        test::StandInEngine::set("QUENDA_FAKE_BAKE", c.bake);
        ConversionEngine conversion(nullptr);
        const Resolved r = resolve(conversion, pth, regionOf(2.5));
        ASSERT_TRUE(r.ok) << conversion.getEngineInfo();
        EXPECT_EQ(r.variants, "");
        // On the CPU the dynamic variant is tried first, then the fixed-length one.
        std::vector<std::string> expected;
        // Without acceleration two bakes are tried and both fail; with acceleration only b300 is
        // tried. Either way the variant list stays empty.
        if (conversion.accelFlag() == 0)
            expected.push_back("dynamic bake failed (non-fatal): " + c.error + "; not baked in process");
        expected.push_back("short b300 bake failed (non-fatal): " + c.error + "; not baked in process");
        EXPECT_EQ(folders.takeLog(), expected);
        EXPECT_EQ(standIn.pids().size(), c.dies ? expected.size() : 1u);
        EXPECT_FALSE(juce::File(stem + "_dyn.onnx").exists());
        EXPECT_FALSE(juce::File(stem + "_b300.onnx").exists());
    }
}

// The auxiliary download, against the loopback model host.
class AuxiliaryDownloadTest : public ModelResolutionTest {
protected:
    // Every test here resolves the same ONNX voice, with no encoder or pitch model present until
    // one is fetched or written.
    ModelHost host;
    juce::File voice = file(folders.home().folder("voice"), "voice.onnx");

    static constexpr const char* kEncoderSize = "size=52428800";
    static constexpr const char* kPitchSize = "size=31457280";

    // Waits until the status line reads `text`, then asks the thread to stop.
    std::thread stopWhenShown(const juce::String& text) {
        return std::thread([this, text] {
            // The loop polls for at most 2000 × 5 ms, about 10 s, then signals exit even if the
            // text never showed, so join always returns.
            for (int i = 0; i < 2000 && engine.getEngineInfo() != text; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            engine.signalThreadShouldExit();
        });
    }
};

// The encoder is asked for before the pitch model, and the status ends at "(2/2) 100%".
TEST_F(AuxiliaryDownloadTest, BothModelsAreFetchedEncoderFirst) {
    host.route("/contentvec_768l12.onnx", kEncoderSize);
    host.route("/rmvpe.onnx", kPitchSize);
    const Resolved r = resolve(engine, voice);
    ASSERT_TRUE(r.ok) << engine.getEngineInfo();
    EXPECT_EQ(r.contentvec, models.getChildFile("contentvec_768l12.onnx"));
    EXPECT_EQ(r.rmvpe, models.getChildFile("rmvpe.onnx"));
    EXPECT_EQ(engine.getEngineInfo(), "DOWNLOADING AI MODELS (2/2) 100%");
    EXPECT_EQ(host.requests(), (std::vector<std::string>{"GET /contentvec_768l12.onnx", "GET /rmvpe.onnx"}));
}

// rmvpe_fp16.onnx counts as a pitch model, so only the encoder is fetched and the count reads 1/1.
TEST_F(AuxiliaryDownloadTest, OnlyTheMissingModelIsFetched) {
    file(models, "rmvpe_fp16.onnx");
    host.route("/contentvec_768l12.onnx", kEncoderSize);
    Resolved r = resolve(engine, voice);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(engine.getEngineInfo(), "DOWNLOADING AI MODELS (1/1) 100%");
    EXPECT_EQ(host.requests(), std::vector<std::string>{"GET /contentvec_768l12.onnx"});

    // A content encoder present: nothing is asked for, even without a pitch model.
    ASSERT_TRUE(models.getChildFile("rmvpe_fp16.onnx").deleteFile());
    // With the encoder present nothing is requested, even though no pitch model exists; only a
    // missing encoder starts the download.
    r = resolve(engine, voice);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rmvpe, juce::File());
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(AuxiliaryDownloadTest, APitchModelFailureGoesOnAContentEncoderFailureStops) {
    host.route("/contentvec_768l12.onnx", kEncoderSize);
    host.route("/rmvpe.onnx", "status=404");
    Resolved r = resolve(engine, voice);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rmvpe, juce::File());
    EXPECT_EQ(engine.getEngineInfo(), "RMVPE DOWNLOAD FAILED - CONTINUING WITHOUT");
    // Drains the recorded requests so that the check at the end sees only the second resolution.
    host.requests();

    ASSERT_TRUE(models.getChildFile("contentvec_768l12.onnx").deleteFile());
    // A route serving a different size makes the encoder download fail, which stops resolution
    // before any pitch request.
    host.route("/contentvec_768l12.onnx", "size=40000000");
    r = resolve(engine, voice);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(engine.getEngineInfo(), "MODEL DOWNLOAD INCOMPLETE - TRY AGAIN");
    EXPECT_EQ(host.requests(), std::vector<std::string>{"GET /contentvec_768l12.onnx"});  // no pitch model asked for
}

TEST_F(AuxiliaryDownloadTest, AStopDuringTheEncoderEndsResolution) {
    // The stall keeps the encoder download at 0%, long enough for the stopper to see the status
    // and signal exit.
    host.route("/contentvec_768l12.onnx", "size=52428800 stall=1000");
    std::thread stopper = stopWhenShown("DOWNLOADING AI MODELS (1/2) 0%");
    const Resolved r = resolve(engine, voice);
    stopper.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(engine.getEngineInfo(), "DOWNLOAD CANCELLED");
    EXPECT_EQ(host.requests(), std::vector<std::string>{"GET /contentvec_768l12.onnx"});
}

// A stop during the pitch-model download is treated like a pitch failure: resolution still
// succeeds, without a pitch model.
TEST_F(AuxiliaryDownloadTest, AStopDuringThePitchModelStillResolves) {
    host.route("/contentvec_768l12.onnx", kEncoderSize);
    host.route("/rmvpe.onnx", "size=31457280 stall=1000");
    std::thread stopper = stopWhenShown("DOWNLOADING AI MODELS (2/2) 0%");
    const Resolved r = resolve(engine, voice);
    stopper.join();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rmvpe, juce::File());
    EXPECT_EQ(engine.getEngineInfo(), "RMVPE DOWNLOAD FAILED - CONTINUING WITHOUT");
}

}  // namespace
}  // namespace talmera
