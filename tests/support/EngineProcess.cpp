/*
 * Builds on the child-process driver, turning a failed start or output that never ends into
 * GoogleTest failures.
 */
#include "EngineProcess.h"

#include <gtest/gtest.h>

namespace talmera::test {

EngineProcess::EngineProcess(const std::filesystem::path& program) : ChildProcess(program.string()) {
    if (!started()) ADD_FAILURE() << "cannot start " << program.string();
}

std::vector<std::string> EngineProcess::readToEnd(std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    while (auto line = readLine(timeout)) lines.push_back(std::move(*line));
    // The loop also stops on a time-out, so this tells a hung program apart from an ended one.
    EXPECT_TRUE(outputEnded()) << "the output did not end within the time-out";
    return lines;
}

}  // namespace talmera::test
