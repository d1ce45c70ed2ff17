// talmera-convd itself, driven over its standard streams.

#include "EngineProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace talmera::test {
namespace {

using Lines = std::vector<std::string>;

// The engine's greeting at start and its reply to every HELLO, compared as a whole line.
const std::string kReady = "READY\t1";

// A line that is not a command, sent after a case: its reply closes the
// replies of that case, so a case with no reply shows as nothing before it.
std::string marker(std::size_t i) { return "MARK" + std::to_string(i); }
// The exact line the engine answers a marker with, under the id "-"; for i = 3 it names MARK3 as
// the unknown command, and repliesUpTo stops there.
std::string markerReply(std::size_t i) { return "E\t-\tunknown command: " + marker(i); }

// Every reply before the marker's.
Lines repliesUpTo(EngineProcess& engine, const std::string& end) {
    Lines lines;
    // Reads until the marker's reply; if the output closes first, the loop ends with the lines
    // read so far.
    while (auto line = engine.readLine()) {
        // The marker's own reply is consumed but kept out of the result.
        if (*line == end) return lines;
        lines.push_back(*line);
    }
    // Hitting end of output without the marker records a failure but still returns what arrived,
    // so the caller's comparison shows the stray lines.
    ADD_FAILURE() << "no line '" << end << "' after " << ::testing::PrintToString(lines);
    return lines;
}

// Each test reads the greeting first, so later reads see only replies to its own input.
void expectGreeting(EngineProcess& engine) { EXPECT_EQ(engine.readLine(), kReady); }

// Enough jobs with one-line replies that their replies fill the output pipe:
// while the test does not read, the worker blocks in the middle of them, so
// every command sent after them is read while they are still queued.
struct Backlog {
    // BANK lines with one path each and a trailing LF, so every one fails the arity check.
    std::string commands;
    // The error line for each command, in the same order.
    Lines replies;
};

Backlog backlogFillingOutput(const EngineProcess& engine) {
    Backlog backlog;
    // With a capacity of zero the loop below would stop after one job and fill nothing.
    EXPECT_GT(engine.outputPipeCapacity(), 0u);
    std::size_t bytes = 0;
    // Adds jobs until the replies, each counted with its LF, pass twice the pipe's capacity; with
    // 65536 bytes and replies of about 25 bytes that is some five thousand jobs.
    for (int i = 0; bytes <= 2 * engine.outputPipeCapacity(); ++i) {
        const std::string id = "fill" + std::to_string(i);
        backlog.commands += "BANK\t" + id + "\tonly-one-path\n";
        backlog.replies.push_back("E\t" + id + "\tbad BANK arity");
        // The +1 counts the LF that ends each reply line.
        bytes += backlog.replies.back().size() + 1;
    }
    return backlog;
}

TEST(Convd, GreetsAtOnceAndAnswersHelloAtAnyTime) {
    EngineProcess engine;
    expectGreeting(engine);
    ASSERT_TRUE(engine.send("HELLO"));
    EXPECT_EQ(engine.readLine(), kReady);
    // HELLO is answered while the two jobs around it are queued, so the test does not fix the
    // order of the four lines.
    ASSERT_TRUE(engine.send("BAKE\t1\ta\n"
                            "HELLO\textra\tfields\n"
                            "BAKE\t2\ta"));
    ASSERT_TRUE(engine.send("HELLO"));
    Lines lines;
    for (int i = 0; i < 4; ++i) {
        auto line = engine.readLine();
        ASSERT_TRUE(line) << "after " << ::testing::PrintToString(lines);
        lines.push_back(*line);
    }
    // Sorting makes the check hold wherever the two Ready lines fall among the job replies.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"E\t1\tbad BAKE arity", "E\t2\tbad BAKE arity", kReady, kReady}));
    // QUIT with an extra field still ends the session: no more output and exit status 0.
    ASSERT_TRUE(engine.send("QUIT\tnow"));
    EXPECT_EQ(engine.readToEnd(), Lines{});
    EXPECT_EQ(engine.waitForExit(), 0);
}

TEST(Convd, AnswersLinesThatAreNotCommandsExactly) {
    // The cases show the rules: CRs inside a line come back as spaces and trailing ones are
    // dropped, the word ends at a tab or NUL, leading spaces are kept, an empty line and CANCEL
    // with an id get no reply, job words alone and progress lines are unknown commands.
    const struct {
        std::string input;
        Lines replies;
    } cases[] = {
        {"hello\n", {"E\t-\tunknown command: hello"}},
        {"FOO\rBAR\r\n", {"E\t-\tunknown command: FOO BAR"}},
        {"\t\n", {"E\t-\tunknown command: "}},
        {"\t\t\t\n", {"E\t-\tunknown command: "}},
        {"\n", {}},
        {"\r\n", {}},
        {"\r\r\n", {}},
        {"CANCEL\n", {"E\t-\tunknown command: CANCEL"}},
        {"CANCEL\t7\n", {}},
        {"CANCEL\t\n", {}},
        {"CONVERT\n", {"E\t-\tunknown command: CONVERT"}},
        {"BAKE\n", {"E\t-\tunknown command: BAKE"}},
        {"BANK\r\n", {"E\t-\tunknown command: BANK"}},
        {"convert\t1\n", {"E\t-\tunknown command: convert"}},
        {"QUITS\n", {"E\t-\tunknown command: QUITS"}},
        {" HELLO\n", {"E\t-\tunknown command:  HELLO"}},
        {"HELLO\n", {kReady}},
        {"HELLO\t\n", {kReady}},
        {std::string("HEL\0LO\n", 7), {"E\t-\tunknown command: HEL"}},
        {std::string("HELLO\0junk\tx\n", 13), {kReady}},
        {std::string("\0QUIT\n", 6), {}},
        {"P\t1\t50\n", {"E\t-\tunknown command: P"}},
    };
    EngineProcess engine;
    expectGreeting(engine);
    // Each case is followed by its own marker, so a reply of one case cannot be taken for the
    // next.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(engine.write(cases[i].input + marker(i) + "\n"));
        EXPECT_EQ(repliesUpTo(engine, markerReply(i)), cases[i].replies)
            << "input " << ::testing::PrintToString(cases[i].input);
    }
    // Closing input instead of sending QUIT also ends with no output and status 0.
    engine.closeInput();
    EXPECT_EQ(engine.readToEnd(), Lines{});
    EXPECT_EQ(engine.waitForExit(), 0);
}

