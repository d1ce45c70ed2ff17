// talmera-convd converting WAV files, driven over its standard streams.

#include "BankFiles.h"
#include "ConvdSession.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

namespace talmera::test {
namespace {
namespace fs = std::filesystem;

using ConvdConvert = ConvdSession;

TEST_F(ConvdConvert, ConvertsAWavFileWithProgressAndAnExactDoneLine) {
    Job job;
    job.id = "7";
    job.input = wav("in.wav", tone(4.0, 44100.0, 180.0), 44100.0);
    job.output = path("out.wav");
    job.outputRate = "48000";
    const Lines lines = run(job);
    ASSERT_GE(lines.size(), 3u);
    const std::string done = lines.back();
    const Lines progress(lines.begin(), lines.end() - 1);
    // One progress line per window and one at the end.
    const std::string windows = std::to_string(progress.size() - 1);
    EXPECT_EQ(done, "D\t7\t40000.000000\tCPU\t" + windows);
    EXPECT_EQ(progress.back(), "P\t7\t100");
    for (const std::string& p : progress) EXPECT_EQ(p.rfind("P\t7\t", 0), 0u) << p;

    std::vector<float> out;
    double rate = 0.0;
    ASSERT_TRUE(loadWavMono(job.output, out, rate));
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(out.size(), std::size_t(4.0 * 48000));
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.4f);

