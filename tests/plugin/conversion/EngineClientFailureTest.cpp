// The client against a stand-in engine that misbehaves: greetings, crashes,
// closed input, ignored QUIT, exits between jobs, and abandoning a job.

#include "ReapedChild.h"
#include "StandInEngine.h"
#include "conversion/EngineClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

namespace talmera {
namespace {

using test::expectReaped;
using test::StandInEngine;
using Clock = std::chrono::steady_clock;

// Builds the fields of a BAKE job line with fixed paths, so a test can compare what the engine
// received word for word; with id "1" the line is "BAKE\t1\t/m/a.pth\t/m/a.tlsk\t/m/a.onnx".
juce::StringArray bakeFields(const juce::String& jobId) { return {"BAKE", jobId, "/m/a.pth", "/m/a.tlsk", "/m/a.onnx"}; }

// Takes the client's next id and runs a bake under it with no progress or cancel callback; each
// call uses up one id, which is why later expectations see ids such as 2 or 4.
EngineClient::Result bakeJob(EngineClient& client) {
    const auto jobId = client.nextJobId();
    return client.runJob(bakeFields(jobId), jobId, {}, {});
}

EngineClient::Result slowConvert(EngineClient& client) {
    return client.convert(juce::File("/i.wav"), juce::File("/o.wav"), juce::File("/c.onnx"), juce::File("/v.onnx"),
                          juce::File(), juce::File(), {}, 0, 0.5f, 0.33f, 0, 1, {}, {});
}

// Uses the steady clock, so a change of wall-clock time cannot shrink or stretch a measured wait.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs job on the client while a second thread abandons the client after
// delay; the job's result and the seconds it took.
template <typename Job>
std::pair<EngineClient::Result, double> abandonedDuring(EngineClient& client, std::chrono::milliseconds delay,
                                                        Job job) {
    // The job blocks on this thread while the second thread calls abandon, so these tests rely on
    // abandon being callable while another thread is inside a job.
    std::thread abandoner([&] {
        std::this_thread::sleep_for(delay);
        client.abandon();
    });
    // The clock starts after the thread is launched, so the delay runs inside the measured time
    // and took includes it.
    const auto start = Clock::now();
    auto result = job(client);
    const double took = secondsSince(start);
    // Joined before returning, because the thread holds client by reference and must not outlive
    // this call.
    abandoner.join();
    return {std::move(result), took};
}

// Waits until the process has exited and only its exit status waits to be
// collected (a zombie), so a test can act after the exit.
void awaitExit(int pid) {
    // Gives up after ten seconds.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        // A stat line reads like "1234 (name) Z ..."; the name may itself contain spaces or ')',
        // so the last ')' is searched for and the state letter is the second character after it.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        // If the file cannot be read, text stays empty, no ')' is found and the loop keeps polling
        // until the deadline.
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached only when the state never became 'Z' within ten seconds.
    ADD_FAILURE() << "process " << pid << " did not exit";
}

TEST(EngineClientFailures, GreetingMustBeginWithReady) {
    const struct {
        const char* greeting;
        bool starts;
    } cases[] = {{"READY\t1", true}, {"READYX", true}, {"READY", true}, {"HELLO", false}, {"", false},
                 {"ready\t1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.greeting);
        StandInEngine engine;
        StandInEngine::set("QUENDA_FAKE_GREETING", c.greeting);
        EngineClient client;
        const auto result = bakeJob(client);
        EXPECT_EQ(result.ok, c.starts);
        EXPECT_EQ(result.crashed, !c.starts);
        EXPECT_EQ(result.error, c.starts ? "" : "engine process would not start");
        // Exactly one process per case: the client does not retry after a bad greeting, and that
        // one process must be reaped.
        ASSERT_EQ(engine.pids().size(), 1u);
        if (!c.starts) expectReaped(engine.pids()[0]);
    }
}

// A death is the job's only once the job line reached a running engine; an
// engine that would not start or was gone before it says nothing of the job.
TEST(EngineClientFailures, OnlyAnEngineThatTookTheJobLineCanDieOnIt) {
    // crashed and taken vary independently: closed input is a crash before the job line arrived,
    // while an error reply arrived after the line was taken and is no crash.
    const struct {
        const char* name;
        const char* switchName;  // of the stand-in
        const char* value;
        bool crashed;
        bool taken;
        const char* error;
    } cases[] = {
        {"exits before its greeting", "QUENDA_FAKE_EXIT_AT_START", "1", true, false, "engine process would not start"},
        {"greets wrongly", "QUENDA_FAKE_GREETING", "HELLO", true, false, "engine process would not start"},
        {"input closed", "QUENDA_FAKE_CLOSE_INPUT", "1", true, false, "engine process is gone"},
        {"dies on the job", "QUENDA_FAKE_BAKE", "crash", true, true, "engine process crashed"},
        {"answers an error", "QUENDA_FAKE_BAKE", "fail", false, true, "BAKE failed in the stand-in"},
        {"does the job", "QUENDA_FAKE_BAKE", "", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInEngine engine;
        StandInEngine::set(c.switchName, c.value);
        EngineClient client;
        const auto result = bakeJob(client);
        EXPECT_EQ(result.crashed, c.crashed);
        EXPECT_EQ(result.taken, c.taken);
        EXPECT_EQ(result.error, c.error);
    }
}

// With QUENDA_CONVD pointing at no file, launching fails and is reported the same way as a bad
// greeting.
TEST(EngineClientFailures, MissingEngineWouldNotStart) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_CONVD", "/nonexistent/talmera-convd");
    EngineClient client;
    const auto result = bakeJob(client);
    EXPECT_TRUE(result.crashed);
    EXPECT_EQ(result.error, "engine process would not start");
}

// The 9.9 s lower bound leaves timer slack under ten seconds.
TEST(EngineClientFailures, SilentEngineIsGivenTenSeconds) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_SILENT");
    EngineClient client;
    const auto start = Clock::now();
    const auto result = bakeJob(client);
    EXPECT_GE(secondsSince(start), 9.9);
    EXPECT_TRUE(result.crashed);
    EXPECT_EQ(result.error, "engine process would not start");
    ASSERT_EQ(engine.pids().size(), 1u);
    expectReaped(engine.pids()[0]);
    // The engine receives QUIT and nothing else: the client asks a silent engine to quit before
    // reaping it.
    EXPECT_EQ(engine.received(), (std::vector<std::string>{"QUIT"})) << "the job line is never sent";
}

// With the crash switch set, the two bakes finish and the conversion dies after two progress
// reports.
TEST(EngineClientFailures, CrashMidJobIsReportedAndIdsCountOn) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_CRASH_AT", "2");
    EngineClient client;
    EXPECT_TRUE(bakeJob(client).ok);
    EXPECT_TRUE(bakeJob(client).ok);
    std::vector<float> progress;
    const auto crashed = client.convert(juce::File("/i.wav"), juce::File("/o.wav"), juce::File("/c.onnx"),
                                        juce::File("/v.onnx"), juce::File(), juce::File(), {}, 0, 0.5f, 0.33f, 1, 1,
                                        [&](float p) { progress.push_back(p); }, {});
    EXPECT_TRUE(crashed.crashed);
    EXPECT_FALSE(crashed.ok);
    EXPECT_EQ(crashed.error, "engine process crashed");
    EXPECT_EQ(progress.size(), 2u);
    expectReaped(engine.pids()[0]);

