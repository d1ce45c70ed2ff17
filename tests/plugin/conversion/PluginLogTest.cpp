// The plug-in's log: line format, the size rule and concurrent appends.

#include "Fixtures.h"
#include "ScopedEnv.h"
#include "conversion/PluginLog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talmera {
namespace {

namespace fs = std::filesystem;

// HOME points at a scratch folder and XDG_DATA_HOME is unset for each test, so the log is expected
// at HOME/.local/share/QUENDA/engine.log. The members are declared in that order because log reads
// home.
class PluginLog : public ::testing::Test {
protected:
    test::ScratchDir home;
    test::ScopedEnv homeEnv{"HOME", home.path().string()};
    test::ScopedEnv dataEnv{"XDG_DATA_HOME", std::nullopt};
    fs::path log = home / ".local/share/QUENDA/engine.log";

    std::string contents() const {
        // The file is read in binary so the "\r\n" endings reach the checks unchanged.
        std::ifstream in(log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Replaces the log with `bytes` 'x' characters, creating its folders first, so the size rule
    // can be tested.
    void fill(std::size_t bytes) const {
        fs::create_directories(log.parent_path());
        std::ofstream(log, std::ios::binary) << std::string(bytes, 'x');
    }
};

// The length of the time stamp at the start of `text`, or 0 when it does not
// start with local time to the millisecond and a UTC offset ("Z" or "+hh:mm").
std::size_t stampLength(std::string_view text) {
    // In `shape`, 'd' matches any digit and every other character must match exactly; text too
    // short for the shape never fits.
    const auto fits = [&](std::string_view shape, std::size_t at) {
        if (text.size() < at + shape.size()) return false;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const char c = text[at + i];
            if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
        }
        return true;
    };
    constexpr std::string_view kTime = "dddd-dd-ddTdd:dd:dd.ddd";
    // The time part is 23 characters, so a stamp ending in "Z" is 24 long and one ending in
    // "+02:00" is 29.
    if (!fits(kTime, 0)) return 0;
    if (fits("Z", kTime.size())) return kTime.size() + 1;
    if (fits("+dd:dd", kTime.size()) || fits("-dd:dd", kTime.size())) return kTime.size() + 6;
    return 0;
}

// Whether `text` is exactly one stamped line: the stamp, two spaces, `rest`.
bool isStamped(std::string_view text, std::string_view rest) {
    const auto stamp = stampLength(text);
    // Everything after the stamp must equal two spaces plus `rest`, so any extra line or trailing
    // byte fails.
    return stamp > 0 && text.substr(stamp) == std::string("  ") + std::string(rest);
}

TEST_F(PluginLog, LineHasTimeTwoSpacesAndCrLf) {
    quendaLog("model ready");
    EXPECT_TRUE(isStamped(contents(), "model ready\r\n")) << contents();
}

TEST_F(PluginLog, LineFeedInsideMessageGivesTwoLines) {
    quendaLog("a\nb");
    // A line feed inside the message becomes "\r\n", and only the first line is stamped.
    EXPECT_TRUE(isStamped(contents(), "a\r\nb\r\n")) << contents();
}

TEST_F(PluginLog, RestartsOnlyAboveHalfAMebibyte) {
    // At 524289 bytes, one above 524288, the log starts over. At exactly 524288 the new line is
    // appended after the old bytes.
    fill(524289);
    quendaLog("fresh");
    EXPECT_TRUE(isStamped(contents(), "fresh\r\n"));

    fill(524288);
    quendaLog("appended");
    const auto text = contents();
    ASSERT_GT(text.size(), 524288u);
    EXPECT_EQ(text.substr(0, 524288), std::string(524288, 'x'));
    EXPECT_TRUE(isStamped(std::string_view(text).substr(524288), "appended\r\n"));
}

class PluginLogThreads : public PluginLog {};

// Four threads write 300 numbered lines each. The seen table catches a lost line, and the count of
// 1200 catches extra or split lines.
TEST_F(PluginLogThreads, ConcurrentCallersLoseNoLine) {
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) quendaLog(juce::String(t) + " " + juce::String(i));
        });
    for (auto& thread : threads) thread.join();

    std::istringstream lines(contents());
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
    int count = 0;
    // getline splits on '\n' and leaves the '\r' at the end of each line, which is checked below.
    for (std::string line; std::getline(lines, line); ++count) {
        const auto stamp = stampLength(line);
        ASSERT_TRUE(stamp > 0 && line.size() > stamp + 2 && line.back() == '\r') << line;
        int thread = -1, index = -1;
        // Each line must hold two integers, the thread and the index, after the two spaces that
        // follow the stamp.
        ASSERT_EQ(std::sscanf(line.c_str() + stamp, "  %d %d", &thread, &index), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads && index >= 0 && index < kLines) << line;
        seen[size_t(thread)][size_t(index)] = true;
    }
    EXPECT_EQ(count, kThreads * kLines);
    for (const auto& thread : seen)
        for (bool line : thread) EXPECT_TRUE(line);
}

}  // namespace
}  // namespace talmera
