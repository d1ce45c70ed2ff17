// BAKE and BANK through the real talmera-convd.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "ConvertedTake.h"
#include "ExpectedFiles.h"
#include "EngineProcess.h"
#include "Fixtures.h"
#include "ScopedEnv.h"
#include "WavFile.h"
#include "pth/PthInfo.h"

namespace talmera::test {
namespace {

using Lines = std::vector<std::string>;

std::string skeleton(const std::string& name) { return fixtureFile("make_skeletons.py", name).string(); }
std::string checkpoint(const std::string& name) { return fixtureFile("make_checkpoints.py", name).string(); }
std::string faiss(const std::string& name) { return fixtureFile("make_faiss.py", name + ".index").string(); }
std::vector<unsigned char> expectedBank(const std::string& name, std::uint32_t dim) {
    return expectedBankFile(dim, readBytes(fixtureFile("make_faiss.py", name + ".expected.f32")));
}

std::string tabbed(const Lines& fields) {
    std::string line;
    for (const auto& field : fields) line += (line.empty() ? "" : "\t") + field;
    return line;
}

// Sends the jobs, then QUIT, and returns every reply after the greeting.
Lines runJobs(const Lines& commands) {
    EngineProcess engine;
    EXPECT_EQ(engine.readLine(), "READY\t1");
    std::string input;
    for (const auto& command : commands) input += command + "\n";
    EXPECT_TRUE(engine.write(input + "QUIT\n"));
    Lines replies = engine.readToEnd();
    EXPECT_EQ(engine.waitForExit(), 0);
    return replies;
}

// Jobs queued before QUIT all run, in order, each with exactly one reply.
TEST(ModelJobs, BakeAndBankRunInOrderAndQuitLetsThemFinish) {
    ScratchDir scratch;
    const std::string model = (scratch / "voice.onnx").string();
    const std::string bank = (scratch / "voice.tlib").string();
    const std::string thinned = (scratch / "large.tlib").string();
    const Lines replies = runJobs({
        tabbed({"BAKE", "b1", checkpoint("voice.pth"), skeleton("rvc_v2_40k_dyn.tlsk"), model}),
        tabbed({"BANK", "n1", faiss("rvc_l2"), bank}),
        tabbed({"BAKE", "b2", checkpoint("voice.pth"), skeleton("rvc_v2_40k_dyn.tlsk")}),
        tabbed({"BANK", "n2", faiss("thin_large"), thinned}),
        tabbed({"BANK", "n3", faiss("rvc_l2"), bank, "extra"}),
    });
    EXPECT_EQ(replies, (Lines{"D\tb1\tok\t-\t0", "D\tn1\tok\t-\t0", "E\tb2\tbad BAKE arity", "D\tn2\tok\t-\t0",
                              "E\tn3\tbad BANK arity"}));
    EXPECT_TRUE(readBytes(model) == readBytes(skeleton("rvc_v2_40k_dyn.expected.onnx")));
    EXPECT_TRUE(readBytes(bank) == expectedBank("rvc_l2", 768));
    EXPECT_TRUE(readBytes(thinned) == expectedBank("thin_large", 2));
    EXPECT_EQ(folderEntries(scratch.path()), (Lines{"large.tlib", "voice.onnx", "voice.tlib"}));
}

TEST(ModelJobs, FailedJobsReplyWithTheReasonAndWriteNothing) {
    ScratchDir scratch;
    const std::string out = (scratch / "out").string();
    const std::string notCheckpoint = skeleton("rvc_v2_40k_dyn.tlsk");
    const std::string missing = (scratch / "missing.tlsk").string();
    const std::string unwritable = (scratch / "none" / "out").string();
    const pth::PthInfo refused = pth::inspectPth(notCheckpoint);
    ASSERT_FALSE(refused.ok);

    const std::string voice = checkpoint("voice.pth");
    const std::string dyn = skeleton("rvc_v2_40k_dyn.tlsk");
    const std::pair<Lines, std::string> cases[] = {
        {{"BAKE", "1", notCheckpoint, dyn, out}, "cannot read checkpoint: " + refused.error},
        {{"BAKE", "2", checkpoint("voice_v1.pth"), dyn, out}, "skeleton does not fit this model"},
        {{"BAKE", "3", voice, missing, out}, "cannot open: " + missing},
        {{"BAKE", "4", voice, skeleton("shape_mismatch.tlsk"), out},
         "shape mismatch on enc_p.emb_phone.weight (model does not fit this skeleton)"},
        {{"BAKE", "5", voice, skeleton("graph_cut.tlsk"), out}, "corrupt skeleton model (graph length)"},
        {{"BAKE", "6", voice, dyn, unwritable}, "cannot write: " + unwritable},
        {{"BANK", "7", faiss("duplicate_ids"), out}, "faiss index ids are not dense add-order (id 2)"},
        {{"BANK", "8", faiss("empty"), out}, "index holds no vectors: " + out},
        {{"BANK", "9", faiss("too_wide"), out}, "index vectors are wider than 4096 values (dim 4097): " + out},
        {{"BANK", "10", missing, out}, "cannot open: " + missing},
        {{"BANK", "11", faiss("small_l2"), unwritable}, "cannot write: " + unwritable},
    };
    Lines commands, expected;
    for (const auto& [fields, message] : cases) {
        commands.push_back(tabbed(fields));
        expected.push_back("E\t" + fields[1] + "\t" + message);
    }
    EXPECT_EQ(runJobs(commands), expected);
    EXPECT_TRUE(folderEntries(scratch.path()).empty());
}

// Whether this build's allocator aborts where the C++ library would throw.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
constexpr bool kSanitizedAllocator = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitizedAllocator = false;
#endif

// Sets the soft limit of a process's address space; RLIM_INFINITY lifts it.
bool limitAddressSpace(pid_t pid, rlim_t bytes) {
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_AS, nullptr, &limit) != 0) return false;
    limit.rlim_cur = bytes;
    return ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

// The engine's address space now, from /proc.
rlim_t addressSpace(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// A BAKE or BANK the engine runs out of memory on is answered with one fixed
// message, whatever the allocator's exception says, so the plug-in can tell
// it from a refused file; the engine lives on for the next job.
TEST(ModelJobs, RunningOutOfMemoryIsAnsweredWithTheFixedMessage) {
    if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator ends the process instead of throwing";
    ScratchDir scratch;
    // Files of 1 GiB without a byte on disk: reading either sets aside more
    // than the engine may have.
    const std::string huge = (scratch / "huge").string();
    writeBytes(huge, {});
    std::filesystem::resize_file(huge, std::uintmax_t(1) << 30);
    const std::string out = (scratch / "out").string();

    EngineProcess engine;
    EXPECT_EQ(engine.readLine(), "READY\t1");
    // The first answer comes once the engine has set up what it needs.
    ASSERT_TRUE(engine.send(tabbed({"BANK", "w", "a", "b", "c"})));
    EXPECT_EQ(engine.readLine(), "E\tw\tbad BANK arity");
    ASSERT_TRUE(limitAddressSpace(engine.pid(), addressSpace(engine.pid()) + (rlim_t(256) << 20)));

    ASSERT_TRUE(engine.send(tabbed({"BAKE", "b", checkpoint("voice.pth"), huge, out})));
    EXPECT_EQ(engine.readLine(), "E\tb\tstd::bad_alloc");
    ASSERT_TRUE(engine.send(tabbed({"BANK", "n", huge, out})));
    EXPECT_EQ(engine.readLine(), "E\tn\tstd::bad_alloc");

    ASSERT_TRUE(limitAddressSpace(engine.pid(), RLIM_INFINITY));
    ASSERT_TRUE(engine.send(tabbed({"BANK", "ok", faiss("rvc_l2"), out})));
    EXPECT_EQ(engine.readLine(), "D\tok\tok\t-\t0");
    ASSERT_TRUE(engine.send("QUIT"));
    EXPECT_EQ(engine.readToEnd(), Lines{});
    EXPECT_EQ(engine.waitForExit(), 0);
}

// Damaged faiss files: every cut of a real index is refused and leaves no file.
TEST(ModelJobs, TruncatedIndexesLeaveNoBank) {
    ScratchDir scratch;
    const auto whole = readBytes(faiss("small_l2"));
    Lines commands, expected;
    for (std::size_t length = 0; length < whole.size(); length += 7) {
        const std::string cut = (scratch / ("cut" + std::to_string(length) + ".index")).string();
        writeBytes(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + length));
        const std::string id = std::to_string(length);
        commands.push_back(tabbed({"BANK", id, cut, (scratch / ("bank" + id)).string()}));
        expected.push_back("E\t" + id + "\tfaiss index truncated");
    }
    EXPECT_EQ(runJobs(commands), expected);
    for (const auto& name : folderEntries(scratch.path())) EXPECT_EQ(name.rfind("cut", 0), 0u) << name;
}

// Two engines baking the same output at once never share a temporary file:
// the output is one whole model and nothing else is left.
TEST(ModelJobs, ConcurrentBakesOfOneOutputLeaveOneWholeModel) {
    ScratchDir scratch;
    const std::string model = (scratch / "voice.onnx").string();
    const Lines bake = {"BAKE", "", checkpoint("voice.pth"), skeleton("rvc_v2_40k_dyn.tlsk"), model};
    auto engineRun = [&](const std::string& engineName, Lines& replies) {
        Lines commands;
        for (int i = 0; i < 12; ++i) {
            Lines fields = bake;
            fields[1] = engineName + std::to_string(i);
            commands.push_back(tabbed(fields));
        }
        replies = runJobs(commands);
    };
    Lines first, second;
    std::thread a(engineRun, "a", std::ref(first));
    std::thread b(engineRun, "b", std::ref(second));
    a.join();
    b.join();
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(first.at(static_cast<std::size_t>(i)), "D\ta" + std::to_string(i) + "\tok\t-\t0");
        EXPECT_EQ(second.at(static_cast<std::size_t>(i)), "D\tb" + std::to_string(i) + "\tok\t-\t0");
    }
    EXPECT_EQ(folderEntries(scratch.path()), Lines{"voice.onnx"});
    EXPECT_TRUE(readBytes(model) == readBytes(skeleton("rvc_v2_40k_dyn.expected.onnx")));
}