    // One window when the window length is unlimited: its progress, then the end.
    job.id = "8";
    job.window = "0";
    EXPECT_EQ(run(job), (Lines{"P\t8\t100", "P\t8\t100", "D\t8\t40000.000000\tCPU\t1"}));
    quit();
}

TEST_F(ConvdConvert, SilentInputGivesASilentFileWithoutAWindow) {
    Job job;
    job.id = "1";
    job.input = wav("silence.wav", std::vector<float>(44100, 0.0f), 44100.0);
    job.output = path("out.wav");
    job.voice = fixtureFile("make_convert_models.py", "fails_when_run_dyn.onnx").string();
    EXPECT_EQ(run(job), (Lines{"P\t1\t100", "D\t1\t0.000000\tCPU\t0"}));
    std::vector<float> out;
    double rate = 0.0;
    ASSERT_TRUE(loadWavMono(job.output, out, rate));
    EXPECT_EQ(out, std::vector<float>(44100, 0.0f));
    EXPECT_EQ(rate, 44100.0);
    quit();
}

TEST_F(ConvdConvert, FailuresAreReportedAndEmptyTheCache) {
    const std::string input = wav("in.wav", tone(2.0, 44100.0, 200.0), 44100.0);
    const std::string garbage = path("garbage.wav");
    std::ofstream(garbage) << "RIFF but nothing of a wave file";
    Job ok;
    ok.id = "ok";
    ok.input = input;
    ok.output = path("out.wav");

    EXPECT_EQ(run(ok).back().rfind("D\tok\t40000.000000\tCPU\t", 0), 0u);
    EXPECT_EQ(builds(), 1);

    struct Case { std::string field; std::string value; std::string reply; };  // reply "" : any error text
    const Case cases[] = {
        {"input", path("missing.wav"), "E\t2\tcould not read " + path("missing.wav")},
        {"input", garbage, "E\t2\tcould not read " + garbage},
        {"output", path("no-such-folder/out.wav"), "E\t2\tcould not write " + path("no-such-folder/out.wav")},
        {"voice", model("damaged.onnx"), ""},
        {"voice", path("missing.onnx"), ""},
        {"content", model("truncated.onnx"), ""},
        {"voice", model("synth_extra_input_dyn.onnx"),
         "E\t2\tsynthesizer inputs don't match the standard RVC export (phone, phone_lengths, pitch, pitchf, ds, rnd); "
         "this model has: phone, phone_lengths, pitch, pitchf, ds, rnd, extra"},
    };
    for (const Case& c : cases) {
        Job bad = ok;
        bad.id = "2";
        if (c.field == "input") bad.input = c.value;
        if (c.field == "output") bad.output = c.value;
        if (c.field == "voice") bad.voice = c.value;
        if (c.field == "content") bad.content = c.value;
        const Lines lines = run(bad);
        ASSERT_FALSE(lines.empty());
        const std::string& reply = lines.back();
        if (c.reply.empty()) {
            EXPECT_EQ(reply.rfind("E\t2\t", 0), 0u) << c.value << ": " << reply;
            EXPECT_GT(reply.size(), 6u);
            EXPECT_EQ(reply.find('\r'), std::string::npos);
        } else {
            EXPECT_EQ(reply, c.reply);
        }
        // The good job after any failure builds its pipeline again.
        const int before = builds();
        EXPECT_EQ(run(ok).back().rfind("D\tok\t", 0), 0u);
        EXPECT_EQ(builds(), before + 1) << c.value;
    }
    quit();
}

TEST_F(ConvdConvert, TwoPipelinesStayLoadedLeastRecentlyUsedLeavesFirst) {
    const std::string input = wav("in.wav", tone(1.5, 44100.0, 200.0), 44100.0);
    for (const char* name : {"v1.onnx", "v2.onnx", "v3.onnx"}) fs::copy_file(model("sine_dyn.onnx"), path(name));
    int jobs = 0;
    const auto convertWith = [&](const std::string& voice, int transpose = 0, int threads = 1) {
        Job job;
        job.id = std::to_string(++jobs);
        job.input = input;
        job.output = path("out.wav");
        job.voice = path(voice);
        job.transpose = std::to_string(transpose);
        job.threads = std::to_string(threads);
        EXPECT_EQ(run(job).back().rfind("D\t" + job.id + "\t40000", 0), 0u) << voice;
        return builds();
    };
    EXPECT_EQ(convertWith("v1.onnx"), 1);
    EXPECT_EQ(convertWith("v1.onnx", 5), 1);  // other settings, same pipeline
    EXPECT_EQ(convertWith("v2.onnx"), 2);
    EXPECT_EQ(convertWith("v1.onnx"), 2);
    EXPECT_EQ(convertWith("v3.onnx"), 3);  // evicts v2, used longest ago
    EXPECT_EQ(convertWith("v1.onnx"), 3);
    EXPECT_EQ(convertWith("v3.onnx"), 3);
    EXPECT_EQ(convertWith("v2.onnx"), 4);  // evicts v1
    EXPECT_EQ(convertWith("v1.onnx"), 5);
    EXPECT_EQ(convertWith("v1.onnx", 0, 2), 6);  // another thread count empties the cache

    // A voice model replaced under the same name is loaded again.
    fs::copy_file(model("echo_dyn.onnx"), path("v1.onnx"), fs::copy_options::overwrite_existing);
    EXPECT_EQ(convertWith("v1.onnx", 0, 2), 7);
    quit();
}

TEST_F(ConvdConvert, CancelStopsTheRunningConversionAndLeavesTheOutputAlone) {
    Job job;
    job.id = "long";
    job.input = wav("long.wav", tone(120.0, 44100.0, 200.0), 44100.0);
    job.output = path("out.wav");
    job.window = "0.5";
    std::ofstream(job.output) << "earlier result";
    ASSERT_TRUE(engine_->send(job.line()));
    auto first = engine_->readLine();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("P\tlong\t", 0), 0u) << *first;
    ASSERT_TRUE(engine_->send("CANCEL\tlong"));
    std::string last;
    while (auto line = engine_->readLine()) {
        last = *line;
        if (last.rfind("D\t", 0) == 0 || last.rfind("E\t", 0) == 0) break;
        EXPECT_EQ(last.rfind("P\tlong\t", 0), 0u) << last;
    }
    EXPECT_EQ(last, "D\tlong\tcancelled\t-\t0");
    const auto written = readBytes(job.output);
    EXPECT_EQ(std::string(written.begin(), written.end()), "earlier result");
    quit();
}

TEST_F(ConvdConvert, EmptyJobIdMatchesTheClearedCancelAndStopsAtOnce) {
    Job job;
    job.id = "";
    job.input = wav("voice.wav", tone(2.0, 44100.0, 200.0), 44100.0);
    job.output = path("out.wav");
    EXPECT_EQ(run(job), Lines{"D\t\tcancelled\t-\t0"});
    EXPECT_FALSE(fs::exists(job.output));
    // A path given as "-" is no path.
    job.id = "9";
    job.input = "-";
    EXPECT_EQ(run(job), Lines{"E\t9\tcould not read "});
    quit();
}

