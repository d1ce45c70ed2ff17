#pragma once
// A running talmera-convd (or any program speaking on its standard streams)
// driven over pipes in a test: the child-process driver, with a failed start
// and an output that does not end reported as test failures. Standard error
// is the test's own.

#include "ChildProcess.h"
#include "Fixtures.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace talmera::test {

class EngineProcess : public ChildProcess {
public:
    // Starts the program; fails the test when it cannot be started.
    explicit EngineProcess(const std::filesystem::path& program = convdPath());

    // Every line up to the end of its output (at most `timeout` between lines).
    std::vector<std::string> readToEnd(std::chrono::milliseconds timeout = kHangGuard);
};

}  // namespace talmera::test
