// One region converted through the stand-in engine: the job sent, progress,
// the converted take, retries, cancels and failures.

#include "ConversionFixture.h"
#include "StandInEngine.h"
#include "conversion/AudioFiles.h"
#include "processor/PlaybackSnapshot.h"

#include <gtest/gtest.h>

#include <thread>

namespace talmera {
namespace {

using test::StandInEngine;

std::vector<juce::String> fieldsOf(const std::string& line) {
    juce::StringArray parts;
    // An empty quote-character string means quotes in the line are treated as ordinary text.
    parts.addTokens(juce::String(line), "\t", "");
    return {parts.begin(), parts.end()};
}

class RegionConversion : public test::ConversionFixture {
protected:
    void SetUp() override {
        engine.assumeAcceleratedProviderForTesting();  // the rules for giving it up are seen here
        model = standInModel("Alto Voice.onnx");
        engine.setModelFile(model);
        // Hooks the fixture's doneCalls counter to this engine, so each test can count finished
        // regions.
        countDone(engine);
    }

    std::shared_ptr<Region> take(double headerRate = 48000.0, double regionRate = 48000.0,
                                 const juce::String& name = "capture_1700000000000.wav") {
        // The file is written at headerRate while the region claims regionRate; the length comes
        // from the file, so a 0.5 s tone at 48000 Hz gives 24000 samples.
        const juce::File file = writeTake(name, test::tone(220.0, 0.5, headerRate), headerRate);
        const test::FloatWav wav = test::readAudio(file);
        return store.add(0, static_cast<std::int64_t>(wav.samples.size()), regionRate, file);
    }

    // The CONVERT lines the stand-ins received, split into fields.
    std::vector<std::vector<juce::String>> converts() const {
        std::vector<std::vector<juce::String>> jobs;
        for (const auto& line : standIn.received())
            if (line.rfind("CONVERT\t", 0) == 0) jobs.push_back(fieldsOf(line));
        return jobs;
    }

    juce::File session() const { return home.folder("session"); }
    int sessionFiles(const juce::String& pattern) const {
        return session().getNumberOfChildFiles(juce::File::findFiles, pattern);
    }

    // Declared ahead of engine, so it is constructed before it and destroyed after it.
    StandInEngine standIn;
    ConversionEngine engine{&store};
    juce::File model;
};

TEST_F(RegionConversion, SendsTheJobAndWritesTheConvertedTake) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    StandInEngine::set("QUENDA_FAKE_PROVIDER", "CoreML");
    const auto region = take();
    engine.processRegion(region);

    EXPECT_EQ(region->status.load(), Region::Converted);
    EXPECT_EQ(region->progress.load(), 1.0f);
    EXPECT_EQ(doneCalls.load(), 1);
    EXPECT_EQ(engine.getEngineInfo(), "RVC ONNX + RMVPE + INDEX + COREML (ISOLATED)");
    // The take is named from the capture's stem, the model stem with its space turned into an
    // underscore, and a take number starting at r1.
    EXPECT_EQ(region->convertedFile, session().getChildFile("capture_1700000000000_Alto_Voice_r1.wav"));
    EXPECT_EQ(sessionFiles("*_conv.part.wav"), 0);

    const auto jobs = converts();
    ASSERT_EQ(jobs.size(), 1u);
    const juce::File dir = model.getParentDirectory();
    // Field 1 is the job id, field 3 the part file the engine is told to write (none may remain
    // afterwards), and field 11 the acceleration flag the later tests read.
    const std::vector<juce::String> expected = {
        "CONVERT", "1", region->dryFile.getFullPathName(),
        session().getChildFile("capture_1700000000000_conv.part.wav").getFullPathName(),
        dir.getChildFile("contentvec_768.onnx").getFullPathName(), model.getFullPathName(),
        dir.getChildFile("rmvpe.onnx").getFullPathName(), model.withFileExtension("bank").getFullPathName(),
        "0", "0.7500", "0.3300", "1", "0", "11", "1", "0",
        juce::String(ConversionEngine::conversionThreads(juce::SystemStats::getNumCpus())), "-"};
    EXPECT_EQ(jobs[0], expected);

    // The take is the engine's output (here the capture itself), at the capture's rate.
    const test::FloatWav written = test::readAudio(region->convertedFile);
    const test::FloatWav dry = test::readAudio(region->dryFile);
    EXPECT_EQ(written.rate, 48000u);
    // With the "copy" output the engine hands back the capture itself, so the take must equal the
    // dry samples exactly.
    EXPECT_EQ(written.samples, dry.samples);
    ASSERT_TRUE(region->converted);
    EXPECT_EQ(region->converted->getNumSamples(), static_cast<int>(dry.samples.size()));