TEST_F(ConvdConvert, QuitStopsAudibleJobsAndFinishesSilentOnes) {
    const std::string audible = wav("voice.wav", tone(20.0, 44100.0, 200.0), 44100.0);
    const std::string silent = wav("silence.wav", std::vector<float>(22050, 0.0f), 44100.0);
    std::string batch;
    for (const auto& [id, input] : {std::pair{"a", audible}, std::pair{"b", audible}, std::pair{"s", silent}}) {
        Job job;
        job.id = id;
        job.input = input;
        job.output = path(std::string(id) + ".wav");
        batch += job.line() + "\n";
    }
    ASSERT_TRUE(engine_->write(batch + "QUIT\n"));
    Lines finals;
    for (const std::string& line : engine_->readToEnd())
        if (line.rfind("P\t", 0) != 0) finals.push_back(line);
    EXPECT_EQ(finals, (Lines{"D\ta\tcancelled\t-\t0", "D\tb\tcancelled\t-\t0", "D\ts\t0.000000\tCPU\t0"}));
    EXPECT_EQ(engine_->waitForExit(), 0);
    EXPECT_FALSE(fs::exists(path("a.wav")));
    EXPECT_FALSE(fs::exists(path("b.wav")));
    EXPECT_TRUE(fs::exists(path("s.wav")));
}

// The largest difference between two takes of one length, and their peak.
struct Difference {
    float largest = 0.0f;
    float peak = 0.0f;
};
Difference differenceOf(const std::vector<float>& a, const std::vector<float>& b) {
    Difference d;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        d.largest = std::max(d.largest, std::abs(a[i] - b[i]));
        d.peak = std::max(d.peak, std::abs(a[i]));
    }
    return d;
}

// Without a home folder the engine has nowhere to keep optimized models: its
// sessions run what ONNX Runtime optimized in memory. With one, the engine
// writes the optimized models and runs sessions loaded back from those files
// with optimizations off. Both must convert alike, with the bank and without.
TEST_F(ConvdConvert, ModelsFromTheOptimizedModelCacheConvertAsModelsOptimizedInMemory) {
    // Random rows: every frame has neighbours of its own.
    std::mt19937 random(27);
    std::normal_distribution<float> normal;
    std::vector<float> rows(300 * 768);
    for (float& value : rows) value = normal(random);
    const std::string bank = writeBank(path("voice.tlib"), 768, rows).string();
    const fs::path cache = dir_.path() / "QUENDA" / "ortcache";
    quit();

    struct Case { const char* name; std::string bank; std::string prelude; };
    const Case cases[] = {
        {"without the bank", "-", ""},
        {"with the bank", bank, ""},
        {"with the bank, plain search", bank, "export QUENDA_KNN_SCALAR=1"},
    };
    // A saved graph read back may round some last bits differently from the
    // one kept in memory (on this machine they agree exactly); a difference past this
    // share of the take's peak is another computation.
    constexpr float kTolerance = 1e-5f;
    Job job;
    job.input = wav("in.wav", tone(3.0, 44100.0, 190.0), 44100.0);
    job.voice = model("echo_dyn.onnx");  // its output shows the features it was fed
    job.pitch = model("rmvpe.onnx");
    job.indexRate = "0.75";
    job.threads = "2";
    // The job in a new engine started after `prelude`; its output's samples.
    const auto convert = [&](const std::string& id, const std::string& prelude) {
        job.id = id;
        job.output = path(id + ".wav");
        auto engine = startEngine(prelude);
        EXPECT_EQ(run(*engine, job).back().rfind("D\t" + id + "\t40000", 0), 0u) << id;
        quit(*engine);
        return samplesOf(job.output);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        job.bank = c.bank;
        const std::vector<float> inMemory = convert("in-memory", c.prelude + "\nunset HOME");
        EXPECT_FALSE(fs::exists(cache));
        const std::vector<float> cached = convert("cached", c.prelude);
        ASSERT_TRUE(fs::exists(cache));
        EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 3);  // the three models

        ASSERT_EQ(cached.size(), inMemory.size());
        const Difference d = differenceOf(inMemory, cached);
        EXPECT_GT(d.peak, 0.1f);
        EXPECT_LE(d.largest, kTolerance * d.peak);
    }
}

}  // namespace
}  // namespace talmera::test
