// The reaper collects killed children on its own thread: the one who hands a
// child over does not wait for its end, and no child handed over is left
// unreaped.

#include "ChildProcess.h"
#include "ReapedChild.h"
#include "SpawnProgram.h"
#include "conversion/ChildReaper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talmera {
namespace {

// The state letter of /proc/<pid>/stat ('Z' for a zombie); 0 when gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

TEST(ChildReaper, HandingOverDoesNotWaitForTheChildsEnd) {
    // cat ends only once its input closes, and the test holds that input.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const pid_t cat = test::spawnProgram({"cat"}, input[0], -1, -1);
    ::close(input[0]);
    ASSERT_GT(cat, 0);

    // A reaper that waited here would wait forever: a guard ends cat then.
    std::mutex mutex;
    std::condition_variable handedOver;
    bool returned = false;
    std::atomic<bool> endedByGuard{false};
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!handedOver.wait_for(lock, test::kPromptReturn, [&] { return returned; })) {
            endedByGuard = true;
            ::close(input[1]);
        }
    });
    ChildReaper::adopt(cat);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    handedOver.notify_one();
    guard.join();

    ASSERT_FALSE(endedByGuard.load()) << "the hand-over waited for the child";
    const char state = processState(cat);
    EXPECT_TRUE(state != 0 && state != 'Z') << "state " << state;
    ::close(input[1]);
    test::expectReaped(cat);
}

TEST(ChildReaper, CollectsEveryChildOfABurst) {
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        const pid_t child = test::spawnProgram({"sleep", "600"}, -1, -1, -1);
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        ::kill(child, SIGKILL);
        ChildReaper::adopt(child);
    }
    for (const pid_t child : children) test::expectReaped(child);
}

}  // namespace
}  // namespace talmera