    // The next take of the instance is number 2; a "CoreML" answer keeps acceleration on.
    engine.processRegion(region);
    EXPECT_EQ(region->convertedFile, session().getChildFile("capture_1700000000000_Alto_Voice_r2.wav"));
    ASSERT_EQ(converts().size(), 2u);
    EXPECT_EQ(converts()[1][11], "1");
}

TEST_F(RegionConversion, ACpuAnswerTurnsAccelerationOffForLaterJobs) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    const auto region = take();
    engine.processRegion(region);
    // No provider is set here, so the answer names no accelerator and the info line lacks
    // "COREML".
    EXPECT_EQ(engine.getEngineInfo(), "RVC ONNX + RMVPE + INDEX (ISOLATED)");
    engine.processRegion(region);
    const auto jobs = converts();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0][11], "1");
    // After the CPU answer the second job goes out with field 11 at "0".
    EXPECT_EQ(jobs[1][11], "0");
    EXPECT_EQ(engine.accelFlag(), 0);
}

TEST_F(RegionConversion, ProgressRunsFromZeroOverTheConversionSpan) {
    // Held after "P 50" of two steps: the region shows 0.35 + 0.6 x 0.5 until cancelled.
    const struct {
        int holdAt;
        float progress;
    } cases[] = {{0, 0.0f}, {1, 0.65f}};
    std::size_t jobs = 0;
    for (const auto& c : cases) {
        StandInEngine::set("QUENDA_FAKE_HOLD_AT", std::to_string(c.holdAt));
        StandInEngine::set("QUENDA_FAKE_STEPS", "2");
        ConversionEngine fresh{&store};  // its stand-in starts with these switches
        fresh.setModelFile(model);
        const auto region = take();
        // The received lines pile up across the fresh engines, so the wait expects one more
        // CONVERT line for each case.
        ++jobs;
        std::thread changer([&] {
            EXPECT_TRUE(test::waitUntil([&] {
                return converts().size() == jobs && region->progress.load() == c.progress;
            }));
            // Waiting 100 ms and reading progress again shows it is held at this value, not just
            // passing through it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(region->progress.load(), c.progress);
            ++fresh.paramsGeneration;
        });
        fresh.processRegion(region);
        changer.join();
        EXPECT_EQ(region->status.load(), Region::Pending);
    }
}

TEST_F(RegionConversion, ASettingsChangeMidJobCancelsOnceAndRequeues) {
    StandInEngine::set("QUENDA_FAKE_HOLD_AT", "1");
    for (const int oldStatus : {int(Region::Pending), int(Region::Stale)}) {
        const auto region = take();
        // A marker buffer stands in for an earlier conversion, so the test can see it is left
        // untouched.
        const auto oldAudio = std::make_shared<juce::AudioBuffer<float>>(1, 10);
        region->converted = oldAudio;
        region->status = oldStatus;
        std::thread changer([&] {
            EXPECT_TRUE(test::waitUntil([&] { return region->progress.load() > 0.5f; }));
            ++engine.paramsGeneration;
        });
        engine.processRegion(region);
        changer.join();
        // A cancelled job restores whatever status the region had before, Pending or Stale.
        EXPECT_EQ(region->status.load(), oldStatus);
        EXPECT_EQ(region->converted, oldAudio);  // the old conversion plays on
    }
    int cancels = 0;
    for (const auto& line : standIn.received()) cancels += line.rfind("CANCEL\t", 0) == 0;
    EXPECT_EQ(cancels, 2);  // one per job
    EXPECT_EQ(doneCalls.load(), 0);
    EXPECT_EQ(sessionFiles("*_r*.wav"), 0);
    EXPECT_EQ(sessionFiles("*_conv.part.wav"), 0);
}

TEST_F(RegionConversion, AChangeAfterTheAnswerLeavesTheNewTakeStale) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    StandInEngine::set("QUENDA_FAKE_IGNORE_CANCEL");  // the engine has answered already
    StandInEngine::set("QUENDA_FAKE_STEPS", "2");
    // Two 200 ms steps let the change arrive while progress is past 0.5, yet the engine still
    // answers because it ignores the cancel.
    StandInEngine::set("QUENDA_FAKE_STEP_MS", "200");
    const auto region = take();
    std::thread changer([&] {
        EXPECT_TRUE(test::waitUntil([&] { return region->progress.load() > 0.5f; }));
        ++engine.paramsGeneration;
    });
    engine.processRegion(region);
    changer.join();
    // The answer arrived, so the take is kept and played, but the new generation marks it Stale
    // instead of Converted.
    EXPECT_EQ(region->status.load(), Region::Stale);
    EXPECT_TRUE(region->convertedFile.existsAsFile());
    EXPECT_TRUE(region->converted);
    EXPECT_EQ(doneCalls.load(), 1);

    // Stale is waiting: converted again with the new settings.
    engine.processRegion(region);
    EXPECT_EQ(region->status.load(), Region::Converted);
}

