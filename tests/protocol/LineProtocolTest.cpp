/*
 * Checks the engine line protocol's helpers: reading numbers, flags and optional paths from
 * fields, framing lines into fields, sorting commands by kind, and the exact text of every reply
 * along with how the client parses it back. Most tests are tables of input and expected result,
 * run in a loop that prints the failing field. One test switches the process to a decimal-comma
 * locale and then sets it back to "C".
 */
#include "LineProtocol.h"

#include "Fixtures.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace talmera {
namespace {

using Fields = std::vector<std::string>;

// Out-of-range values clamp to INT_MAX or INT_MIN instead of wrapping, as the twenty-digit cases
// show. Leading blanks are skipped, "0x10" reads as 0 because hex is not taken, and reading stops
// at the first non-digit, so "4.7" gives 4.
TEST(LineProtocol, IntegersReadLikeAtoi) {
    const struct {
        std::string field;
        int value;
    } cases[] = {
        {"-3", -3}, {"+2", 2}, {"abc", 0}, {"4.7", 4}, {"", 0}, {"  \t12", 12}, {"12abc", 12},
        {"- 3", 0}, {"0x10", 0}, {"007", 7}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(readInt(c.field), c.value) << "field '" << c.field << "'";
}

// Reading stops at the first character that cannot continue the number, so "1,5" gives 1.0 and
// "-2.5x" gives -2.5. Unreadable text gives 0.
TEST(LineProtocol, FloatsAndDoublesReadLikeStrtod) {
    const struct {
        std::string field;
        double value;
    } cases[] = {
        {"0.75", 0.75}, {"1e-1", 0.1}, {"abc", 0.0}, {"", 0.0}, {" 11", 11.0}, {"-2.5x", -2.5},
        {"1,5", 1.0}, {".5", 0.5}, {"40000", 40000.0}, {"1E3", 1000.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readDouble(c.field), c.value) << "field '" << c.field << "'";
        // readFloat must equal the double narrowed to float, so "1e-1" is compared with 0.1f and
        // not with the double 0.1.
        EXPECT_EQ(readFloat(c.field), static_cast<float>(c.value)) << "field '" << c.field << "'";
    }
    // The word "inf" is read as infinity, not as an unreadable 0.
    EXPECT_TRUE(std::isinf(readDouble("inf")));
}

// Hosts may run with a decimal comma; the protocol never follows them.
TEST(LineProtocol, NumbersIgnoreTheProcessLocale) {
    // LOCPATH makes the C library look for locale data in the fixture directory, so de_DE.UTF-8
    // can be set even where the host lacks it.
    const test::ScopedEnv locales("LOCPATH", test::fixtureDir("make_comma_locale.py").string());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // This proves the comma locale really took effect, so the protocol checks below mean
    // something: strtod reads "0,5" as 0.5 while readDouble gives 0.0.
    EXPECT_EQ(std::strtod("0,5", nullptr), 0.5);  // the comma locale is in force
    EXPECT_EQ(readDouble("0.75"), 0.75);
    EXPECT_EQ(readFloat("1e-1"), 0.1f);
    EXPECT_EQ(readDouble("0,5"), 0.0);
    // Formatted output must keep the point as well; a comma here would break every client.
    EXPECT_EQ(doneReply("1", 40000.5, "CPU", 3), "D\t1\t40000.500000\tCPU\t3");
    // Sets the locale back so later tests in the same process read numbers normally.
    std::setlocale(LC_ALL, "C");
}

// Only the exact one-character field "1" is true; padded, prefixed or spelled-out forms are all
// false.
TEST(LineProtocol, FlagIsTrueOnlyForOne) {
    EXPECT_TRUE(readFlag("1"));
    for (const char* field : {"01", "1.0", "true", " 1", "", "0", "1 "}) EXPECT_FALSE(readFlag(field)) << field;
}

// Only a lone "-" or an empty field means no path. "--" is kept as a real path.
TEST(LineProtocol, DashOrEmptyOptionalPathIsNone) {
    EXPECT_EQ(readOptionalPath("-"), "");
    EXPECT_EQ(readOptionalPath(""), "");
    EXPECT_EQ(readOptionalPath("--"), "--");
    EXPECT_EQ(readOptionalPath("/m/rmvpe.onnx"), "/m/rmvpe.onnx");
}

// stripLineEnd removes every trailing CR and LF but keeps a CR inside the line. Tabs are never
// merged, so n tabs give n+1 fields and "" gives one empty field. containsTabOrNewline ignores CR.
TEST(LineProtocol, FramingStripsLineEndsAndSplitsEveryTab) {
    EXPECT_EQ(stripLineEnd("HELLO\r\r\n"), "HELLO");
    EXPECT_EQ(stripLineEnd("A\rB\n\r\n"), "A\rB");
    EXPECT_EQ(cutAtNul(std::string_view("AB\0CD", 5)), "AB");
    EXPECT_EQ(splitFields("A\t\tB"), (Fields{"A", "", "B"}));
    EXPECT_EQ(splitFields("A\t"), (Fields{"A", ""}));
    EXPECT_EQ(splitFields(""), (Fields{""}));
    EXPECT_EQ(joinFields({"CONVERT", "1", "", "x"}), "CONVERT\t1\t\tx");
    EXPECT_TRUE(containsTabOrNewline("a\tb"));
    EXPECT_TRUE(containsTabOrNewline("a\nb"));
    EXPECT_FALSE(containsTabOrNewline("a\rb"));
}

// CANCEL and the job words need a second field, though it may be empty ("BAKE\t" is a Job). Words
// are case-sensitive. A line that is empty after stripping, or starts with NUL, is Empty and has
// no fields; a NUL later in the line cuts it there.
TEST(LineProtocol, CommandsAreClassifiedByTheirFirstField) {
    const struct {
        std::string line;
        CommandKind kind;
        Fields fields;
    } cases[] = {
        {"HELLO\textra\n", CommandKind::Hello, {"HELLO", "extra"}},
        {"QUIT\tnow", CommandKind::Quit, {"QUIT", "now"}},
        {"CANCEL\t7\r\n", CommandKind::Cancel, {"CANCEL", "7"}},
        {"CANCEL", CommandKind::Unknown, {"CANCEL"}},
        {"CONVERT\t5", CommandKind::Job, {"CONVERT", "5"}},
        {"BAKE\t", CommandKind::Job, {"BAKE", ""}},
        {"BANK", CommandKind::Unknown, {"BANK"}},
        {"hello", CommandKind::Unknown, {"hello"}},
        {"\t\n", CommandKind::Unknown, {"", ""}},
        {"\r\r\n", CommandKind::Empty, {}},
        {std::string("\0HELLO\n", 7), CommandKind::Empty, {}},
        {std::string("HELLO\0\tx", 8), CommandKind::Hello, {"HELLO"}},
    };
    for (const auto& c : cases) {
        const Command command = parseCommand(c.line);
        EXPECT_EQ(command.kind, c.kind) << joinFields(c.fields);
        EXPECT_EQ(command.fields, c.fields);
    }
}

// The fraction times 100 is truncated: 0.999 gives 99, not 100, and 1/3 gives 33. Values below 0
// clamp to 0, values above 1 clamp to 100, and NaN gives 0.
TEST(LineProtocol, ProgressIsTruncatedPercent) {
    const struct {
        float fraction;
        int percent;
    } cases[] = {{0.999f, 99}, {1.0f, 100}, {1.0f / 3.0f, 33}, {0.0f, 0}, {0.35f, 35}, {0.07f, 7},
                 {-0.5f, 0}, {1.5f, 100}, {NAN, 0}};
    for (const auto& c : cases) EXPECT_EQ(progressPercent(c.fraction), c.percent) << c.fraction;
    EXPECT_EQ(progressReply("12", 1.0f / 3.0f), "P\t12\t33");
}

// The done value always has six decimals, rounded, so 2/3 becomes 0.666667. Tab, LF and CR in
// message text become spaces, while the job id is kept as given ("4\r"). A too-long line names its
// id only when it starts with a job word and a tab; otherwise the id is "-".
TEST(LineProtocol, RepliesHaveTheirExactForms) {
    EXPECT_EQ(readyReply(), "READY\t1");
    EXPECT_EQ(doneReply("3", 40000.0, "CPU", 3), "D\t3\t40000.000000\tCPU\t3");
    EXPECT_EQ(doneReply("3", 0.0, "CoreML", 0), "D\t3\t0.000000\tCoreML\t0");
    EXPECT_EQ(doneReply("3", 2.0 / 3.0, "CPU", 12), "D\t3\t0.666667\tCPU\t12");
    EXPECT_EQ(doneReply("3", 44100.25, "CPU", 1), "D\t3\t44100.250000\tCPU\t1");
    EXPECT_EQ(cancelledReply("9"), "D\t9\tcancelled\t-\t0");
    EXPECT_EQ(okReply("9"), "D\t9\tok\t-\t0");
    EXPECT_EQ(errorReply("4\r", "bad\tthing\nhere\r"), "E\t4\r\tbad thing here ");
    EXPECT_EQ(unknownCommandReply("FOO\rBAR"), "E\t-\tunknown command: FOO BAR");
    EXPECT_EQ(commandTooLongReply("CONVERT\t12\t/very/long"), "E\t12\tcommand line too long");
    EXPECT_EQ(commandTooLongReply("HELLO\t12\t/very/long"), "E\t-\tcommand line too long");
    EXPECT_EQ(commandTooLongReply("BANK/very/long"), "E\t-\tcommand line too long");
}

// The second field becomes the job id only for P, D and E. READY and unknown kinds keep all fields
// after the first in rest. Line ends are stripped before parsing.
TEST(LineProtocol, RepliesReadBackOnTheClientSide) {
    const struct {
        std::string line;
        ReplyKind kind;
        bool hasJobId;
        std::string jobId;
        Fields rest;
    } cases[] = {
        {"READY\t1", ReplyKind::Ready, false, "", {"1"}},
        {"READY\t1\r\n", ReplyKind::Ready, false, "", {"1"}},
        {"P\t7\t35\r", ReplyKind::Progress, true, "7", {"35"}},
        {"P\t7", ReplyKind::Progress, true, "7", {}},
        {"D\t5", ReplyKind::Done, true, "5", {}},
        {"D\t5\tok\t-\t0\n", ReplyKind::Done, true, "5", {"ok", "-", "0"}},
        {"D\t5\t40000.000000\tCoreML\t3", ReplyKind::Done, true, "5", {"40000.000000", "CoreML", "3"}},
        {"E\t5", ReplyKind::Error, true, "5", {}},
        {"E\t-\tunknown command: x", ReplyKind::Error, true, "-", {"unknown command: x"}},
        {"E", ReplyKind::Error, false, "", {}},
        {"X\t1\t2", ReplyKind::Unknown, false, "", {"1", "2"}},
        {"", ReplyKind::Unknown, false, "", {}},
        {"\r\n", ReplyKind::Unknown, false, "", {}},
    };
    for (const auto& c : cases) {
        const Reply reply = parseReply(c.line);
        EXPECT_EQ(reply.kind, c.kind) << c.line;
        EXPECT_EQ(reply.hasJobId, c.hasJobId) << c.line;
        EXPECT_EQ(reply.jobId, c.jobId) << c.line;
        EXPECT_EQ(reply.rest, c.rest) << c.line;
    }
    // Round trip: the first field after the id of a built done reply reads back as the exact value
    // that went in.
    const Reply done = parseReply(doneReply("8", 48000.0, "CPU", 2));
    EXPECT_EQ(readDouble(done.rest.at(0)), 48000.0);
}

}  // namespace
}  // namespace talmera
