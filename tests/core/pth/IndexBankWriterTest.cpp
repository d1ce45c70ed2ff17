/*
 * Checks writeBank, which saves an IndexBank as a bank file and keeps at most a given number of
 * rows. Rows are numbered so that a written file shows which were kept, and output is compared
 * byte for byte with expectedBankFile or read back through readBank. The tests cover row
 * selection, refusal of banks the reader would not load, replacing an existing file through a
 * temporary file and a rename, and six threads writing one path at once.
 */
#include "pth/IndexBankWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "ExpectedFiles.h"
#include "Fixtures.h"
#include "ThrownText.h"
#include "pth/IndexBankFile.h"

namespace talmera::pth {
namespace {

using test::thrownText;

// Row r holds dim copies of r, so a written file shows which rows it kept.
IndexBank numberedRows(std::int64_t count, int dim) {
    // Builds count rows of dim floats with row r filled with r, so 3 rows of 2 hold 0,0,1,1,2,2.
    IndexBank bank;
    bank.dim = dim;
    bank.count = count;
    for (std::int64_t r = 0; r < count; ++r) bank.data.insert(bank.data.end(), static_cast<std::size_t>(dim), static_cast<float>(r));
    return bank;
}

// Expands each row number into dim copies and returns their host-order float bytes, the row part
// of an expected file.
std::vector<unsigned char> rowsBytes(const std::vector<float>& rows, int dim) {
    std::vector<float> values;
    for (const float r : rows) values.insert(values.end(), static_cast<std::size_t>(dim), r);
    std::vector<unsigned char> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(IndexBankWriter, RowSelection) {
    struct Case {
        std::int64_t count;
        std::uint64_t maxVectors;
        std::vector<float> rows;
    };
    // A cap below the row count spreads its picks from the first row to the last, so 10 rows at
    // most 3 keep rows 0, 4 and 9. A cap of 0 or 1, or a cap not below the count, keeps every row.
    const Case cases[] = {
        {10, 3, {0, 4, 9}},
        {5, 5, {0, 1, 2, 3, 4}},
        {5, 9, {0, 1, 2, 3, 4}},
        {5, 1, {0, 1, 2, 3, 4}},
        {5, 0, {0, 1, 2, 3, 4}},
        {6, 5, {0, 1, 2, 3, 5}},  // one more than the cap: exactly one row skipped
        {7, 2, {0, 6}},
    };
    test::ScratchDir scratch;
    const std::string path = (scratch / "bank.tlib").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " rows, at most " << c.maxVectors);
        writeBank(path, numberedRows(c.count, 3), c.maxVectors);
        EXPECT_TRUE(test::readBytes(path) == test::expectedBankFile(3, rowsBytes(c.rows, 3)));
    }
}

// A bank the reader would refuse is not written; nothing is left behind.
TEST(IndexBankWriter, RefusesBanksTheReaderWouldNotLoad) {
    test::ScratchDir scratch;
    const std::string path = (scratch / "bank.tlib").string();
    IndexBank shapeless = numberedRows(3, 2);
    // Dropping one float leaves data one short of count times dim.
    shapeless.data.pop_back();
    // A default-constructed bank is refused with the shape message, not the no-vectors one.
    const std::pair<IndexBank, std::string> cases[] = {
        {numberedRows(0, 8), "index holds no vectors: " + path},
        {numberedRows(2, 4097), "index vectors are wider than 4096 values (dim 4097): " + path},
        {shapeless, "index bank data does not match its shape: " + path},
        {IndexBank{}, "index bank data does not match its shape: " + path},
    };
    for (const auto& [bank, text] : cases) EXPECT_EQ(thrownText([&] { writeBank(path, bank, kMaxBankVectors); }), text);
    // A cap above the reader's limit of 1048576 rows still does not let 1048577 rows through.
    EXPECT_EQ(thrownText([&] { writeBank(path, numberedRows(1048577, 1), 2000000); }),
              "index bank would hold more than 1048576 vectors: " + path);
    // None of the refusals may leave a file or a temporary file behind.
    EXPECT_TRUE(test::folderEntries(scratch.path()).empty());
    // The largest accepted count and the largest accepted dimension both write.
    writeBank(path, numberedRows(4096, 1), kMaxBankVectors);
    writeBank(path, numberedRows(1, 4096), kMaxBankVectors);
}

// What the writer writes, the pipeline's reader loads back as it was, at the
// reader's limits too.
TEST(IndexBankWriter, TheReaderLoadsWhatTheWriterWrites) {
    test::ScratchDir scratch;
    const std::string path = (scratch / "bank.tlib").string();
    IndexBank wide = numberedRows(2, 4096);
    // Marks the last value of row 0, so the read must keep row boundaries at full width.
    wide.data[4095] = -1.25f;
    for (const IndexBank& bank : {numberedRows(1, 1), numberedRows(7, 5), wide}) {
        writeBank(path, bank, kMaxBankVectors);
        const IndexBank read = readBank(path);
        EXPECT_EQ(read.dim, bank.dim);
        EXPECT_EQ(read.count, bank.count);
        EXPECT_EQ(read.data, bank.data);
    }
    // With a cap of 3, the reader sees rows 0, 4 and 9 of 10, two floats each.
    writeBank(path, numberedRows(10, 2), 3);
    EXPECT_EQ(readBank(path).data, (std::vector<float>{0, 0, 4, 4, 9, 9}));
}

TEST(IndexBankWriter, UnwritableFolder) {
    test::ScratchDir scratch;
    const std::string path = (scratch / "missing" / "bank.tlib").string();
    EXPECT_EQ(thrownText([&] { writeBank(path, numberedRows(2, 2), kMaxBankVectors); }), "cannot write: " + path);
}

// A folder in the way of the final name makes the rename fail: the
// temporary file must go, the folder stays.
TEST(IndexBankWriter, FailedRenameRemovesTheTemporaryFile) {
    test::ScratchDir scratch;
    const auto path = scratch / "bank.tlib";
    // A non-empty folder under the final name makes the rename fail.
    std::filesystem::create_directories(path / "inside");
    EXPECT_EQ(thrownText([&] { writeBank(path.string(), numberedRows(2, 2), kMaxBankVectors); }),
              "cannot write: " + path.string());
    EXPECT_EQ(test::folderEntries(scratch.path()), std::vector<std::string>{"bank.tlib"});
}

TEST(IndexBankWriter, ReplacesAnExistingFile) {
    test::ScratchDir scratch;
    const std::string path = (scratch / "bank.tlib").string();
    writeBank(path, numberedRows(9, 2), kMaxBankVectors);
    writeBank(path, numberedRows(2, 2), kMaxBankVectors);
    EXPECT_TRUE(test::readBytes(path) == test::expectedBankFile(2, rowsBytes({0, 1}, 2)));
}

// Writers of one name never share a temporary file: the survivor is one
// writer's whole file and no temporary file remains.
TEST(IndexBankWriterThreads, ConcurrentWritersLeaveOneWholeFile) {
    test::ScratchDir scratch;
    const std::string path = (scratch / "bank.tlib").string();
    std::vector<std::thread> writers;
    // Six threads write five times each, and each thread uses its own row count of 2000 + w, so
    // every possible result differs from the others.
    for (int w = 0; w < 6; ++w)
        writers.emplace_back([&, w] {
            for (int round = 0; round < 5; ++round) writeBank(path, numberedRows(2000 + w, 16), kMaxBankVectors);
        });
    for (auto& writer : writers) writer.join();

    EXPECT_EQ(test::folderEntries(scratch.path()), std::vector<std::string>{"bank.tlib"});
    const auto bytes = test::readBytes(path);
    bool matchesOne = false;
    for (int w = 0; w < 6; ++w) {
        std::vector<float> rows;
        for (int r = 0; r < 2000 + w; ++r) rows.push_back(static_cast<float>(r));
        // The file must equal one whole writer's output, not a mix of several.
        matchesOne = matchesOne || bytes == test::expectedBankFile(16, rowsBytes(rows, 16));
    }
    EXPECT_TRUE(matchesOne);
}

}  // namespace
}  // namespace talmera::pth
