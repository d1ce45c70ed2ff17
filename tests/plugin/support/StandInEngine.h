#pragma once
// Points QUENDA_CONVD at the stand-in engine for one test, sets its switches
// and reads back what it logged. The stand-in reads its switches when it
// starts, so set them before the job that starts it.

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace talmera::test {

class StandInEngine {
public:
    StandInEngine() {
        clearSwitches();
        ::setenv("QUENDA_CONVD", QUENDA_FAKE_CONVD, 1);
        ::setenv("QUENDA_FAKE_LOG", log_.c_str(), 1);
    }

    ~StandInEngine() {
        clearSwitches();
        ::unsetenv("QUENDA_CONVD");
    }

    StandInEngine(const StandInEngine&) = delete;
    StandInEngine& operator=(const StandInEngine&) = delete;

    static void set(const char* name, const std::string& value = "1") { ::setenv(name, value.c_str(), 1); }
    static void unset(const char* name) { ::unsetenv(name); }

    // Every line the stand-ins of this test received, in order.
    std::vector<std::string> received() const { return logged(false); }

    // The process id of every stand-in started in this test, in order.
    std::vector<int> pids() const {
        std::vector<int> ids;
        for (const auto& line : logged(true))
            if (line.rfind("pid ", 0) == 0) ids.push_back(std::stoi(line.substr(4)));
        return ids;
    }

    // The "fds ..." line of the last stand-in started.
    std::string descriptors() const {
        std::string last;
        for (const auto& line : logged(true))
            if (line.rfind("fds ", 0) == 0) last = line.substr(4);
        return last;
    }

    int count(const std::string& line) const {
        int n = 0;
        for (const auto& l : received()) n += l == line;
        return n;
    }

private:
    static void clearSwitches() {
        for (const char* name : {"QUENDA_FAKE_LOG", "QUENDA_FAKE_GREETING", "QUENDA_FAKE_SILENT",
                                 "QUENDA_FAKE_EXIT_AT_START", "QUENDA_FAKE_STARTS_ONCE",
                                 "QUENDA_FAKE_CLOSE_INPUT", "QUENDA_FAKE_IGNORE_QUIT", "QUENDA_FAKE_IGNORE_CANCEL",
                                 "QUENDA_FAKE_STEPS", "QUENDA_FAKE_STEP_MS", "QUENDA_FAKE_CRASH_AT",
                                 "QUENDA_FAKE_CRASH_ACCEL1", "QUENDA_FAKE_HOLD_AT", "QUENDA_FAKE_OUTPUT",
                                 "QUENDA_FAKE_PROVIDER",
                                 "QUENDA_FAKE_NOISE", "QUENDA_FAKE_LONG_LINE", "QUENDA_FAKE_REPLY",
                                 "QUENDA_FAKE_EXIT_AFTER_JOB", "QUENDA_FAKE_BAKE", "QUENDA_FAKE_BANK"})
            ::unsetenv(name);
    }

    std::vector<std::string> logged(bool ownLines) const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            const bool own = line.rfind("pid ", 0) == 0 || line.rfind("fds ", 0) == 0;
            if (own == ownLines) lines.push_back(line);
        }
        return lines;
    }

    ScratchDir dir_;
    std::string log_ = (dir_ / "received.log").string();
};

}  // namespace talmera::test