// A tab-separated line of count fields, command and id included; count 5 gives the command, the
// id, f2, f3 and f4.
std::string fields(const std::string& command, const std::string& id, int count) {
    std::string line = command + "\t" + id;
    for (int i = 2; i < count; ++i) line += "\tf" + std::to_string(i);
    return line;
}

TEST(Convd, ChecksFieldCountsWhenJobsRunInArrivalOrder) {
    // Accepted counts: CONVERT 17 or 18 fields, BAKE exactly 5, BANK exactly 4; every other count
    // is a bad arity.
    const struct {
        std::string command;
        int fields;
        bool runs;  // the count is right: the job gets past its check
    } cases[] = {
        {"CONVERT", 2, false}, {"CONVERT", 16, false}, {"CONVERT", 17, true}, {"CONVERT", 18, true},
        {"CONVERT", 19, false}, {"BAKE", 4, false}, {"BAKE", 5, true}, {"BAKE", 6, false},
        {"BANK", 3, false}, {"BANK", 4, true}, {"BANK", 5, false}, {"BAKE", 2, false},
    };
    EngineProcess engine;
    expectGreeting(engine);
    std::string batch;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        batch += fields(cases[i].command, std::to_string(i + 1), cases[i].fields) + "\n";
    // Jobs and QUIT go in one write; the queued jobs still run, so readToEnd collects one reply
    // per job.
    ASSERT_TRUE(engine.write(batch + "QUIT\n"));
    const Lines replies = engine.readToEnd();
    ASSERT_EQ(replies.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string head = "E\t" + std::to_string(i + 1) + "\t";
        const std::string arity = head + "bad " + cases[i].command + " arity";
        if (cases[i].runs) {
            // rfind(head, 0) == 0 means the reply starts with head: a job past its check still
            // fails on its made-up fields, but with another error.
            EXPECT_EQ(replies[i].rfind(head, 0), 0u) << replies[i];
            EXPECT_NE(replies[i], arity);
        } else {
            EXPECT_EQ(replies[i], arity);
        }
    }
    EXPECT_EQ(engine.waitForExit(), 0);
}

