/*
 * Checks the faiss reader that turns an IVF,Flat index into an IndexBank, along with its errors.
 * Real indexes made by a script are read, written out with writeBank and compared with the bank
 * file each fixture expects. Damaged files come from patching one field of small_l2.index at a
 * known byte offset, from cutting files at each length, or from editing the size table of
 * sparse_lists. Every damaged file must fail with an exact message, so the order in which the
 * reader checks its fields is part of what is tested.
 */
#include "pth/FaissIndex.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ExpectedFiles.h"
#include "CutFile.h"
#include "Fixtures.h"
#include "LittleEndianBytes.h"
#include "ThrownText.h"
#include "pth/IndexBankWriter.h"

namespace talmera::pth {
namespace {

using test::fixtureFile;
using test::thrownText;

// Fixture indexes are named here without their .index suffix.
std::string faissFile(const std::string& name) { return fixtureFile("make_faiss.py", name + ".index").string(); }

// Converts a real faiss file the way the engine does and compares the bank
// file with the rows the fixture expects.
TEST(FaissIndex, RealIndexesGiveTheExpectedBanks) {
    struct Case {
        const char* name;
        std::uint32_t dim;
        std::int64_t ntotal;
    };
    // Each case gives the dimension and vector count the reader must report; data must then hold
    // count times dim floats.
    const Case cases[] = {
        {"small_l2", 4, 10},       {"rvc_l2", 768, 600},          {"inner_product", 16, 300},
        {"metric_arg", 8, 200},    {"direct_map", 8, 120},        {"reordered_ids", 8, 150},
        {"sparse_lists", 8, 6},    {"thin_edge", 2, 131073},      {"thin_large", 2, 300007},
    };
    test::ScratchDir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexBank bank = readFaissIndex(faissFile(c.name));
        EXPECT_EQ(bank.dim, static_cast<int>(c.dim));
        EXPECT_EQ(bank.count, c.ntotal);
        ASSERT_EQ(bank.data.size(), static_cast<std::size_t>(c.ntotal) * c.dim);

        const std::string out = (scratch / (std::string(c.name) + ".tlib")).string();
        // The bank passes through writeBank with the standard cap, so the byte comparison covers
        // reading and the writer's row selection together.
        writeBank(out, bank, kMaxBankVectors);
        const auto expected = test::readBytes(fixtureFile("make_faiss.py", std::string(c.name) + ".expected.f32"));
        EXPECT_TRUE(test::readBytes(out) == test::expectedBankFile(c.dim, expected));
    }
}

TEST(FaissIndex, RefusedRealIndexes) {
    const std::pair<const char*, std::string> cases[] = {
        {"duplicate_ids", "faiss index ids are not dense add-order (id 2)"},
        {"sparse_ids", "faiss index ids are not dense add-order (id 7)"},
        {"hash_direct_map", "faiss hashtable direct map not supported"},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(thrownText([&] { readFaissIndex(faissFile(name)); }), text) << name;
}

TEST(FaissIndex, EmptyIndexReadsAsEmptyBank) {
    const IndexBank bank = readFaissIndex(faissFile("empty"));
    EXPECT_EQ(bank.dim, 8);
    EXPECT_EQ(bank.count, 0);
    EXPECT_TRUE(bank.data.empty());
}

TEST(FaissIndex, MissingFileCannotOpen) {
    test::ScratchDir scratch;
    const std::string path = (scratch / "none.index").string();
    EXPECT_EQ(thrownText([&] { readFaissIndex(path); }), "cannot open: " + path);
}

// Layout of small_l2.index (d 4, ntotal 10, L2, nlist 2, list sizes 6 and 4).
constexpr std::size_t kNtotal = 8, kNlist = 37, kQuantizer = 53, kQuantizerD = 57, kCentroids = 90,
                      kDirectMap = 130, kDirectMapSize = 131, kStorage = 139, kListCount = 143, kCodeSize = 151,
                      kFormat = 159, kSizeCount = 163, kFirstSize = 171, kFirstId = 283;

// Copies the text without its terminating null, overwriting a four-character code in place.
void putText(std::vector<unsigned char>& bytes, std::size_t at, const char* text) {
    std::memcpy(bytes.data() + at, text, std::strlen(text));
}

TEST(FaissIndex, PatchedFieldsFailWithExactTexts) {
    struct Case {
        std::size_t at;
        std::uint64_t value;  // written little-endian over width bytes, unless text is set
        std::size_t width;
        const char* text;
        std::string message;
    };
    const std::string range = "faiss index header out of range";
    // Each case expects the message of the first check that fails. For example, ntotal 9 makes id
    // 9 break dense order, and a first list size of 5 instead of 6 leaves 9 of the 10 vectors; an
    // all-ones id prints as -1.
    const Case cases[] = {
        {0, 0, 0, "IwFx", "not an IVF,Flat faiss index (type 'IwFx'); Talmera reads the standard RVC index format"},
        {4, 0, 4, nullptr, range},
        {4, 65537, 4, nullptr, range},
        {kNtotal, ~0ULL, 8, nullptr, range},
        {kNtotal, 11, 8, nullptr, "faiss index holds 10 of 11 vectors"},
        {kNtotal, 1ULL << 40, 8, nullptr, "faiss index holds 10 of 1099511627776 vectors"},
        {kNtotal, 9, 8, nullptr, "faiss index ids are not dense add-order (id 9)"},
        {kNlist, 0, 8, nullptr, "faiss index nlist out of range"},
        {kNlist, 16777217, 8, nullptr, "faiss index nlist out of range"},
        {kNlist, 3, 8, nullptr, "faiss inverted-list count mismatch"},
        {kQuantizer, 0, 0, "IxF3", "unsupported faiss coarse quantizer 'IxF3'"},
        {kQuantizerD, 0, 4, nullptr, range},
        {kCentroids, 1ULL << 62, 8, nullptr, "faiss index truncated"},
        {kDirectMap, 2, 1, nullptr, "faiss hashtable direct map not supported"},
        {kDirectMapSize, 1ULL << 61, 8, nullptr, "faiss index truncated"},
        {kStorage, 0, 0, "ilaX", "unsupported faiss inverted-list storage 'ilaX'"},
        {kListCount, 3, 8, nullptr, "faiss inverted-list count mismatch"},
        {kCodeSize, 12, 8, nullptr, "faiss code size is not raw float vectors (not IVF,Flat?)"},
        {kFormat, 0, 0, "fulX", "unsupported faiss list format 'fulX'"},
        {kSizeCount, 3, 8, nullptr, "faiss list-size table mismatch"},
        {kSizeCount, 1ULL << 62, 8, nullptr, "faiss list-size table mismatch"},
        {kFirstSize, 7, 8, nullptr, "faiss index truncated"},
        {kFirstSize, 5, 8, nullptr, "faiss index holds 9 of 10 vectors"},
        {kFirstSize, 1ULL << 63, 8, nullptr, "faiss index truncated"},
        {kFirstId, ~0ULL, 8, nullptr, "faiss index ids are not dense add-order (id -1)"},
        {kFirstId, 10, 8, nullptr, "faiss index ids are not dense add-order (id 10)"},
        {kFirstId, 1, 8, nullptr, "faiss index ids are not dense add-order (id 1)"},
    };
    const auto original = test::readBytes(faissFile("small_l2"));
    test::ScratchDir scratch;
    const std::string path = (scratch / "patched.index").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.at << ": " << c.message);
        // Each case starts from a fresh copy, so no patch carries over into the next case.
        auto bytes = original;
        if (c.text) putText(bytes, c.at, c.text);
        else test::putLittle(bytes, c.at, c.value, c.width);
        test::writeBytes(path, bytes);
        EXPECT_EQ(thrownText([&] { readFaissIndex(path); }), c.message);
    }
}