    // Unset before the next job, so the fresh engine runs it normally.
    StandInEngine::unset("QUENDA_FAKE_CRASH_AT");
    const auto next = slowConvert(client);
    EXPECT_TRUE(next.ok);
    ASSERT_EQ(engine.pids().size(), 2u) << "a fresh engine runs the next job";
    // Ids run on across the restart: the bakes took 1 and 2 and the crashed conversion took 3, so
    // the next line starts "CONVERT\t4\t", whose first ten bytes are compared.
    EXPECT_EQ(engine.received().back().substr(0, 10), "CONVERT\t4\t");
}

TEST(EngineClientFailures, EngineExitingBetweenJobsIsStartedAgain) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_EXIT_AFTER_JOB");
    EngineClient client;
    EXPECT_TRUE(bakeJob(client).ok);
    awaitExit(engine.pids()[0]);  // the next job must find it gone, not race its exit
    EXPECT_TRUE(bakeJob(client).ok);
    EXPECT_EQ(engine.pids().size(), 2u);
    // received() collects lines from both processes; neither a QUIT nor a repeated line appears,
    // so the client sends nothing to the engine that had exited.
    EXPECT_EQ(engine.received(), (std::vector<std::string>{"BAKE\t1\t/m/a.pth\t/m/a.tlsk\t/m/a.onnx",
                                                           "BAKE\t2\t/m/a.pth\t/m/a.tlsk\t/m/a.onnx"}));
}

// The job line is written into a pipe that the engine has closed; the write must fail as an error
// without a SIGPIPE that would end the test process.
TEST(EngineClientFailures, WriteToClosedInputFailsWithoutSignal) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_CLOSE_INPUT");
    EngineClient client;
    const auto result = bakeJob(client);
    EXPECT_TRUE(result.crashed);
    EXPECT_EQ(result.error, "engine process is gone");

    // The test process lives on, and its own SIGPIPE setting is as it was.
    struct sigaction action{};
    // A null new action only reads the current disposition; SIG_DFL shows the client did not leave
    // SIGPIPE ignored for the whole process.
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    sigset_t mask;
    // Reads this thread's mask: SIGPIPE must not stay blocked once the job returns.
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
    sigset_t pending;
    // Nothing may be left pending either, or it would arrive after the mask or handler changed.
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

    // The broken engine was stopped; the next job starts a fresh one.
    ASSERT_EQ(engine.pids().size(), 1u);
    expectReaped(engine.pids()[0]);
    StandInEngine::unset("QUENDA_FAKE_CLOSE_INPUT");
    EXPECT_TRUE(bakeJob(client).ok);
    // Only the second bake reached an engine, and it carries id 2 because the failed job used up
    // id 1.
    EXPECT_EQ(engine.received(), (std::vector<std::string>{"BAKE\t2\t/m/a.pth\t/m/a.tlsk\t/m/a.onnx"}));
}

