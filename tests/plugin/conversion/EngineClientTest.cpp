// The client against the stand-in engine: job lines, replies, progress and
// cancellation.

#include "ScopedEnv.h"
#include "StandInEngine.h"
#include "conversion/EngineClient.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace talmera {
namespace {

using test::StandInEngine;

// Same fixed BAKE fields as in the failure tests, so received lines compare verbatim.
juce::StringArray bakeFields(const juce::String& jobId) { return {"BAKE", jobId, "/m/a.pth", "/m/a.tlsk", "/m/a.onnx"}; }

// An absolute QUENDA_CONVD is taken as it is, a relative one is resolved against the working
// directory, and without it the daemon is looked for in a folder named Resources.
TEST(EngineClient, FindDaemonFollowsQuendaConvd) {
    ::setenv("QUENDA_CONVD", "/opt/engine/talmera-convd", 1);
    EXPECT_EQ(EngineClient::findDaemon().getFullPathName(), "/opt/engine/talmera-convd");
    ::setenv("QUENDA_CONVD", "relative/convd", 1);
    EXPECT_EQ(EngineClient::findDaemon(), juce::File::getCurrentWorkingDirectory().getChildFile("relative/convd"));
    ::unsetenv("QUENDA_CONVD");
    const auto beside = EngineClient::findDaemon();
    EXPECT_EQ(beside.getFileName(), "talmera-convd");
    EXPECT_EQ(beside.getParentDirectory().getFileName(), "Resources");
}

TEST(EngineClient, ConvertSendsTheEighteenFieldLine) {
    StandInEngine engine;
    EngineClient client;
    std::vector<float> progress;
    // Fields traced: CONVERT, id 1, input, output, content, model, "-" for the empty pitch file,
    // bank, -2, 0.7500, 0.3300, 1, then fixed 0, 11, 1 and 0, then 4, then "-" for the empty
    // variant list: eighteen in all.
    const auto result = client.convert(
        juce::File("/takes/take one.wav"), juce::File("/takes/take one-conv.wav"),
        juce::File("/models/contentvec_768l12.onnx"), juce::File(juce::CharPointer_UTF8("/models/v\xc3\xb6ice.onnx")),
        juce::File(), juce::File("/models/voice.bank"), {}, -2, 0.75f, 0.33f, 1, 4,
        [&](float p) { progress.push_back(p); }, {});
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.crashed);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.modelRate, 40000.0);
    EXPECT_EQ(result.provider, "CPU");
    EXPECT_EQ(progress, (std::vector<float>{0.33f, 0.66f, 1.0f}));
    ASSERT_EQ(engine.received().size(), 1u);
    EXPECT_EQ(engine.received()[0],
              "CONVERT\t1\t/takes/take one.wav\t/takes/take one-conv.wav\t/models/contentvec_768l12.onnx\t"
              "/models/v\xc3\xb6ice.onnx\t-\t/models/voice.bank\t-2\t0.7500\t0.3300\t1\t0\t11\t1\t0\t4\t-");
}

TEST(EngineClient, ConvertPassesPitchModelAndVariants) {
    StandInEngine engine;
    EngineClient client;
    const auto result = client.convert(juce::File("/i.wav"), juce::File("/o.wav"), juce::File("/c.onnx"),
                                       juce::File("/v.onnx"), juce::File("/rmvpe.onnx"), juce::File(),
                                       "/v300.onnx;/v600.onnx", 7, 0.03125f, 0.5f, 0, 2, {}, {});
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(engine.received().size(), 1u);
    EXPECT_EQ(engine.received()[0], "CONVERT\t1\t/i.wav\t/o.wav\t/c.onnx\t/v.onnx\t/rmvpe.onnx\t-\t7\t0.0313\t0.5000\t0\t0"
                                    "\t11\t1\t0\t2\t/v300.onnx;/v600.onnx");
}

// Hosts may run with a decimal comma; the engine reads numbers with a point.
TEST(EngineClient, NumbersIgnoreTheHostLocale) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_REPLY", "D\t{id}\t40000.500000\tCPU\t3");
    // LOCPATH points at a fixture locale that uses a decimal comma; the ASSERT makes sure that
    // locale is really in effect.
    test::ScopedEnv locales("LOCPATH", test::fixtureDir("make_comma_locale.py").string());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EngineClient client;
    const auto result = client.convert(juce::File("/i.wav"), juce::File("/o.wav"), juce::File("/c.onnx"),
                                       juce::File("/v.onnx"), juce::File(), juce::File(), {}, -12, 0.75f, 0.03125f,
                                       0, 1, {}, {});
    // Restores the C locale before any assertion can stop the test, so later tests do not run with
    // a comma.
    std::setlocale(LC_ALL, "C");
    // The reply's 40000.500000 must be read as 40000.5 despite the comma locale.
    EXPECT_EQ(result.modelRate, 40000.5);
    ASSERT_EQ(engine.received().size(), 1u);
    EXPECT_EQ(engine.received()[0],
              "CONVERT\t1\t/i.wav\t/o.wav\t/c.onnx\t/v.onnx\t-\t-\t-12\t0.7500\t0.0313\t0\t0\t11\t1\t0\t1\t-");
}

