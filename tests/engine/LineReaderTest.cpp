/*
 * Tests LineReader by feeding it input through its read callback in chunks of several sizes, so
 * lines split across reads must come out the same. Lines end at LF, a last line without LF still
 * counts, and text past kMaxCommandLine is dropped with the line marked too long.
 */
#include "LineReader.h"

#include "Commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace talmera {
namespace {

struct Expected {
    std::string text;
    bool tooLong;
    bool operator==(const Expected&) const = default;
};

// Every line the reader gives for `input`, read `chunk` bytes at a time.
std::vector<Expected> readAll(const std::string& input, std::size_t chunk) {
    std::size_t at = 0;
    // Returns at most chunk bytes per call and 0 once input is used up, which ends the reader.
    LineReader reader([&](char* buffer, std::size_t size) -> long {
        const std::size_t n = std::min({size, chunk, input.size() - at});
        std::memcpy(buffer, input.data() + at, n);
        at += n;
        return static_cast<long>(n);
    });
    std::vector<Expected> lines;
    while (auto line = reader.next()) lines.push_back({line->text, line->tooLong});
    return lines;
}

TEST(LineReader, KeepsWholeLinesUpToTheLimitAndMarksLongerOnes) {
    // max is exactly kMaxCommandLine bytes and fits; over is one byte more.
    const std::string max(kMaxCommandLine, 'a');
    const std::string over(kMaxCommandLine + 1, 'b');
    // CRs just past the limit before the LF leave a line whole, but any other byte there marks it
    // too long.
    const struct {
        std::string name;
        std::string input;
        std::vector<Expected> lines;
    } cases[] = {
        {"plain lines", "HELLO\nQUIT\n", {{"HELLO", false}, {"QUIT", false}}},
        {"last line without LF", "HELLO\nQUIT", {{"HELLO", false}, {"QUIT", false}}},
        {"empty lines stay lines", "\n\r\n", {{"", false}, {"\r", false}}},
        {"nothing", "", {}},
        {"exactly the limit", max + "\nHELLO\n", {{max, false}, {"HELLO", false}}},
        {"the limit and CRs", max + "\r\r\nHELLO\n", {{max, false}, {"HELLO", false}}},
        {"one byte over", over + "\nHELLO\n", {{over.substr(0, kMaxCommandLine), true}, {"HELLO", false}}},
        {"over by CR then text", max + "\rX\r\nHELLO\n", {{max, true}, {"HELLO", false}}},
        {"far over without LF at the end", "BAKE\t1\t" + std::string(30000, 'x'),
         {{"BAKE\t1\t" + std::string(kMaxCommandLine - 7, 'x'), true}}},
        {"long line between short ones", "A\n" + std::string(20000, 'c') + "\nB\n",
         {{"A", false}, {std::string(kMaxCommandLine, 'c'), true}, {"B", false}}},
    };
    for (const auto& c : cases) {
        // Chunks of 1 and 7 bytes split lines and the limit across reads; 1 MiB reads take all
        // input at once.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            EXPECT_EQ(readAll(c.input, chunk), c.lines) << c.name << ", reads of " << chunk;
        }
    }
}

TEST(LineReader, AReadErrorEndsTheInputAfterWhatWasRead) {
    int calls = 0;
    LineReader reader([&](char* buffer, std::size_t) -> long {
        // The first read gives 8 bytes and later ones -1: the partial "QU" still comes as a line,
        // then next stays empty.
        if (calls++ > 0) return -1;
        std::memcpy(buffer, "HELLO\nQU", 8);
        return 8;
    });
    EXPECT_EQ(reader.next()->text, "HELLO");
    EXPECT_EQ(reader.next()->text, "QU");
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace talmera