// Atomic because it is written inside a signal handler.
std::atomic<int> hostSigpipes{0};
void countSigpipe(int) { ++hostSigpipes; }

TEST(EngineClientFailures, HostsOwnSigpipeHandlerIsNeitherCalledNorReplaced) {
    struct sigaction hostAction{};
    hostAction.sa_handler = countSigpipe;
    sigemptyset(&hostAction.sa_mask);
    struct sigaction previous{};
    // Installs a counting handler as the host's, keeping the previous one to put back.
    ASSERT_EQ(::sigaction(SIGPIPE, &hostAction, &previous), 0);

    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_CLOSE_INPUT");
    EngineClient client;
    EXPECT_EQ(bakeJob(client).error, "engine process is gone");

    struct sigaction now{};
    // Restores the previous handler and reads the one in effect: it must still be countSigpipe, so
    // the client neither replaced it nor left its own.
    ASSERT_EQ(::sigaction(SIGPIPE, &previous, &now), 0);
    EXPECT_EQ(now.sa_handler, countSigpipe);
    // Zero calls means the failed write never delivered SIGPIPE to the process.
    EXPECT_EQ(hostSigpipes.load(), 0);
}

TEST(EngineClientFailures, StopAsksTheEngineToQuit) {
    StandInEngine engine;
    EngineClient client;
    EXPECT_TRUE(bakeJob(client).ok);
    client.stop();
    EXPECT_EQ(engine.received().back(), "QUIT");
    expectReaped(engine.pids()[0]);
}

// With QUIT ignored, stop must still end the engine: the 0.19 s lower bound shows it waits before
// killing, the 5 s upper bound that it does not hang.
TEST(EngineClientFailures, StopKillsAnEngineThatIgnoresQuit) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_IGNORE_QUIT");
    EngineClient client;
    EXPECT_TRUE(bakeJob(client).ok);
    const auto start = Clock::now();
    client.stop();
    EXPECT_GE(secondsSince(start), 0.19);
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(engine.received().back(), "QUIT");
    expectReaped(engine.pids()[0]);
}

// The client is destroyed at the end of the inner block, and its engine, which ignores QUIT, must
// be reaped after it.
TEST(EngineClientFailures, DestructorStopsTheEngine) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_IGNORE_QUIT");
    {
        EngineClient client;
        EXPECT_TRUE(bakeJob(client).ok);
    }
    expectReaped(engine.pids()[0]);
}

TEST(EngineClientFailures, EngineGetsNoDescriptorOfTheHostButItsStreams) {
    StandInEngine engine;
    // Without close-on-exec this descriptor would be inherited across exec unless the client
    // closes it for the child.
    const int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(stray, 0);
    EngineClient client;
    EXPECT_TRUE(bakeJob(client).ok);
    ::close(stray);
    EXPECT_EQ(engine.descriptors(), "0 1 2");
}

// A second thread ends a job that would otherwise never end.
TEST(EngineClientThreads, AbandonEndsARunningJobPromptly) {
    // Ignoring QUIT and CANCEL with 1000 steps of 1000 ms, the job would last about 1000 s;
    // abandoning after 300 ms must end it within 3 s as cancelled, not crashed.
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_IGNORE_QUIT");
    StandInEngine::set("QUENDA_FAKE_IGNORE_CANCEL");
    StandInEngine::set("QUENDA_FAKE_STEPS", "1000");
    StandInEngine::set("QUENDA_FAKE_STEP_MS", "1000");
    EngineClient client;
    const auto [result, took] = abandonedDuring(client, std::chrono::milliseconds(300), slowConvert);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.crashed);
    EXPECT_LT(took, 3.0);
    expectReaped(engine.pids()[0]);

    // Abandoned for good: later jobs start no engine.
    EXPECT_TRUE(bakeJob(client).cancelled);
    EXPECT_EQ(engine.pids().size(), 1u);
}

// A silent engine would hold the greeting wait for ten seconds; abandon after 200 ms must end that
// wait.
TEST(EngineClientThreads, AbandonEndsTheGreetingWait) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_SILENT");
    EngineClient client;
    const auto [result, took] = abandonedDuring(client, std::chrono::milliseconds(200), bakeJob);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.crashed);
    EXPECT_LT(took, 3.0);
    expectReaped(engine.pids()[0]);
}

TEST(EngineClientThreads, AbandonEndsAnEndlessLine) {
    StandInEngine engine;
    StandInEngine::set("QUENDA_FAKE_LONG_LINE", "endless");
    EngineClient client;
    const auto [result, took] = abandonedDuring(client, std::chrono::milliseconds(300), bakeJob);
    EXPECT_TRUE(result.cancelled);
    EXPECT_LT(took, 3.0);
    expectReaped(engine.pids()[0]);
}

}  // namespace
}  // namespace talmera
