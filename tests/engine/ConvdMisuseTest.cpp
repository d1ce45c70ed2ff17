// talmera-convd handed what a careless caller, a damaged file or a failing
// system gives it: the output path keeps its file until a job has a whole new
// one, extreme fields are refused before any work, special files never block
// it, and replaced files are noticed.

#include "BankFiles.h"
#include "ConvdSession.h"
#include "ExpectedFiles.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace talmera::test {
namespace {
namespace fs = std::filesystem;

const std::string kEarlier = "earlier result";

std::string convertModel(const std::string& name) { return fixtureFile("make_convert_models.py", name).string(); }

std::string text(const fs::path& file) {
    const auto bytes = readBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

bool allFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

float peak(const std::vector<float>& x) {
    float m = 0.0f;
    for (float v : x) m = std::max(m, std::abs(v));
    return m;
}

// Temporary files left in the folder.
std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : folderEntries(folder))
        if (name.find(".tmp.") != std::string::npos) found.push_back(name);
    return found;
}

// One value of /proc/<pid>/status, as its number.
long procStatus(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    ADD_FAILURE() << "no " << key << " for process " << pid;
    return -1;
}

class ConvdMisuse : public ConvdSession {
protected:
    Job toneJob(const std::string& id, const std::string& output) {
        Job job;
        job.id = id;
        job.input = inputTone_;
        job.output = output;
        return job;
    }

    // Sends a job line and returns its final line, skipping its progress.
    std::string finalLine(const std::string& line) {
        EXPECT_TRUE(engine_->send(line));
        while (auto reply = engine_->readLine())
            if (reply->rfind("P\t", 0) != 0) return *reply;
        return "";
    }

    std::string inputTone_ = wav("in.wav", tone(2.0, 44100.0, 200.0), 44100.0);
};

TEST_F(ConvdMisuse, AFailingJobLeavesTheFileAtItsOutputPath) {
    // An engine whose files may not grow past 64 KiB: a write past it fails
    // (the signal that would end the process is ignored).
    auto limited = startEngine("ulimit -f 128\ntrap '' XFSZ");
    const std::string out = path("out.wav");
    struct Case {
        std::string what;
        EngineProcess& engine;
        Job job;
        std::string reply;
    };
    Job tooLong = toneJob("long", out);
    tooLong.outputRate = "48000";  // 2 s of floats: 384 KB
    Job failing = toneJob("model", out);
    failing.voice = convertModel("fails_when_run_dyn.onnx");
    const Case cases[] = {
        {"write past the file size limit", *limited, tooLong, "E\tlong\tcould not write " + out},
        {"model that fails when run", *engine_, failing, ""},
    };
    for (const Case& c : cases) {
        std::ofstream(out) << kEarlier;
        const Lines lines = run(c.engine, c.job);
        ASSERT_FALSE(lines.empty()) << c.what;
        if (c.reply.empty()) EXPECT_EQ(lines.back().rfind("E\t" + c.job.id + "\t", 0), 0u) << c.what;
        else EXPECT_EQ(lines.back(), c.reply) << c.what;
        EXPECT_EQ(text(out), kEarlier) << c.what;
        EXPECT_EQ(temporaries(dir_.path()), Lines{}) << c.what;
    }
    // A job that succeeds replaces the file whole.
    const Lines done = run(toneJob("ok", out));
    EXPECT_EQ(done.back().rfind("D\tok\t40000.000000\tCPU\t", 0), 0u) << done.back();
    EXPECT_EQ(samplesOf(out).size(), std::size_t(2.0 * 44100));
    quit(*limited);
    quit();
}