// A checkpoint baked by one job is the voice model of the next: the engine
// converts with it in the same session, at the skeleton's 40 kHz.
TEST(ModelJobs, BakedModelConvertsInTheSameSession) {
    ScratchDir scratch, data;
    const ScopedEnv cache("XDG_DATA_HOME", data.path().string());
    constexpr double kRate = 44100.0;
    // One second of silence, then a second of a 180 Hz voice; the converted
    // phrase begins a quarter second before the voice.
    std::vector<float> take(std::size_t(2 * kRate), 0.0f);
    for (auto i = std::size_t(kRate); i < take.size(); ++i)
        take[i] = 0.3f * float(std::sin(2.0 * std::numbers::pi * 180.0 * double(i) / kRate));
    const std::string input = (scratch / "take.wav").string();
    ASSERT_TRUE(saveWavMono(input, take, kRate));
    const std::string model = (scratch / "voice.onnx").string();
    const std::string output = (scratch / "out.wav").string();

    EngineProcess engine;
    EXPECT_EQ(engine.readLine(), "READY\t1");
    ASSERT_TRUE(engine.write(
        tabbed({"BAKE", "b", checkpoint("voice.pth"), skeleton("rvc_v2_40k_dyn.tlsk"), model}) + "\n" +
        tabbed({"CONVERT", "c", input, output, fixtureFile("make_models.py", "contentvec_768.onnx").string(), model,
                "-", "-", "0", "0", "0.33", "0", "0", "10", "1", "0", "1"}) +
        "\n"));
    EXPECT_EQ(engine.readLine(), "D\tb\tok\t-\t0");
    Lines progress;
    std::string done;
    while (auto line = engine.readLine()) {
        if (line->rfind("P\tc\t", 0) != 0) {
            done = *line;
            break;
        }
        progress.push_back(*line);
    }
    EXPECT_EQ(done, "D\tc\t40000.000000\tCPU\t1");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "P\tc\t100");
    ASSERT_TRUE(engine.send("QUIT"));
    EXPECT_EQ(engine.readToEnd(), Lines{});
    EXPECT_EQ(engine.waitForExit(), 0);

    const std::vector<float> converted = readConvertedTake(output, kRate, take.size());
    ASSERT_EQ(converted.size(), take.size());
    const auto voice = converted.begin() + std::ptrdiff_t(kRate);
    EXPECT_TRUE(std::all_of(converted.begin(), voice - std::ptrdiff_t(0.3 * kRate), [](float v) { return v == 0.0f; }));
    double energy = 0.0;
    for (auto it = voice + std::ptrdiff_t(kRate / 10); it != converted.end() - std::ptrdiff_t(kRate / 10); ++it)
        energy += double(*it) * *it;
    // The graph's tone alone has an RMS of 0.07.
    EXPECT_GT(std::sqrt(energy / (0.8 * kRate)), 0.05);
}

}  // namespace
}  // namespace talmera::test