// A hand-over (a new generation, then every converted region stale, as the
// processor makes it) landing just after the conversion read the generation
// for the last time: the region must not keep the old settings' result as
// converted.
TEST_F(RegionConversion, AHandOverAtTheVeryEndLeavesTheRegionStale) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    const auto region = take();
    // This hook runs right after the engine's last generation read, imitating the processor's
    // hand-over at the worst moment.
    engine.afterFinalGenerationRead = [&] {
        ++engine.paramsGeneration;
        const juce::ScopedLock lock(store.mutex);
        int converted = Region::Converted;
        // Under store.mutex, compare_exchange_strong changes the status only if it is Converted at
        // that moment; either way the region must end Stale.
        region->status.compare_exchange_strong(converted, Region::Stale);
    };
    engine.processRegion(region);
    EXPECT_EQ(region->status.load(), Region::Stale);
    EXPECT_TRUE(region->converted);
    EXPECT_EQ(doneCalls.load(), 1);
}

TEST_F(RegionConversion, AnEngineThatAlwaysCrashesFailsTheRegionAndLeavesTheCpu) {
    StandInEngine::set("QUENDA_FAKE_CRASH_AT", "1");
    StandInEngine::set("QUENDA_FAKE_STEP_MS", "150");
    const auto region = take();
    test::StatusRecorder statuses(engine);
    engine.processRegion(region);
    const auto seen = statuses.finish();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "ENGINE CRASHED - RETRYING ON CPU"), seen.end());
    // The final status after the CPU retry also crashes is the keeps-crashing message, and the
    // region is failed once.
    EXPECT_EQ(seen.back(), "ENGINE KEEPS CRASHING (CHECK MODEL)");
    EXPECT_EQ(region->status.load(), Region::Failed);
    EXPECT_EQ(doneCalls.load(), 1);

    engine.processRegion(region);
    const auto jobs = converts();
    // Two attempts per processRegion call: accelerated then CPU the first time, then CPU and CPU
    // once acceleration is off, four jobs in all.
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0][11], "1");
    for (std::size_t i = 1; i < jobs.size(); ++i) EXPECT_EQ(jobs[i][11], "0") << i;
    EXPECT_EQ(standIn.pids().size(), 4u);  // every crash costs a start
}

TEST_F(RegionConversion, ACrashOnlyWithAccelerationIsCuredByTheRetry) {
    StandInEngine::set("QUENDA_FAKE_CRASH_ACCEL1");
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    const auto region = take();
    engine.processRegion(region);
    EXPECT_EQ(region->status.load(), Region::Converted);
    EXPECT_EQ(engine.getEngineInfo(), "RVC ONNX + RMVPE + INDEX (ISOLATED)");
    const auto jobs = converts();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0][11], "1");
    EXPECT_EQ(jobs[1][11], "0");
    // The CPU retry is a new job with the next id, 2 after 1.
    EXPECT_EQ(jobs[0][1], "1");
    EXPECT_EQ(jobs[1][1], "2");
}

TEST_F(RegionConversion, FailuresShowTheirReasonAndFailTheRegion) {
    const struct {
        const char* name;
        const char* value;
        const char* status;
    } cases[] = {
        {"QUENDA_FAKE_REPLY", "E\t{id}\tpath contains a tab/newline in it",
         "CONVERT FAILED: PATH CONTAINS A TAB/NEWLIN"},
        {"QUENDA_FAKE_REPLY", "E\t{id}", "CONVERT FAILED: ENGINE ERROR"},
        {"QUENDA_FAKE_OUTPUT", "garbage", "CONVERT FAILED: ENGINE OUTPUT UNREADABLE"},
        {"QUENDA_FAKE_STEPS", "1", "CONVERT FAILED: ENGINE OUTPUT UNREADABLE"},  // no output file at all
        // The engine cancelled by itself: nobody asked, so the region fails.
        {"QUENDA_FAKE_REPLY", "D\t{id}\tcancelled\t-\t0", "CONVERT FAILED: CANCELLED"},
    };
    int done = 0;
    for (const auto& c : cases) {
        StandInEngine::set(c.name, c.value);
        ConversionEngine fresh{&store};  // its stand-in starts with this switch
        fresh.setModelFile(model);
        countDone(fresh);
        const auto region = take();
        fresh.processRegion(region);
        EXPECT_EQ(fresh.getEngineInfo(), c.status) << c.value;
        EXPECT_EQ(region->status.load(), Region::Failed) << c.value;
        // doneCalls is shared by all cases, so it is expected to grow by one per case.
        EXPECT_EQ(doneCalls.load(), ++done) << c.value;
        EXPECT_EQ(sessionFiles("*_conv.part.wav"), 0) << c.value;
        EXPECT_EQ(sessionFiles("*_r*.wav"), 0) << c.value;
        // Unsetting the switch keeps one case's failure from leaking into the next fresh engine.
        StandInEngine::unset(c.name);
    }
}

