// The running conversion thread with the stand-in engine: region order,
// the warm-up of a newly selected model, and the thread's end.

#include "ConversionFixture.h"
#include "ScopedEnv.h"
#include "StandInEngine.h"

#include <gtest/gtest.h>

#include <chrono>

namespace talmera {
namespace {

using test::StandInEngine;

class ConversionThread : public test::ConversionFixture {
protected:
    // The fields of every CONVERT the stand-ins received.
    std::vector<juce::StringArray> converts() const {
        // rfind(…, 0) is a prefix test, so only CONVERT lines are kept. As these tests read them,
        // field 2 is the input file, 3 the output, 5 the model and 8 the transpose.
        std::vector<juce::StringArray> jobs;
        for (const auto& line : standIn.received()) {
            if (line.rfind("CONVERT\t", 0) != 0) continue;
            juce::StringArray fields;
            fields.addTokens(juce::String(line), "\t", "");
            jobs.push_back(fields);
        }
        return jobs;
    }
    int cancels() const {
        int n = 0;
        // The comparison adds 1 for each line that begins with CANCEL and a tab.
        for (const auto& line : standIn.received()) n += line.rfind("CANCEL\t", 0) == 0;
        return n;
    }

    StandInEngine standIn;
};

// The region at sample 96000 is added first, so it gets the smaller id. Order must follow
// position, not id.
TEST_F(ConversionThread, ConvertsTheEarlierRegionFirstWhateverItsId) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    const auto tone = test::tone(220.0, 0.2, 48000.0);
    const auto later = addRegion(96000, writeTake("capture_2.wav", tone, 48000.0), 48000.0);
    const auto earlier = addRegion(0, writeTake("capture_1.wav", tone, 48000.0), 48000.0);
    ASSERT_LT(later->id, earlier->id);

    ConversionEngine engine(&store);
    engine.setModelFile(standInModel("voice.onnx"));
    engine.startThread();
    ASSERT_TRUE(test::waitUntil([&] {
        return earlier->status.load() == Region::Converted && later->status.load() == Region::Converted;
    }));
    engine.stopAndWait();
    const auto jobs = converts();
    // More jobs may follow these two, so only the first two are checked.
    ASSERT_GE(jobs.size(), 2u);
    EXPECT_EQ(jobs[0][2], earlier->dryFile.getFullPathName());
    EXPECT_EQ(jobs[1][2], later->dryFile.getFullPathName());
}

TEST_F(ConversionThread, WarmsANewModelOnceAndShowsReady) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    const juce::File model = standInModel("voice.onnx");
    ConversionEngine engine(&store);
    // The recorder collects every status text until finish() is called.
    test::StatusRecorder statuses(engine);
    engine.setModelFile(model);
    engine.startThread();
    ASSERT_TRUE(test::waitUntil([&] { return engine.getEngineInfo() == "VOICE MODEL READY"; }));
    // Choosing the same model again after a successful warm-up must not start a second one. The
    // sleep gives a second warm-up time to appear if one were sent.
    engine.setModelFile(model);  // the same model again
    engine.notify();
    juce::Thread::sleep(600);
    const auto seen = statuses.finish();
    ASSERT_GE(seen.size(), 2u);
    // The wait above saw "VOICE MODEL READY", so the next-to-last status must be the prepping text
    // that came just before it.
    EXPECT_EQ(seen[seen.size() - 2], "PREPPING VOICE MODEL...");

    const auto jobs = converts();
    ASSERT_EQ(jobs.size(), 1u);
    const juce::File input(jobs[0][2]);
    EXPECT_EQ(input.getFileName(), "quenda-warm-in.wav");
    EXPECT_EQ(juce::File(jobs[0][3]).getFileName(), "quenda-warm-out.wav");
    EXPECT_EQ(jobs[0][8], "0");  // no transpose
    const juce::File folder = input.getParentDirectory();
    EXPECT_TRUE(folder.isDirectory());
    // The warm-up removes its input and output files but leaves its folder in place.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    engine.stopAndWait();
}