TEST_F(ConvdMisuse, AnEngineKilledWhileWritingLeavesTheEarlierFile) {
    const std::string out = path("out.wav");
    std::ofstream(out) << kEarlier;
    Job job = toneJob("big", out);
    // Half a minute at the analysis rate out at the model's rate, in one
    // window: little to compute, nothing to resample, and about 5 MB to write.
    job.input = wav("long.wav", tone(30.0, 16000.0, 200.0), 16000.0);
    job.outputRate = "40000";
    job.window = "0";

    // Killed the moment its output file is created, long before it is whole.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE), 0);
    ASSERT_TRUE(engine_->send(job.line()));
    std::string created;
    pollfd ready{watch, POLLIN, 0};
    while (created.empty() && ::poll(&ready, 1, 300000) == 1) {
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            const std::string name = event->len > 0 ? event->name : "";
            if (name.rfind("out.wav", 0) == 0 && name != "out.wav") {
                ASSERT_EQ(::kill(engine_->pid(), SIGKILL), 0);
                created = name;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    ASSERT_FALSE(created.empty()) << "the engine wrote no file beside out.wav";
    EXPECT_EQ(engine_->waitForExit(), 128 + SIGKILL);

    // Almost always the kill lands while the file is written: the earlier
    // file stays, and the part written lies under the temporary's name. On a
    // machine too busy for that, the new file may have been whole and renamed
    // before the kill; a partial file under the final name is never right.
    const std::uintmax_t whole = 44 + 4 * std::uintmax_t(30.0 * 40000);
    if (fs::exists(path(created))) {
        EXPECT_EQ(text(out), kEarlier);
        EXPECT_LT(fs::file_size(path(created)), whole);
    } else {
        EXPECT_EQ(fs::file_size(out), whole);
    }
}

TEST_F(ConvdMisuse, OutputNamesAtTheLengthLimitStillWrite) {
    // 255 bytes: plain letters, and two-byte characters, which a shortened
    // temporary name must not cut in half.
    const std::string plain = std::string(251, 'a');
    std::string accented = "a";
    while (accented.size() < 251) accented += "\xc3\xa9";
    const std::string checkpoint = fixtureFile("make_checkpoints.py", "voice.pth").string();
    const std::string skeleton = fixtureFile("make_skeletons.py", "rvc_v2_40k_dyn.tlsk").string();
    const std::string faiss = fixtureFile("make_faiss.py", "rvc_l2.index").string();
    std::vector<std::pair<std::string, std::string>> cases;  // name, the job writing it
    for (const std::string& stem : {plain, accented}) {
        cases.emplace_back(stem + ".wav", toneJob("c", path(stem + ".wav")).line());
        cases.emplace_back(stem + ".onx", "BAKE\tb\t" + checkpoint + "\t" + skeleton + "\t" + path(stem + ".onx"));
        cases.emplace_back(stem + ".tlb", "BANK\tn\t" + faiss + "\t" + path(stem + ".tlb"));
    }
    for (const auto& [name, line] : cases) {
        ASSERT_EQ(name.size(), 255u);
        const std::string final = finalLine(line);
        EXPECT_EQ(final.rfind("D\t", 0), 0u) << name.substr(251) << ": " << final;
        EXPECT_TRUE(fs::exists(path(name)));
    }
    EXPECT_EQ(temporaries(dir_.path()), Lines{});
    quit();
}

TEST_F(ConvdMisuse, NonFiniteSamplesConvertAsZeros) {
    std::vector<float> clean = tone(2.0, 44100.0, 200.0);
    std::vector<float> damaged = clean;
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<std::size_t, float> bad[] = {
        {1000, std::numeric_limits<float>::quiet_NaN()}, {30000, inf}, {30001, -inf}, {70000, inf}};
    for (const auto& [at, value] : bad) {
        clean[at] = 0.0f;
        damaged[at] = value;
    }
    Job withZeros = toneJob("z", path("zeros-out.wav"));
    withZeros.input = wav("zeros.wav", clean, 44100.0);
    Job withBad = toneJob("n", path("bad-out.wav"));
    withBad.input = wav("bad.wav", damaged, 44100.0);

    EXPECT_EQ(run(withZeros).back().rfind("D\tz\t40000.000000\t", 0), 0u);
    EXPECT_EQ(run(withBad).back().rfind("D\tn\t40000.000000\t", 0), 0u);
    const std::vector<float> expected = samplesOf(withZeros.output);
    EXPECT_GT(peak(expected), 0.4f);
    EXPECT_EQ(samplesOf(withBad.output), expected);
    quit();
}

TEST_F(ConvdMisuse, ExtremeFieldsAreRefusedOrHeldToWhatTheMachineHas) {
    struct Case {
        std::string field, value;
        std::string reply;  // "" : Done with a finite output
        bool refused = true;  // answered before any work
    };
    const Case cases[] = {
        {"transpose", "1201", "E\tx\tinvalid transpose: 1201"},
        {"transpose", "-1201", "E\tx\tinvalid transpose: -1201"},
        {"transpose", "1200", ""},
        {"transpose", "-1200", ""},
        {"outputRate", "1e12", "E\tx\tinvalid output sample rate: 1e+12"},
        {"outputRate", "100", "E\tx\tinvalid output sample rate: 100"},
        {"outputRate", "inf", "E\tx\tinvalid output sample rate: inf"},
        {"outputRate", "384000", ""},
        {"threads", "100000", ""},
        {"voice", convertModel("not_a_number_dyn.onnx"), "E\tx\tthe conversion gave samples that are not numbers", false},
    };
    const std::string out = path("out.wav");
    for (const Case& c : cases) {
        Job job = toneJob("x", out);
        if (c.field == "transpose") job.transpose = c.value;
        if (c.field == "outputRate") job.outputRate = c.value;
        if (c.field == "threads") job.threads = c.value;
        if (c.field == "voice") job.voice = c.value;
        fs::remove(out);
        const Lines lines = run(job);
        ASSERT_FALSE(lines.empty()) << c.field << " " << c.value;
        if (c.reply.empty()) {
            EXPECT_EQ(lines.back().rfind("D\tx\t40000.000000\tCPU\t", 0), 0u) << c.field << " " << c.value;
            EXPECT_TRUE(allFinite(samplesOf(out))) << c.field << " " << c.value;
        } else {
            EXPECT_EQ(lines.back(), c.reply) << c.field << " " << c.value;
            if (c.refused) {
                EXPECT_EQ(lines.size(), 1u) << c.field << " " << c.value;
            }
            EXPECT_FALSE(fs::exists(out)) << c.field << " " << c.value;
        }
    }
    // However many threads were asked for, the engine holds a few per hardware thread.
    EXPECT_LE(procStatus(engine_->pid(), "Threads"), 8 * long(std::thread::hardware_concurrency()) + 16);
    quit();
}

TEST_F(ConvdMisuse, SpecialFilesAreRefusedAndTheEngineStaysResponsive) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string checkpoint = fixtureFile("make_checkpoints.py", "voice.pth").string();
    const std::string skeleton = fixtureFile("make_skeletons.py", "rvc_v2_40k_dyn.tlsk").string();
    const std::string faiss = fixtureFile("make_faiss.py", "rvc_l2.index").string();
    Job fromFifo = toneJob("1", path("out.wav"));
    fromFifo.input = fifo;
    Job toFifo = toneJob("2", fifo);
    Job toFolder = toneJob("3", dir_.path().string());
    Job voiceFifo = toneJob("4", path("out.wav"));
    voiceFifo.voice = fifo;
    Job bankFifo = toneJob("5", path("out.wav"));
    bankFifo.bank = fifo;
    const std::pair<std::string, std::string> cases[] = {
        {fromFifo.line(), "E\t1\tcould not read " + fifo},
        {toFifo.line(), "E\t2\tcould not write " + fifo},
        {toFolder.line(), "E\t3\tcould not write " + dir_.path().string()},
        {voiceFifo.line(), "E\t4\tmodel is not a regular file: " + fifo},
        {bankFifo.line(), "E\t5\tcould not open index bank: " + fifo},
        {"BAKE\t6\t" + fifo + "\t" + skeleton + "\t" + path("m.onnx"), "E\t6\tcannot read checkpoint: cannot read: " + fifo},
        {"BAKE\t7\t" + checkpoint + "\t" + fifo + "\t" + path("m.onnx"), "E\t7\tcannot read: " + fifo},
        {"BAKE\t8\t" + checkpoint + "\t" + skeleton + "\t" + fifo, "E\t8\tcannot write: " + fifo},
        {"BANK\t9\t" + fifo + "\t" + path("b.tlib"), "E\t9\tcannot read: " + fifo},
        {"BANK\t10\t" + faiss + "\t" + fifo, "E\t10\tcannot write: " + fifo},
    };
    for (const auto& [line, reply] : cases) {
        EXPECT_EQ(finalLine(line), reply);
        ASSERT_TRUE(engine_->send("HELLO"));
        EXPECT_EQ(engine_->readLine(), kReady) << reply;
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still there";
    EXPECT_FALSE(fs::exists(path("out.wav")));
    ASSERT_TRUE(engine_->send("CANCEL\t1"));
    quit();
}

TEST_F(ConvdMisuse, ModelOutputsOfNoUsableShapeEndTheJobWithAnError) {
    const std::pair<std::string, std::string> cases[] = {
        {"content_no_frames.onnx", "unexpected content-encoder output shape [1, 0, 768]"},
        {"content_no_channels.onnx", "unexpected content-encoder output shape [1, 0, 5]"},
        {"content_no_batch.onnx", "unexpected content-encoder output shape [0, 768, 5]"},
        {"content_two_batches.onnx", "unexpected content-encoder output shape [2, 768, 5]"},
        {"no_audio_dyn.onnx", "the synthesizer returned no audio"},
    };
    for (const auto& [file, message] : cases) {
        Job job = toneJob("m", path("out.wav"));
        (file.rfind("content", 0) == 0 ? job.content : job.voice) = convertModel(file);
        EXPECT_EQ(run(job), Lines{"E\tm\t" + message}) << file;
        ASSERT_TRUE(engine_->send("HELLO"));
        EXPECT_EQ(engine_->readLine(), kReady) << file;
    }
    EXPECT_FALSE(fs::exists(path("out.wav")));
    EXPECT_EQ(run(toneJob("ok", path("out.wav"))).back().rfind("D\tok\t", 0), 0u);
    quit();
}

TEST_F(ConvdMisuse, BakeReadsOnlyTheTensorsTheSkeletonNames) {
    // voice.pth plus 64 entries that share one 16 MiB storage.
    const std::string aliased = fixtureFile("make_checkpoints.py", "aliased.pth").string();
    const std::string skeleton = fixtureFile("make_skeletons.py", "rvc_v2_40k_dyn.tlsk").string();
    const std::string out = path("voice.onnx");
    ASSERT_TRUE(engine_->send("BAKE\tb\t" + aliased + "\t" + skeleton + "\t" + out));
    EXPECT_EQ(engine_->readLine(), "D\tb\tok\t-\t0");
    EXPECT_TRUE(readBytes(out) == readBytes(fixtureFile("make_skeletons.py", "rvc_v2_40k_dyn.expected.onnx")));
    // Reading every alias would have taken a gigabyte.
    EXPECT_LT(engine_->peakMiB(), 512.0);
    quit();
}

TEST_F(ConvdMisuse, ABankRewrittenBetweenTwoJobsIsUsedAsItIsNow) {
    // Two banks of one shape, one row each: every frame's neighbours are that row.
    const std::string bank = path("voice.tlib");
    const auto writeRow = [&](float value) {
        writeBank(bank, 768, std::vector<float>(768, value));
    };
    Job job = toneJob("1", path("first.wav"));
    job.voice = model("echo_dyn.onnx");  // its output shows the features it was fed
    job.bank = bank;
    job.indexRate = "1";

    writeRow(0.25f);
    EXPECT_EQ(run(job).back().rfind("D\t1\t", 0), 0u);
    writeRow(-0.5f);
    // Same size; a modification time that differs whatever the clock's grain.
    fs::last_write_time(bank, fs::last_write_time(bank) + std::chrono::seconds(5));
    job.id = "2";
    job.output = path("second.wav");
    EXPECT_EQ(run(job).back().rfind("D\t2\t", 0), 0u);
    quit();

    // A fresh engine with the new bank gives what the second job must have given.
    auto fresh = startEngine();
    job.id = "3";
    job.output = path("fresh.wav");
    EXPECT_EQ(run(*fresh, job).back().rfind("D\t3\t", 0), 0u);
    quit(*fresh);
    EXPECT_NE(samplesOf(path("first.wav")), samplesOf(path("fresh.wav")));
    EXPECT_EQ(samplesOf(path("second.wav")), samplesOf(path("fresh.wav")));
}

}  // namespace
}  // namespace talmera::test