TEST(Convd, CancelOfQueuedJobsDropsThemWithoutAnyLine) {
    EngineProcess engine;
    expectGreeting(engine);
    const Backlog backlog = backlogFillingOutput(engine);
    // BAKE and CONVERT with id gone queue behind the backlog and are then cancelled; cancelling an
    // id never queued gives no line either.
    ASSERT_TRUE(engine.write(backlog.commands +
                             "BAKE\tgone\ta\tb\tc\n"
                             "BANK\tkept\ta\tb\n"
                             "CONVERT\tgone\ta\n"
                             "CANCEL\tgone\n"
                             "CANCEL\tnever-queued\n"
                             "HELLO\n"));
    Lines expected = backlog.replies;
    expected.push_back("E\tkept\tindex banks are not available in this build");
    Lines replies;
    // One line more than the job replies, for the Ready line.
    while (replies.size() < expected.size() + 1) {
        auto line = engine.readLine();
        ASSERT_TRUE(line) << "after " << replies.size() << " lines";
        replies.push_back(*line);
    }
    // The Ready line may fall anywhere between the job replies.
    const auto ready = std::find(replies.begin(), replies.end(), kReady);
    ASSERT_NE(ready, replies.end());
    replies.erase(ready);
    // Only the kept job's reply text is interim; its id and order are not.
    ASSERT_EQ(replies.size(), expected.size());
    // The kept job's id and place are checked, then its text is swapped for the expected one so
    // the whole list compares.
    EXPECT_EQ(replies.back().rfind("E\tkept\t", 0), 0u);
    replies.back() = expected.back();
    EXPECT_EQ(replies, expected);
    // A HELLO after the queue drains shows the reader still answers.
    ASSERT_TRUE(engine.send("HELLO"));
    EXPECT_EQ(engine.readLine(), kReady);
    engine.closeInput();
    EXPECT_EQ(engine.readToEnd(), Lines{});
    EXPECT_EQ(engine.waitForExit(), 0);
}

TEST(Convd, QuitRunsTheQueuedJobsReadsNothingMoreAndExitsZero) {
    EngineProcess engine;
    expectGreeting(engine);
    const Backlog backlog = backlogFillingOutput(engine);
    // Lines after QUIT are never read: no Ready line and no unknown-command reply, only the
    // backlog's replies.
    ASSERT_TRUE(engine.write(backlog.commands + "QUIT\nHELLO\nnot a command\n"));
    EXPECT_EQ(engine.readToEnd(), backlog.replies);
    EXPECT_EQ(engine.waitForExit(), 0);
}

TEST(Convd, EndOfInputRunsTheQueuedJobsAndExitsZero) {
    EngineProcess engine;
    expectGreeting(engine);
    const Backlog backlog = backlogFillingOutput(engine);
    // The last line has no LF: it counts like any other.
    ASSERT_TRUE(engine.write(backlog.commands + "BAKE\tlast\tx"));
    engine.closeInput();
    Lines expected = backlog.replies;
    // The unterminated BAKE has three fields, so it fails arity after the backlog.
    expected.push_back("E\tlast\tbad BAKE arity");
    EXPECT_EQ(engine.readToEnd(), expected);
    EXPECT_EQ(engine.waitForExit(), 0);
}