TEST_F(ConversionThread, AnotherModelDuringAHeldWarmUpCancelsItAndIsWarmedNext) {
    StandInEngine::set("QUENDA_FAKE_HOLD_AT", "0");
    const juce::File first = standInModel("first.onnx");
    const juce::File second = standInModel("second.onnx");
    ConversionEngine engine(&store);
    engine.setModelFile(first);
    engine.startThread();
    ASSERT_TRUE(test::waitUntil([&] { return converts().size() == 1; }));
    // A new model during the warm-up sends one CANCEL, then a warm-up for the second model. READY
    // is never shown for the cancelled one.
    engine.setModelFile(second);
    ASSERT_TRUE(test::waitUntil([&] { return converts().size() == 2; }));
    EXPECT_EQ(cancels(), 1);
    EXPECT_EQ(converts()[0][5], first.getFullPathName());
    EXPECT_EQ(converts()[1][5], second.getFullPathName());
    EXPECT_NE(engine.getEngineInfo(), "VOICE MODEL READY");
}

TEST_F(ConversionThread, ARegionArrivingCancelsTheWarmUpAndGoesNext) {
    StandInEngine::set("QUENDA_FAKE_HOLD_AT", "0");
    ConversionEngine engine(&store);
    engine.setModelFile(standInModel("voice.onnx"));
    engine.startThread();
    ASSERT_TRUE(test::waitUntil([&] { return converts().size() == 1; }));
    const auto region = addRegion(0, writeTake("capture_1.wav", test::tone(220.0, 0.2, 48000.0), 48000.0), 48000.0);
    engine.notify();
    ASSERT_TRUE(test::waitUntil([&] { return converts().size() == 2; }));
    EXPECT_EQ(cancels(), 1);
    EXPECT_EQ(converts()[1][2], region->dryFile.getFullPathName());
    EXPECT_EQ(region->status.load(), Region::Converting);
}

TEST_F(ConversionThread, AFailedWarmUpNeverShowsReady) {
    StandInEngine::set("QUENDA_FAKE_REPLY", "E\t{id}\tmodel will not load here");
    ConversionEngine engine(&store);
    test::StatusRecorder statuses(engine);
    engine.setModelFile(standInModel("voice.onnx"));
    engine.startThread();
    ASSERT_TRUE(test::waitUntil([&] { return engine.getEngineInfo().startsWith("CONVERT FAILED"); }));
    juce::Thread::sleep(500);
    const auto seen = statuses.finish();
    EXPECT_EQ(seen.back(), "CONVERT FAILED: MODEL WILL NOT LOAD HERE");
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "VOICE MODEL READY"), seen.end());
    // A failed warm-up is not retried on its own.
    EXPECT_EQ(converts().size(), 1u);  // warmed once, even though it failed
}

TEST_F(ConversionThread, AWarmUpThatCannotWriteItsFileSaysSoAndTriesAgainOnTheNextSelection) {
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    // TMPDIR points at an ordinary file, so no warm-up folder can be made and no CONVERT is ever
    // sent.
    const juce::File blocked = home.folder("blocked").getChildFile("temporary");
    ASSERT_TRUE(blocked.replaceWithText("a file where the temporary folder should be"));
    test::ScopedEnv temporary("TMPDIR", blocked.getFullPathName().toStdString());
    const juce::File model = standInModel("voice.onnx");
    ConversionEngine engine(&store);
    engine.setModelFile(model);
    engine.startThread();
    ASSERT_TRUE(test::waitUntil([&] { return engine.getEngineInfo() == "CANNOT WRITE WARM-UP FILE"; }));
    juce::Thread::sleep(600);  // not tried again by itself
    EXPECT_EQ(engine.getEngineInfo(), "CANNOT WRITE WARM-UP FILE");
    EXPECT_TRUE(converts().empty());

    ::setenv("TMPDIR", home.folder("writable").getFullPathName().toRawUTF8(), 1);
    // After a successful warm-up, the same model does not start another one. After a failed write,
    // choosing it again does.
    engine.setModelFile(model);  // the same model chosen again
    ASSERT_TRUE(test::waitUntil([&] { return engine.getEngineInfo() == "VOICE MODEL READY"; }));
    EXPECT_EQ(converts().size(), 1u);
    engine.stopAndWait();
}

}  // namespace
}  // namespace talmera