TEST_F(RegionConversion, AFailedReconversionLeavesTheEarlierAudioPlaying) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    const auto region = take();
    engine.processRegion(region);
    ASSERT_EQ(region->status.load(), Region::Converted);
    const auto earlier = region->converted;
    const auto earlierFile = region->convertedFile;

    // Marked Stale by hand, as after a settings change, before the failing reconversion.
    region->status = Region::Stale;  // the settings changed
    StandInEngine::set("QUENDA_FAKE_REPLY", "E\t{id}\tout of memory");
    ConversionEngine fresh{&store};  // its stand-in starts with this switch
    fresh.setModelFile(model);
    fresh.processRegion(region);
    EXPECT_EQ(fresh.getEngineInfo(), "CONVERT FAILED: OUT OF MEMORY");
    EXPECT_EQ(region->status.load(), Region::Failed);
    EXPECT_EQ(region->converted, earlier);
    EXPECT_EQ(region->convertedFile, earlierFile);
    // The playback snapshot built at 48000 Hz must still carry the earlier buffer for this region.
    const auto snapshot = buildPlaybackSnapshot(store, 48000.0);
    ASSERT_EQ(snapshot->regions.size(), 1u);
    EXPECT_EQ(snapshot->regions[0].buffer, earlier);
}

TEST_F(RegionConversion, TheTakeIsNamedByTheWholeStemOfTheModel) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    const juce::File dotted = standInModel("Singer v1.2.onnx");
    engine.setModelFile(dotted);
    const auto region = take();
    engine.processRegion(region);
    // Every dot of "v1.2" stays in the name; only the space becomes an underscore.
    EXPECT_EQ(region->convertedFile, session().getChildFile("capture_1700000000000_Singer_v1.2_r1.wav"));
    EXPECT_TRUE(region->convertedFile.existsAsFile());
}

TEST_F(RegionConversion, AnUnreadableTakeFailsWithoutAJob) {
    const juce::File file = home.folder("session").getChildFile("capture_1.wav");
    ASSERT_TRUE(file.replaceWithText("no audio here"));
    // A text file claiming 100 samples must fail at reading, before any CONVERT line is sent.
    const auto region = store.add(0, 100, 48000.0, file);
    engine.processRegion(region);
    EXPECT_EQ(region->status.load(), Region::Failed);
    EXPECT_EQ(doneCalls.load(), 1);
    EXPECT_TRUE(converts().empty());
}

TEST_F(RegionConversion, ACaptureHeaderAtTheWrongRateIsRewrittenWithTheSameSamples) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    const struct {
        double header;
        double region;
        std::uint32_t used;
    } cases[] = {{44100.0, 48000.0, 48000u}, {44100.0, 44100.4, 44100u}};
    for (const auto& c : cases) {
        // The name holds the region rate times ten with no decimals, "capture_480000.wav" and
        // "capture_441004.wav", so each case gets its own file.
        const auto region = take(c.header, c.region, "capture_" + juce::String(c.region * 10, 0) + ".wav");
        const auto before = test::readAudio(region->dryFile);
        engine.processRegion(region);
        const auto after = test::readAudio(region->dryFile);
        EXPECT_EQ(after.rate, c.used);
        EXPECT_EQ(after.samples, before.samples);
        EXPECT_EQ(test::readAudio(region->convertedFile).rate, c.used);
    }
}

TEST_F(RegionConversion, WithoutAModelTheTakeGetsThePlaceholder) {
    ConversionEngine bare{&store};
    countDone(bare);
    const auto region = take();
    bare.processRegion(region);
    EXPECT_EQ(bare.getEngineInfo(), "NO MODEL (PLACEHOLDER)");
    EXPECT_EQ(region->status.load(), Region::Converted);
    // Without a model the take name has no model stem, only the capture stem and r1.
    EXPECT_EQ(region->convertedFile.getFileName(), "capture_1700000000000_r1.wav");
    EXPECT_EQ(doneCalls.load(), 1);
    EXPECT_TRUE(converts().empty());
    ASSERT_TRUE(region->converted);
    // 24000 samples is the whole 0.5 s capture at 48000 Hz.
    EXPECT_EQ(region->converted->getNumSamples(), 24000);
}

}  // namespace
}  // namespace talmera
