/*
 * Checks readBank, the loader of bank files. A valid file loads its dimension, count and rows, and
 * may carry extra bytes after the rows. Every broken header rule and every short file fails with
 * one shared message naming the path, while a file that cannot be opened has its own text.
 */
#include "pth/IndexBankFile.h"

#include "BankFiles.h"
#include "Fixtures.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

namespace talmera::pth {
namespace {

// Returns the text readBank throws for the path.
std::string errorOf(const std::string& path) {
    return test::thrownText([&] { readBank(path); });
}

TEST(IndexBankFile, ReadsRowsAndIgnoresTrailingBytes) {
    test::ScratchDir dir;
    const std::vector<float> rows{1, 2, 3, 4, 5, 6};
    // Three trailing bytes must neither join a row nor make the file invalid.
    auto bytes = test::bankBytes(3, 2, rows);
    bytes.insert(bytes.end(), {9, 9, 9});
    test::writeBytes(dir / "voice.bank", bytes);
    const IndexBank bank = readBank((dir / "voice.bank").string());
    EXPECT_EQ(bank.dim, 3);
    EXPECT_EQ(bank.count, 2);
    EXPECT_EQ(bank.data, rows);
}

TEST(IndexBankFile, RejectsEveryBrokenRule) {
    test::ScratchDir dir;
    const std::vector<float> two(8, 0.5f);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    // Truncates a copy to the given number of bytes.
    auto cut = [](std::vector<unsigned char> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // Rows start after a 20-byte header, so two rows of four floats need 32 more bytes and a cut
    // at 20 + 31 is one byte short. dim must lie in 1 to 4096 and the count in 1 to 1048576.
    const Case cases[] = {
        {"empty", {}},
        {"short header", cut(test::bankBytes(4, 2, two), 19)},
        {"wrong magic", test::bankBytes(4, 2, two, "TLIX")},
        {"version 2", test::bankBytes(4, 2, two, "TLIB", 2)},
        {"dim 0", test::bankBytes(0, 2, two)},
        {"dim 4097", test::bankBytes(4097, 2, two)},
        {"no vectors", test::bankBytes(4, 0, {})},
        {"too many vectors", test::bankBytes(4, 1048577, two)},
        {"truncated rows", cut(test::bankBytes(4, 2, two), 20 + 31)},
        // A header that promises 16 GiB of vectors must fail before allocating them.
        {"header promises more than the file", test::bankBytes(4096, 1048576, two)},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / (std::string(c.name) + ".bank")).string();
        test::writeBytes(path, c.bytes);
        EXPECT_EQ(errorOf(path), "invalid index bank file: " + path) << c.name;
    }
    // Failing to open is told apart from a file that opened but was invalid.
    const std::string absent = (dir / "absent.bank").string();
    EXPECT_EQ(errorOf(absent), "could not open index bank: " + absent);
}

TEST(IndexBankFile, LargestAcceptedHeaderValuesLoad) {
    test::ScratchDir dir;
    // One row at the widest accepted dimension must load in full.
    const std::vector<float> row(4096, 0.25f);
    test::writeBank(dir / "wide.bank", 4096, row);
    const IndexBank bank = readBank((dir / "wide.bank").string());
    EXPECT_EQ(bank.dim, 4096);
    EXPECT_EQ(bank.count, 1);
    EXPECT_EQ(bank.data, row);
}

}  // namespace
}  // namespace talmera::pth
