#pragma once
// Whether a child the plug-in started is gone for good: killed children are
// collected by the plug-in's reaper thread, so the check waits for that
// rather than collecting the child itself, which would hide a child that
// nobody reaps.

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace talmera::test {

// Expects the process to be neither running nor left as a zombie of ours
// within kPromptReturn.
inline void expectReaped(int pid) {
    const std::filesystem::path entry = "/proc/" + std::to_string(pid);
    const auto until = std::chrono::steady_clock::now() + kPromptReturn;
    while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(std::filesystem::exists(entry)) << "still running or a zombie: " << pid;
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "still a child of the test: " << pid;
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace talmera::test
