// The client driving the real talmera-convd over its pipes.

#include "FloatWav.h"
#include "Fixtures.h"
#include "ScopedEnv.h"
#include "conversion/EngineClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace talmera {
namespace {

namespace fs = std::filesystem;

// Converts through UTF-8 so names with non-ASCII characters reach juce::File unchanged; on POSIX,
// c_str() is the path's native byte string.
juce::File fileAt(const fs::path& path) { return juce::File(juce::String::fromUTF8(path.c_str())); }

// A file produced by the named fixture generator script.
juce::File fixture(const std::string& script, const std::string& name) {
    return fileAt(test::fixtureFile(script, name));
}

juce::File contentModel() { return fixture("make_models.py", "contentvec_768.onnx"); }
juce::File sineModel() { return fixture("make_models.py", "sine_dyn.onnx"); }

// A voice at 180 Hz with two harmonics.
std::vector<float> voice(double seconds, std::uint32_t rate) {
    // The sample count is truncated: 25 s at 44100 Hz gives 1102500 samples.
    std::vector<float> x(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = 2.0 * std::numbers::pi * 180.0 * double(i) / rate;
        // The second and third harmonics reuse the phase at 2x and 3x; the peak is at most 0.3 ×
        // (1 + 0.5 + 0.25) = 0.525, inside full scale.
        x[i] = float(0.3 * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)));
    }
    return x;
}

// Each test has its own engine, whose model cache goes to the test's folder.
class RealEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips when no engine binary is built; otherwise QUENDA_CONVD is set to it, held in an
        // optional so a skipped test sets nothing.
        if (test::convdPath().empty()) GTEST_SKIP() << "talmera-convd is not built";
        convd_.emplace("QUENDA_CONVD", test::convdPath().string());
    }
    // Writes the test voice as a float WAV into the scratch folder and returns it; the rate
    // defaults to 44100 Hz.
    juce::File take(const std::string& name, double seconds, std::uint32_t rate = 44100) {
        const fs::path path = dir_ / name;
        test::writeFloatWav(path, voice(seconds, rate), rate);
        return fileAt(path);
    }

    // A conversion with the sine synthesizer, no pitch model and no bank.
    EngineClient::Result convertWithSine(EngineClient& client, const juce::File& input, const juce::File& output,
                                         const EngineClient::Progress& progress = {},
                                         const EngineClient::Cancel& cancel = {}) {
        return client.convert(input, output, contentModel(), sineModel(), {}, {}, {}, 0, 0.0f, 0.33f, 0, 1, progress,
                              cancel);
    }

    // Declared before data_, since members initialize in declaration order and data_ reads dir_'s
    // path.
    test::ScratchDir dir_;
    test::ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
    // std::nullopt keeps QUENDA_PROFILE out of the environment for the test.
    test::ScopedEnv profile_{"QUENDA_PROFILE", std::nullopt};

private:
    std::optional<test::ScopedEnv> convd_;
};

TEST_F(RealEngine, AnswersWrongFieldCountsWithItsErrors) {
    // An error reply does not end the engine, so all four cases run on one process.
    EngineClient client;  // one engine serves every job below
    const struct {
        const char* command;
        juce::StringArray paths;
        const char* error;
    } cases[] = {
        {"CONVERT", {}, "bad CONVERT arity"},
        {"BAKE", {juce::CharPointer_UTF8("/m\xc3\xbc/voice one.pth"), "/s k.tlsk"}, "bad BAKE arity"},
        {"BANK", {juce::CharPointer_UTF8("/idx/\xe5\xa3\xb0 added.index"), "/b.bank", "/extra"}, "bad BANK arity"},
        {"CONVERT", {"/only/three"}, "bad CONVERT arity"},
    };
    for (const auto& c : cases) {
        const auto jobId = client.nextJobId();
        // The id counts as a field, so "bad BAKE arity" comes from two paths where the three seen
        // in bakeFields are expected; spaces and non-ASCII bytes inside a path do not split it.
        juce::StringArray fields{c.command, jobId};
        fields.addArray(c.paths);
        SCOPED_TRACE(fields.joinIntoString("|"));
        const auto result = client.runJob(fields, jobId, {}, {});
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.crashed);
        EXPECT_FALSE(result.ok);
    }
}

