// The client driving the real talmera-convd over its pipes.

#include "Fixtures.h"
#include "ScopedEnv.h"
#include "conversion/EngineClient.h"

#include <gtest/gtest.h>

#include <optional>

namespace talmera {
namespace {

// Points the engine client at the built talmera-convd through QUENDA_CONVD for each test, and
// skips the test when no engine was built.
class RealEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::convdPath().empty()) GTEST_SKIP() << "talmera-convd is not built";
        convd_.emplace("QUENDA_CONVD", test::convdPath().string());
    }

private:
    // Empty until SetUp finds an engine; once set, the ScopedEnv lives as long as the fixture.
    std::optional<test::ScopedEnv> convd_;
};

// Each case gives a command the wrong number of path fields: CONVERT with none or one, BAKE with
// two, BANK with three. The engine must answer with its own arity error, without crashing and
// without reporting success. The paths carry non-ASCII text and spaces.
TEST_F(RealEngine, AnswersWrongFieldCountsWithItsErrors) {
    EngineClient client;  // one engine serves every job below
    const struct {
        const char* command;
        juce::StringArray paths;
        const char* error;
    } cases[] = {
        {"CONVERT", {}, "bad CONVERT arity"},
        {"BAKE", {juce::CharPointer_UTF8("/m\xc3\xbc/voice one.pth"), "/s k.tlsk"}, "bad BAKE arity"},
        {"BANK", {juce::CharPointer_UTF8("/idx/\xe5\xa3\xb0 added.index"), "/b.bank", "/extra"}, "bad BANK arity"},
        {"CONVERT", {"/only/three"}, "bad CONVERT arity"},
    };
    for (const auto& c : cases) {
        const auto jobId = client.nextJobId();
        juce::StringArray fields{c.command, jobId};
        fields.addArray(c.paths);
        SCOPED_TRACE(fields.joinIntoString("|"));
        const auto result = client.runJob(fields, jobId, {}, {});
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.crashed);
        EXPECT_FALSE(result.ok);
    }
}

}  // namespace
}  // namespace talmera