// Fields after the id are rate, provider and one more: "ok" in the rate field gives rate 0,
// "cancelled" there gives a cancelled result, a trailing CR is dropped, and an E line without text
// gives "engine error".
TEST(EngineClient, FinalLinesGiveTheirResult) {
    const struct {
        const char* reply;
        bool ok;
        bool cancelled;
        double rate;
        const char* provider;
        const char* error;
    } cases[] = {
        {"D\t{id}", true, false, 0.0, "", ""},
        {"D\t{id}\tok\t-\t0", true, false, 0.0, "-", ""},
        {"D\t{id}\t40000.000000\tCoreML\t3", true, false, 40000.0, "CoreML", ""},
        {"D\t{id}\t32000.5", true, false, 32000.5, "", ""},
        {"D\t{id}\t48000.000000\tCPU\r", true, false, 48000.0, "CPU", ""},
        {"D\t{id}\tcancelled\t-\t0", false, true, 0.0, "", ""},
        {"E\t{id}\tcannot read: /m/a.pth", false, false, 0.0, "", "cannot read: /m/a.pth"},
        {"E\t{id}", false, false, 0.0, "", "engine error"},
        {"E\t{id}\tbad BAKE arity\r", false, false, 0.0, "", "bad BAKE arity"},
        // Lines of other jobs and other kinds come first and are skipped.
        {"P\t{id}0\t5\nD\t{id}0\t1.0\tCPU\t1\nE\t{id}0\tno\nREADY\t1\nD\t{id}\t22050.000000\tCPU\t1", true, false,
         22050.0, "CPU", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        StandInEngine engine;
        StandInEngine::set("QUENDA_FAKE_REPLY", c.reply);
        EngineClient client;
        // The id is taken before runJob, so the reply's {id} names this job.
        const auto jobId = client.nextJobId();
        const auto result = client.runJob(bakeFields(jobId), jobId, {}, {});
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.cancelled, c.cancelled);
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.modelRate, c.rate);
        EXPECT_EQ(result.provider, c.provider);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(EngineClient, NoiseAndOtherJobsLinesAreSkipped) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_NOISE");
    EngineClient client;
    std::vector<float> progress;
    const auto result = client.convert(juce::File("/i.wav"), juce::File("/o.wav"), juce::File("/c.onnx"),
                                       juce::File("/v.onnx"), juce::File(), juce::File(), {}, 0, 0.5f, 0.33f, 0, 1,
                                       [&](float p) { progress.push_back(p); }, {});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.provider, "CPU");
    EXPECT_EQ(progress, (std::vector<float>{0.33f, 0.66f, 1.0f}));
}

TEST(EngineClient, EngineKeepsRunningBetweenJobsAndIdsCountUp) {
    StandInEngine engine;
    EngineClient client;
    for (int job = 1; job <= 3; ++job) {
        const auto jobId = client.nextJobId();
        // Ids are decimal counts starting at 1.
        EXPECT_EQ(jobId, juce::String(job));
        EXPECT_TRUE(client.runJob(bakeFields(jobId), jobId, {}, {}).ok);
    }
    EXPECT_EQ(engine.pids().size(), 1u);
    EXPECT_EQ(engine.received().size(), 3u);
    EXPECT_EQ(engine.received()[2], "BAKE\t3\t/m/a.pth\t/m/a.tlsk\t/m/a.onnx");
}

// The callback says cancel on its first call; asked staying 1 shows the client stops asking once
// CANCEL is sent.
TEST(EngineClient, CancelIsSentOnceAndTheJobEndsCancelled) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_STEPS", "20");
    StandInEngine::set("QUENDA_FAKE_STEP_MS", "100");
    EngineClient client;
    int asked = 0;
    const auto result = client.convert(juce::File("/i.wav"), juce::File("/o.wav"), juce::File("/c.onnx"),
                                       juce::File("/v.onnx"), juce::File(), juce::File(), {}, 0, 0.5f, 0.33f, 0, 1,
                                       {}, [&] { return ++asked > 0; });
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(engine.count("CANCEL\t1"), 1);
}

