// The plug-in's log: line format, the size rule and concurrent appends.

#include "Fixtures.h"
#include "ScopedEnv.h"
#include "conversion/PluginLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talmera {
namespace {

namespace fs = std::filesystem;

class PluginLog : public ::testing::Test {
protected:
    test::ScratchDir home;
    test::ScopedEnv homeEnv{"HOME", home.path().string()};
    test::ScopedEnv dataEnv{"XDG_DATA_HOME", std::nullopt};
    fs::path log = home / ".local/share/QUENDA/engine.log";

    std::string contents() const {
        std::ifstream in(log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void fill(std::size_t bytes) const {
        fs::create_directories(log.parent_path());
        std::ofstream(log, std::ios::binary) << std::string(bytes, 'x');
    }
};

const std::string kStamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}))";

TEST_F(PluginLog, LineHasTimeTwoSpacesAndCrLf) {
    quendaLog("model ready");
    EXPECT_TRUE(std::regex_match(contents(), std::regex(kStamp + "  model ready\r\n"))) << contents();
}

TEST_F(PluginLog, LineFeedInsideMessageGivesTwoLines) {
    quendaLog("a\nb");
    EXPECT_TRUE(std::regex_match(contents(), std::regex(kStamp + "  a\r\nb\r\n"))) << contents();
}

TEST_F(PluginLog, RestartsOnlyAboveHalfAMebibyte) {
    fill(524289);
    quendaLog("fresh");
    EXPECT_TRUE(std::regex_match(contents(), std::regex(kStamp + "  fresh\r\n")));

    fill(524288);
    quendaLog("appended");
    const auto text = contents();
    ASSERT_GT(text.size(), 524288u);
    EXPECT_EQ(text.substr(0, 524288), std::string(524288, 'x'));
    EXPECT_TRUE(std::regex_match(text.substr(524288), std::regex(kStamp + "  appended\r\n")));
}

class PluginLogThreads : public PluginLog {};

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
    const std::regex pattern(kStamp + R"(  (\d) (\d+)\r)");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
        seen[size_t(std::stoi(match[2]))][size_t(std::stoi(match[3]))] = true;
    }
    EXPECT_EQ(count, kThreads * kLines);
    for (const auto& thread : seen)
        for (bool line : thread) EXPECT_TRUE(line);
}

}  // namespace
}  // namespace talmera
