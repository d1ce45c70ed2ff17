// Model preparation of a checkpoint on the running conversion thread, with
// the stand-in engine: a stop at any step, and what an instance without an
// accelerated provider bakes.

#include "ConversionFixture.h"
#include "ModelFolders.h"
#include "StandInEngine.h"

#include "regions/RegionStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace talmera {
namespace {

using test::ModelFolders;
using test::StandInEngine;

// The lines of one job kind ("BAKE", "CONVERT", ...) the stand-ins received, split into fields.
std::vector<juce::StringArray> jobsOf(const StandInEngine& standIn, const std::string& command) {
    std::vector<juce::StringArray> jobs;
    for (const auto& line : standIn.received()) {
        if (line.rfind(command + "\t", 0) != 0) continue;
        juce::StringArray fields;
        fields.addTokens(juce::String(line), "\t", "");
        jobs.push_back(fields);
    }
    return jobs;
}

// A checkpoint with a faiss index beside it and a content encoder in the
// models folder.
juce::File checkpointIn(const ModelFolders& folders) {
    EXPECT_TRUE(folders.home().models().createDirectory());
    EXPECT_TRUE(folders.home().models().getChildFile("contentvec_768l12.onnx").replaceWithText("encoder"));
    const juce::File pth = folders.voice("voice.pth");
    folders.indexBeside(pth);
    return pth;
}

// A waiting region of `seconds` at 48 kHz.
std::shared_ptr<Region> addRegion(RegionStore& store, const ModelFolders& folders, double seconds) {
    const juce::File take = folders.home().folder("session").getChildFile("capture_1.wav");
    const auto samples = test::tone(220.0, seconds, 48000.0);
    juce::AudioBuffer<float> buffer(1, static_cast<int>(samples.size()));
    buffer.copyFrom(0, 0, samples.data(), buffer.getNumSamples());
    EXPECT_TRUE(io::writeWav(take, buffer, 48000.0));
    return store.add(0, buffer.getNumSamples(), 48000.0, take);
}

// Stops the engine's thread from a thread of its own. A stop still under way
// after the hang guard fails the test and ends the program: the engine
// cannot be destroyed while the stop runs inside it.
void stopWithinHangGuard(ConversionEngine& engine) {
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        engine.stopAndWait();
        stopped = true;
    });
    if (!test::waitUntil([&] { return stopped.load(); })) {
        ADD_FAILURE() << "the conversion thread did not stop";
        std::abort();
    }
    stopper.join();
}

// Closing the project while the engine works on any step of a checkpoint's
// first preparation: the abandoned job is a stop, so the stop returns and
// nothing is baked or read in process afterwards. How long the host waits is
// measured by bench/preparation_stop.
TEST(PreparationThread, AStopAtAnyStepReturnsAndDoesNothingInProcess) {
    struct Case {
        const char* name;
        const char* bake;     // QUENDA_FAKE_BAKE
        const char* bank;     // QUENDA_FAKE_BANK
        const char* holdAt;   // QUENDA_FAKE_HOLD_AT, or empty
        const char* held;     // the job held when the stop comes
        std::size_t heldJobs; // jobs of that kind by then
        bool region;          // a region waits (else the warm-up prepares)
    };
    const Case cases[] = {
        {"checkpoint bake", "hold", "write", "", "BAKE", 1, false},
        {"index", "write", "hold", "", "BANK", 1, false},
        {"variant bake", "write,hold", "write", "", "BAKE", 2, false},
        {"warm-up conversion", "write", "write", "0", "CONVERT", 1, false},
        {"a region's checkpoint bake", "hold", "write", "", "BAKE", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolders here;
        const juce::File pth = checkpointIn(here);
        StandInEngine standIn;
        StandInEngine::set("QUENDA_FAKE_BAKE", c.bake);
        StandInEngine::set("QUENDA_FAKE_BANK", c.bank);
        if (*c.holdAt) StandInEngine::set("QUENDA_FAKE_HOLD_AT", c.holdAt);
        RegionStore regions;
        const auto region = c.region ? addRegion(regions, here, 0.5) : nullptr;
        ConversionEngine engine(&regions);
        engine.setModelFile(pth);
        engine.startThread();
        ASSERT_TRUE(test::waitUntil([&] { return jobsOf(standIn, c.held).size() == c.heldJobs; }));
        juce::Thread::sleep(50);  // the stand-in holds the job

        stopWithinHangGuard(engine);

        // Only what the stand-in wrote lies in the Converted folder.
        for (const auto& file : here.converted().findChildFiles(juce::File::findFiles, false, "*"))
            EXPECT_TRUE(file.loadFileAsString().startsWith("stand-in ")) << file.getFileName();
        for (const auto& line : here.takeLog()) {
            EXPECT_EQ(line.find("failed"), std::string::npos) << line;
            EXPECT_EQ(line.find("python"), std::string::npos) << line;
        }
        EXPECT_EQ(jobsOf(standIn, c.held).size(), c.heldJobs);
        if (region) {
            EXPECT_EQ(region->status.load(), Region::Converting);  // left as it was: the plug-in is closing
            EXPECT_EQ(region->convertedFile, juce::File());
        }
    }
}

// Without an accelerated provider the first conversion would answer "CPU"
// anyway: one main bake and the dynamic-shape variant serve the warm-up and
// every region, whatever its length.
TEST(PreparationThread, WithoutAccelerationOneMainBakeAndTheDynamicVariantOnly) {
    ModelFolders folders;
    const juce::File checkpoint = checkpointIn(folders);
    StandInEngine standIn;
    RegionStore store;
    ConversionEngine engine(&store);
    if (engine.accelFlag() == 1) GTEST_SKIP() << "this platform has an accelerated provider";
    StandInEngine::set("QUENDA_FAKE_BAKE", "write");
    StandInEngine::set("QUENDA_FAKE_BANK", "write");
    StandInEngine::set("QUENDA_FAKE_OUTPUT", "copy");
    engine.setModelFile(checkpoint);
    engine.startThread();
    ASSERT_TRUE(test::waitUntil([&] { return engine.getEngineInfo() == "VOICE MODEL READY"; }));
    const auto region = addRegion(store, folders, 5.5);  // the 600-frame length
    engine.notify();
    ASSERT_TRUE(test::waitUntil([&] { return region->status.load() == Region::Converted; }));
    engine.stopAndWait();

    const auto bakes = jobsOf(standIn, "BAKE");
    ASSERT_EQ(bakes.size(), 2u);
    EXPECT_EQ(juce::File(bakes[0][3]), folders.skeleton(1200));
    EXPECT_EQ(juce::File(bakes[1][3]), folders.skeleton(0));
    const juce::String dyn = bakes[1][4];
    EXPECT_TRUE(dyn.endsWith("_dyn.onnx")) << dyn;
    const auto converts = jobsOf(standIn, "CONVERT");
    ASSERT_EQ(converts.size(), 2u);  // the warm-up, then the region
    for (const auto& job : converts) {
        EXPECT_EQ(job[11], "0");  // no acceleration asked for
        EXPECT_EQ(job[17], dyn);
    }
}

}  // namespace
}  // namespace talmera
