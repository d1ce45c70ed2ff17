#pragma once
// BAKE jobs through the real talmera-convd.

#include "EngineProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace talmera::test {

inline std::string bakeLine(const std::string& id, const std::filesystem::path& checkpoint,
                            const std::filesystem::path& skeleton, const std::filesystem::path& out) {
    return "BAKE\t" + id + "\t" + checkpoint.string() + "\t" + skeleton.string() + "\t" + out.string();
}

// Runs the job lines through one engine, then QUIT; returns its replies.
inline std::vector<std::string> bakeThroughEngine(const std::vector<std::string>& jobs) {
    EngineProcess engine;
    EXPECT_EQ(engine.readLine(), "READY\t1");
    std::string input;
    for (const std::string& job : jobs) input += job + "\n";
    EXPECT_TRUE(engine.write(input + "QUIT\n"));
    std::vector<std::string> replies = engine.readToEnd();
    EXPECT_EQ(engine.waitForExit(), 0);
    return replies;
}

}  // namespace talmera::test