TEST(Convd, AnswersAnOverlongLineOnceAndNeverRunsItsPieces) {
    // A line of exactly this many bytes, LF not counted, is accepted; one byte more is too long.
    const std::size_t limit = 8191;
    // Pads or cuts text to exactly size bytes.
    const auto padTo = [](std::string text, std::size_t size, char fill) {
        text.resize(size, fill);
        return text;
    };
    // A too-long line gets one reply, with its id when the id field ends within the kept part and
    // "-" otherwise; its tail, even a HELLO or BANK, is never run, while the next line is;
    // trailing CRs do not count.
    const struct {
        std::string name;
        std::string line;  // without its LF
        Lines replies;
    } cases[] = {
        {"job whose tail would be HELLO", padTo("BAKE\t9\t", limit, 'x') + "HELLO", {"E\t9\tcommand line too long"}},
        {"conversion with long paths", padTo("CONVERT\t12\t/in.wav\t/", 20000, 'p') + "\tBANK\t3\ta\tb",
         {"E\t12\tcommand line too long"}},
        {"job word without an id", padTo("BANK", 9000, 'y'), {"E\t-\tcommand line too long"}},
        {"not a job", padTo("HELLO\t", 9000, 'z') + "\nHELLO", {"E\t-\tcommand line too long", kReady}},
        {"one byte too long", padTo("BAKE\t10\t", limit + 1, 'q'), {"E\t10\tcommand line too long"}},
        {"just fits", padTo("BAKE\t11\t", limit, 'w'), {"E\t11\tbad BAKE arity"}},
        {"just fits with CRs", padTo("BAKE\t13\t", limit, 'v') + "\r\r", {"E\t13\tbad BAKE arity"}},
    };
    EngineProcess engine;
    expectGreeting(engine);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A job as the marker: its reply follows both the reader's replies to
        // the lines before it and the replies of the jobs queued before it.
        const std::string mark = "BANK\t" + marker(i);
        // The marker BANK has two fields, so it fails arity after the case's replies.
        ASSERT_TRUE(engine.write(cases[i].line + "\n" + mark + "\n"));
        EXPECT_EQ(repliesUpTo(engine, "E\t" + marker(i) + "\tbad BANK arity"), cases[i].replies) << cases[i].name;
    }
    ASSERT_TRUE(engine.send("QUIT"));
    EXPECT_EQ(engine.readToEnd(), Lines{});
    EXPECT_EQ(engine.waitForExit(), 0);
}

TEST(Convd, ClosedOutputNeitherStopsTheQueueNorTheExit) {
    EngineProcess engine;
    expectGreeting(engine);
    // With the engine's output closed, its replies cannot be read; 200 rounds of a job, HELLO and
    // an unknown line must still let QUIT end it with status 0.
    engine.closeOutput();
    std::string batch;
    for (int i = 0; i < 200; ++i) batch += "BAKE\t" + std::to_string(i) + "\ta\nHELLO\nnonsense\n";
    ASSERT_TRUE(engine.write(batch + "QUIT\n"));
    EXPECT_EQ(engine.waitForExit(), 0);
}

TEST(Convd, ClosedOutputThenEndOfInputExitsZero) {
    EngineProcess engine;
    expectGreeting(engine);
    ASSERT_TRUE(engine.write("CONVERT\t1\ta\nBANK\t2\ta\n"));
    // Output closes while jobs may still be queued, then more input arrives, then end of input.
    engine.closeOutput();
    ASSERT_TRUE(engine.write("HELLO\nCONVERT\t3\ta\n"));
    engine.closeInput();
    EXPECT_EQ(engine.waitForExit(), 0);
}

}  // namespace
}  // namespace talmera::test