TEST(FaissIndex, AnyDirectMapTypeButTheHashTableIsSkipped) {
    auto bytes = test::readBytes(faissFile("small_l2"));
    // Direct map type 1 in its one-byte field is read past, while type 2 is refused in the table
    // above.
    test::putLittle(bytes, kDirectMap, 1, 1);
    test::ScratchDir scratch;
    const std::string path = (scratch / "array.index").string();
    test::writeBytes(path, bytes);
    EXPECT_EQ(readFaissIndex(path).count, 10);
}

TEST(FaissIndex, DamagedSparseSizeTable) {
    const auto original = test::readBytes(faissFile("sparse_lists"));
    const std::string marker = "sprs";
    // The size table follows the sprs marker: its eight-byte count starts 4 bytes after the
    // marker, and its first entry 8 bytes after that.
    const auto at = std::search(original.begin(), original.end(), marker.begin(), marker.end()) - original.begin();
    const std::size_t count = static_cast<std::size_t>(at) + 4, firstList = count + 8;
    struct Case {
        std::size_t at;
        std::uint64_t value;
    };
    const Case cases[] = {{count, 3}, {count, 2 * 64 + 2}, {firstList, 64}, {firstList, ~0ULL}};
    test::ScratchDir scratch;
    const std::string path = (scratch / "sparse.index").string();
    for (const Case& c : cases) {
        auto bytes = original;
        test::putLittle(bytes, c.at, c.value, 8);
        test::writeBytes(path, bytes);
        EXPECT_EQ(thrownText([&] { readFaissIndex(path); }), "faiss list-size table mismatch") << c.at << " " << c.value;
    }
}

TEST(FaissIndex, EveryTruncationFails) {
    test::ScratchDir scratch;
    const std::string path = (scratch / "cut.index").string();
    // Whole files, and the headers and direct map of larger ones.
    const std::pair<const char*, std::size_t> files[] = {
        {"small_l2", SIZE_MAX}, {"sparse_lists", SIZE_MAX}, {"metric_arg", 400}, {"direct_map", 1400}};
    for (const auto& [name, limit] : files) {
        const auto whole = test::readBytes(faissFile(name));
        // Every length short of the whole file must fail as truncated. For the two larger files
        // only cuts inside the first 400 or 1400 bytes are tried, and SIZE_MAX means no limit.
        for (std::size_t length = 0; length < std::min(limit, whole.size()); ++length) {
            test::writeCut(path, whole, length);
            ASSERT_EQ(thrownText([&] { readFaissIndex(path); }), "faiss index truncated") << name << " " << length;
        }
    }
}

}  // namespace
}  // namespace talmera::pth
