// Regions converted through the real talmera-convd with tiny generated
// models: end to end, warm-up and region in one engine process, a killed
// engine and a cancelled long take.

#include "ConversionFixture.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

namespace talmera {
namespace {

// The talmera-convd processes this test process has started and not reaped.
std::vector<int> engineChildren() {
    std::vector<int> pids;
    // Walks every /proc entry; entries that are not processes, or processes that exit mid-scan,
    // give no readable stat line and are dropped at the getline check.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name sits between the first '(' and the last ')' and may itself hold spaces
        // or parentheses, so the closing one is searched from the end before the rest of the line
        // is split on whitespace.
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        // After ") " come the state letter, then the parent pid; for "1234 (talmera-convd) S 999
        // ..." this reads state 'S' and ppid 999, and stoi on "1234 " gives the pid.
        std::istringstream rest(line.substr(close + 2));
        rest >> state >> ppid;
        // Only direct children with exactly this name count, so engines started by other processes
        // are never included.
        if (ppid == ::getpid() && name == "talmera-convd") pids.push_back(std::stoi(line.substr(0, open)));
    }
    return pids;
}

class RealEngineConversion : public test::ConversionFixture {
protected:
    void SetUp() override {
        // The skip happens before convd is emplaced, so a skipped test never sets QUENDA_CONVD.
        if (test::convdPath().empty()) GTEST_SKIP() << "talmera-convd is not built";
        convd.emplace("QUENDA_CONVD", test::convdPath().string());
        model = modelFolder("voice.onnx", test::modelFixture("sine_dyn.onnx"),
                            test::modelFixture("contentvec_768.onnx"), test::modelFixture("rmvpe.onnx"));
    }
    // Writes a 220 Hz tone as a capture and adds it as a region at the same rate; take(60.0,
    // 16000.0) gives 60 x 16000 = 960000 samples, the count the crash test expects back.
    std::shared_ptr<Region> take(double seconds, double rate = 44100.0) {
        return addRegion(0, writeTake("capture_1700000000000.wav", test::tone(220.0, seconds, rate), rate), rate);
    }
    // Counts session-folder files matching a wildcard, used to prove no partial output or take
    // file is left behind.
    int sessionFiles(const juce::String& pattern) const {
        return home.folder("session").getNumberOfChildFiles(juce::File::findFiles, pattern);
    }

    std::optional<test::ScopedEnv> convd;
    // Holds QUENDA_PROFILE at std::nullopt for the whole fixture, so no test depends on the
    // caller's value of it.
    test::ScopedEnv profile{"QUENDA_PROFILE", std::nullopt};
    juce::File model;
};

TEST_F(RealEngineConversion, ConvertsARegionEndToEnd) {
    ConversionEngine engine(&store);
    engine.setModelFile(model);
    const auto region = take(1.0);
    engine.processRegion(region);
    EXPECT_EQ(region->status.load(), Region::Converted);
    EXPECT_EQ(region->progress.load(), 1.0f);
    EXPECT_EQ(engine.getEngineInfo(), "RVC ONNX + RMVPE (ISOLATED)");
    const auto written = test::readAudio(region->convertedFile);
    EXPECT_EQ(written.rate, 44100u);
    // One second at 44100 Hz is 44100 samples; the 441-sample tolerance allows the output length
    // to differ by 1 %.
    EXPECT_NEAR(static_cast<double>(written.samples.size()), 44100.0, 441.0);
    float peak = 0.0f;
    for (const float x : written.samples) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0.1f);  // the sine synthesizer sang
    EXPECT_EQ(sessionFiles("*_conv.part.wav"), 0);
}

TEST_F(RealEngineConversion, WarmUpAndRegionShareOneEngineProcess) {
    auto engine = std::make_unique<ConversionEngine>(&store);
    engine->setModelFile(model);
    // The engine's thread warms the model up before any region exists; the wait below ends once it
    // reports the model ready.
    engine->startThread();
    ASSERT_TRUE(test::waitUntil([&] { return engine->getEngineInfo() == "VOICE MODEL READY"; }));
    const auto warmed = engineChildren();
    // Exactly one engine child must exist after warm-up; its pid set is kept to compare against
    // after the region.
    ASSERT_EQ(warmed.size(), 1u);

    const auto region = take(1.0);
    engine->notify();
    ASSERT_TRUE(test::waitUntil([&] { return region->status.load() == Region::Converted; }));
    // The same pid set after the conversion proves the region used the warmed process instead of
    // starting another.
    EXPECT_EQ(engineChildren(), warmed);
    engine.reset();
    // Destroying the engine must also end and reap its child, leaving no talmera-convd under this
    // process.
    EXPECT_TRUE(engineChildren().empty());
}

TEST_F(RealEngineConversion, AnEngineKilledMidJobIsRestartedAndTheCpuRetrySucceeds) {
    ConversionEngine engine(&store);
    engine.setModelFile(model);
    test::StatusRecorder statuses(engine);
    // A 60-second take gives the killer thread time to see progress pass 0.35 while the job is
    // still running.
    const auto region = take(60.0, 16000.0);
    std::thread killer([&] {
        ASSERT_TRUE(test::waitUntil([&] { return region->progress.load() > 0.35f; }));
        // Killing every child mid-job makes the engine retry on the CPU; the retry must still
        // deliver all 960000 samples with the acceleration flag at 0.
        for (const int pid : engineChildren()) ::kill(pid, SIGKILL);
    });
    engine.processRegion(region);
    killer.join();
    EXPECT_TRUE(statuses.saw("ENGINE CRASHED - RETRYING ON CPU"));
    EXPECT_EQ(region->status.load(), Region::Converted);
    EXPECT_EQ(engine.accelFlag(), 0);
    EXPECT_EQ(test::readAudio(region->convertedFile).samples.size(), 960000u);
}

TEST_F(RealEngineConversion, ASettingsChangeDuringALongTakeCancelsIt) {
    ConversionEngine engine(&store);
    engine.setModelFile(model);
    const auto region = take(60.0, 16000.0);
    std::thread changer([&] {
        ASSERT_TRUE(test::waitUntil([&] { return region->progress.load() > 0.35f; }));
        // Bumping paramsGeneration is how a settings change shows; the running job must stop,
        // return the region to Pending and leave no part or take file.
        ++engine.paramsGeneration;
    });
    engine.processRegion(region);
    changer.join();
    EXPECT_EQ(region->status.load(), Region::Pending);
    EXPECT_EQ(sessionFiles("*_conv.part.wav"), 0);
    EXPECT_EQ(sessionFiles("*_r*.wav"), 0);
    EXPECT_FALSE(region->converted);
}

}  // namespace
}  // namespace talmera