// The engine ignores CANCEL and the callback always says true, yet only one CANCEL goes out and
// the job still ends ok.
TEST(EngineClient, IgnoredCancelIsNotRepeated) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_IGNORE_CANCEL");
    StandInEngine::set("QUENDA_FAKE_STEPS", "6");
    StandInEngine::set("QUENDA_FAKE_STEP_MS", "80");
    EngineClient client;
    const auto result = client.convert(juce::File("/i.wav"), juce::File("/o.wav"), juce::File("/c.onnx"),
                                       juce::File("/v.onnx"), juce::File(), juce::File(), {}, 0, 0.5f, 0.33f, 0, 1,
                                       {}, [] { return true; });
    EXPECT_TRUE(result.ok);  // the engine finished the job regardless
    EXPECT_EQ(engine.count("CANCEL\t1"), 1);
}

TEST(EngineClient, BakeIsNeverCancelled) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_REPLY", "D\t{id}\tok\t-\t0");
    EngineClient client;
    // bake takes no cancel callback, and only the BAKE line is sent.
    const auto result = client.bake(juce::File("/m/a.pth"), juce::File("/m/a.tlsk"), juce::File("/m/a.onnx"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.provider, "-");
    EXPECT_EQ(engine.received(), (std::vector<std::string>{"BAKE\t1\t/m/a.pth\t/m/a.tlsk\t/m/a.onnx"}));
}

// A tab or newline in any field, the id included, is refused, and so is a line longer than the
// engine's limit; nothing is sent and no engine is started.
TEST(EngineClient, LinesNoFieldCanCarryAreRefusedUnsent) {
    const struct {
        juce::StringArray fields;
        const char* error;
    } cases[] = {
        {{"BAKE", "1", "/m/a\tb.pth", "/s", "/o"}, "path contains a tab/newline"},
        {{"BAKE", "1", "/m/a.pth", "/s\nQUIT", "/o"}, "path contains a tab/newline"},
        {{"BAKE", "1\t", "/m/a.pth", "/s", "/o"}, "path contains a tab/newline"},
        {{"BAKE", "1", juce::String::repeatedString("x", 8200), "/s", "/o"}, "command line too long"},
    };
    for (const auto& c : cases) {
        StandInEngine engine;
        EngineClient client;
        const auto result = client.runJob(c.fields, "1", {}, {});
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.crashed);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(engine.pids().empty()) << "no engine is started";
    }
}

TEST(EngineClient, LineOfTheEnginesLimitIsSentWhole) {
    StandInEngine engine;
    EngineClient client;
    // "BAKE\t1\t" + path + "\t/s\t/o" is exactly 8191 bytes; a CR is a field's own byte.
    const juce::String path = "/\r" + juce::String::repeatedString("p", 8191 - 13 - 2);
    const auto result = client.runJob({"BAKE", "1", path, "/s", "/o"}, "1", {}, {});
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(engine.received().size(), 1u);
    EXPECT_EQ(engine.received()[0].size(), 8191u);
}

TEST(EngineClient, RefusedJobUsesItsId) {
    StandInEngine engine;
    EngineClient client;
    const auto refused = client.convert(juce::File("/a\tb.wav"), juce::File("/o.wav"), juce::File("/c.onnx"),
                                        juce::File("/v.onnx"), juce::File(), juce::File(), {}, 0, 0.5f, 0.33f, 0, 1,
                                        {}, {});
    // The refused conversion still used up id 1, so the bake that follows goes out with id 2.
    EXPECT_EQ(refused.error, "path contains a tab/newline");
    EXPECT_TRUE(client.bake(juce::File("/p"), juce::File("/s"), juce::File("/o")).ok);
    EXPECT_EQ(engine.received(), (std::vector<std::string>{"BAKE\t2\t/p\t/s\t/o"}));
}

TEST(EngineClient, OverlongReplyLineIsDroppedAndFramingHolds) {
    StandInEngine engine;
    // A reply line of 3000000 bytes is dropped, and the final line after it must still be read in
    // place.
    StandInEngine::set("QUENDA_FAKE_LONG_LINE", "3000000");
    EngineClient client;
    const auto jobId = client.nextJobId();
    const auto result = client.runJob(bakeFields(jobId), jobId, {}, {});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.provider, "-");
}

TEST(EngineClient, OverlongFinalLineStillEndsTheJob) {
    StandInEngine engine;
    std::string message;
    // The message is cut to between 8001 and 8191 bytes and must equal the start of the original,
    // so a two-byte character is never split.
    for (int i = 0; i < 6000; ++i) message += "\xc3\xa9";  // 12000 bytes of two-byte characters
    StandInEngine::set("QUENDA_FAKE_REPLY", "E\t{id}\t" + message);
    EngineClient client;
    const auto jobId = client.nextJobId();
    const auto result = client.runJob(bakeFields(jobId), jobId, {}, {});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.crashed);
    const std::string error = result.error.toStdString();
    EXPECT_GT(error.size(), 8000u);
    EXPECT_LE(error.size(), 8191u);
    EXPECT_EQ(error, message.substr(0, error.size())) << "cut between characters";
}

}  // namespace
}  // namespace talmera