TEST_F(RealEngine, BakesACheckpointAndReportsOneThatDoesNotFit) {
    EngineClient client;
    const juce::File skeleton = fixture("make_skeletons.py", "rvc_v2_40k_dyn.tlsk");
    const juce::File model = fileAt(dir_ / "voice.onnx");
    // A bake reports provider "-" and rate 0, and its output must match the expected model byte
    // for byte.
    const auto baked = client.bake(fixture("make_checkpoints.py", "voice.pth"), skeleton, model);
    EXPECT_TRUE(baked.ok);
    EXPECT_FALSE(baked.crashed);
    EXPECT_FALSE(baked.cancelled);
    EXPECT_EQ(baked.error, "");
    EXPECT_EQ(baked.provider, "-");
    EXPECT_EQ(baked.modelRate, 0.0);
    EXPECT_TRUE(test::readBytes(dir_ / "voice.onnx") ==
                test::readBytes(test::fixtureFile("make_skeletons.py", "rvc_v2_40k_dyn.expected.onnx")));

    const auto refused = client.bake(fixture("make_checkpoints.py", "voice_v1.pth"), skeleton, fileAt(dir_ / "v1.onnx"));
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.crashed);
    EXPECT_EQ(refused.error, "skeleton does not fit this model");
    // A refused bake leaves no output file behind.
    EXPECT_FALSE(fs::exists(dir_ / "v1.onnx"));
}

// Three windows of the client's 11 s: progress after each and at the end.
TEST_F(RealEngine, ConvertsWithProgress) {
    EngineClient client;
    // 25 s in 11 s windows makes three windows (11, 11, 3), hence at least four progress reports.
    const juce::File input = take("take.wav", 25.0);
    std::vector<float> progress;
    const auto result =
        convertWithSine(client, input, fileAt(dir_ / "take-conv.wav"), [&](float p) { progress.push_back(p); });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.cancelled);
    // The reported rate is the model's 40000 Hz, yet the output below keeps the input's 44100 Hz
    // and its 1102500 samples.
    EXPECT_EQ(result.modelRate, 40000.0);
    EXPECT_EQ(result.provider, "CPU");
    ASSERT_GE(progress.size(), 4u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.front(), 0.0f);
    EXPECT_LT(progress.front(), 0.5f);
    EXPECT_EQ(progress.back(), 1.0f);

    const test::FloatWav out = test::readFloatWav(dir_ / "take-conv.wav");
    EXPECT_EQ(out.rate, 44100u);
    EXPECT_EQ(out.samples.size(), std::size_t(25.0 * 44100));
    EXPECT_GT(*std::max_element(out.samples.begin(), out.samples.end()), 0.4f);  // the synthesizer's 0.5 sine
}

// The cancel turns true after the first progress: the job ends cancelled, an
// earlier result stays, and the same engine takes the next job.
TEST_F(RealEngine, CancelMidRunLeavesTheOutputUntouched) {
    EngineClient client;
    // 240 s at 16 kHz keeps the run long enough for the cancel to land after the first progress
    // report.
    const juce::File input = take("long.wav", 240.0, 16000);
    const fs::path output = dir_ / "long-conv.wav";
    // Known bytes stand in the output's place, so the test can tell whether the cancelled job
    // wrote anything.
    test::writeBytes(output, {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    int progressed = 0, asked = 0;
    const auto result = convertWithSine(
        client, input, fileAt(output), [&](float) { ++progressed; },
        [&] {
            ++asked;
            return progressed > 0;
        });
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.error, "");
    EXPECT_GE(progressed, 1);
    EXPECT_GE(asked, 1);
    EXPECT_TRUE(test::readBytes(output) == (std::vector<unsigned char>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));

    // The same client, and so the same engine, must still finish a fresh job after the cancel.
    const auto next = convertWithSine(client, take("short.wav", 2.0), fileAt(dir_ / "short-conv.wav"));
    EXPECT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.modelRate, 40000.0);
}

