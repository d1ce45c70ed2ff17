// A processor closed while its conversion thread waits on the engine program
// returns promptly, leaves no child behind and kills no thread.

#include "ConversionFixture.h"
#include "ModelFolders.h"
#include "ProcessorFixture.h"
#include "ReapedChild.h"
#include "StandInEngine.h"

#include <gtest/gtest.h>

#include <chrono>

namespace talmera {
namespace {

using test::StandInEngine;

TEST(ProcessorShutdown, ReturnsPromptlyWhileTheEngineHoldsAJob) {
    const struct {
        const char* name;
        const char* model;  // the selected voice: a checkpoint bakes, an ONNX model converts
        const char* command;
    } cases[] = {
        {"QUENDA_FAKE_BAKE", "voice.pth", "BAKE\t"},
        {"QUENDA_FAKE_HOLD_AT", "voice.onnx", "CONVERT\t"},
    };
    for (const auto& c : cases) {
        test::ModelFolders folders;
        StandInEngine standIn;
        StandInEngine::set(c.name, std::string(c.name) == "QUENDA_FAKE_BAKE" ? "hold" : "0");
        StandInEngine::set("QUENDA_FAKE_IGNORE_CANCEL");
        StandInEngine::set("QUENDA_FAKE_IGNORE_QUIT");
        juce::File model = folders.voice("voice.pth");
        if (juce::String(c.model).endsWith(".onnx")) {
            model = model.withFileExtension("onnx");
            ASSERT_TRUE(model.replaceWithText("stand-in model"));
            ASSERT_TRUE(model.getSiblingFile("contentvec_768.onnx").replaceWithText("stand-in model"));
        }

        auto processor = std::make_unique<TalmeraAudioProcessor>();
        processor->setModelFile(model);
        const auto holding = [&] {
            for (const auto& line : standIn.received())
                if (line.rfind(c.command, 0) == 0) return true;
            return false;
        };
        ASSERT_TRUE(test::waitUntil(holding)) << c.command;
        const int pid = standIn.pids().at(0);

        const auto before = std::chrono::steady_clock::now();
        processor.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, test::kPromptReturn) << c.command;
        SCOPED_TRACE(c.command);
        test::expectReaped(pid);  // killed after its grace period and collected
    }
}

}  // namespace
}  // namespace talmera