// Spaces and characters beyond ASCII in every path the client sends: a bank
// and a baked voice made through the client, then a conversion with them and
// a pitch model, all under such names.
TEST_F(RealEngine, PathsWithSpacesAndNonAsciiCharacters) {
    // Every folder and file below has spaces and non-ASCII characters in its name, so each path
    // field the client sends carries them.
    const fs::path folder = dir_ / "voix \xc3\xa9t\xc3\xa9 \xe5\xa3\xb0" / "mod\xc3\xa8les \xc3\xbc";
    fs::create_directories(folder);
    // Copies a fixture into that folder under a new name and returns the copy.
    const auto placed = [&](const fs::path& from, const std::string& name) {
        fs::copy_file(from, folder / name);
        return fileAt(folder / name);
    };
    const juce::File checkpoint = placed(test::fixtureFile("make_checkpoints.py", "voice.pth"), "voix \xc3\xb1 1.pth");
    const juce::File skeleton =
        placed(test::fixtureFile("make_skeletons.py", "rvc_v2_40k_dyn.tlsk"), "squelette \xc3\xb8.tlsk");
    const juce::File index = placed(test::fixtureFile("make_faiss.py", "rvc_l2.index"), "index \xe7\xb4\xa2.index");
    const juce::File content =
        placed(test::fixtureFile("make_models.py", "contentvec_768.onnx"), "contenu \xe5\x86\x85\xe5\xae\xb9.onnx");
    const juce::File pitch = placed(test::fixtureFile("make_models.py", "rmvpe.onnx"), "hauteur \xce\xbb.onnx");
    const juce::File model = fileAt(folder / "mod\xc3\xa8le bak\xc3\xa9.onnx");
    const juce::File bank = fileAt(folder / "banque \xc3\xa0 1.tlib");

    EngineClient client;
    const auto baked = client.bake(checkpoint, skeleton, model);
    EXPECT_TRUE(baked.ok) << baked.error;
    EXPECT_TRUE(model.existsAsFile());
    const juce::String bankJob = client.nextJobId();
    // The bank is built through runJob with a BANK line of id and two paths.
    const auto banked = client.runJob({"BANK", bankJob, index.getFullPathName(), bank.getFullPathName()}, bankJob, {}, {});
    EXPECT_TRUE(banked.ok) << banked.error;
    EXPECT_TRUE(bank.existsAsFile());

    const fs::path takePath = folder / "prise \xc3\xa0 l'\xc3\xa9t\xc3\xa9.wav";
    test::writeFloatWav(takePath, voice(2.0, 44100), 44100);
    const juce::File output = fileAt(folder / "r\xc3\xa9sultat \xe5\xa3\xb0.wav");
    // Unlike convertWithSine, this passes a pitch model and a bank, so those fields carry real
    // paths.
    const auto converted =
        client.convert(fileAt(takePath), output, content, model, pitch, bank, {}, 0, 0.5f, 0.33f, 0, 1, {}, {});
    EXPECT_TRUE(converted.ok) << converted.error;
    EXPECT_EQ(converted.modelRate, 40000.0);
    const test::FloatWav out = test::readFloatWav(folder / "r\xc3\xa9sultat \xe5\xa3\xb0.wav");
    EXPECT_EQ(out.rate, 44100u);
    // 2 s at 44100 Hz is 88200 samples, the input's length.
    EXPECT_EQ(out.samples.size(), std::size_t(2.0 * 44100));
}

}  // namespace
}  // namespace talmera
