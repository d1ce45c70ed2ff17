/*
 * Tests ZipFile, which reads the stored entries of a checkpoint's zip archive. It reads either
 * from bytes held in memory or, through byRanges, from the file range by range. Archives are built
 * with StoredZip, and damage is made by overwriting fields at the offsets that build() records.
 * Each case then checks both openings against the same entries and the same exact error texts.
 * Names come back in byte order, and an entry's data is found through its central header and then
 * its local header.
 */
#include "pth/ZipFile.h"

#include "Fixtures.h"
#include "LittleEndianBytes.h"
#include "StoredZip.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talmera::pth {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::putLittle;
using test::StoredZip;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The two ways of opening an archive: read whole into memory, and read range
// by range from its file. Both must see the same entries and the same faults.
struct Opening {
    const char* name;
    // Turns archive bytes into an open ZipFile, and the by-ranges form writes them to a file
    // first.
    std::function<ZipFile(const Bytes&)> open;
};

// The by-ranges lambda keeps a reference to dir and writes archive.pth in it, so dir must outlive
// the returned list, and every call overwrites that same file.
std::vector<Opening> openings(const test::ScratchDir& dir) {
    return {
        {"in memory", [](const Bytes& b) { return ZipFile(b); }},
        {"by ranges",
         [&dir](const Bytes& b) {
             const std::string path = (dir / "archive.pth").string();
             test::writeBytes(path, b);
             return ZipFile::byRanges(path);
         }},
    };
}

TEST(ZipFile, ListsAndReadsStoredEntriesInNameOrder) {
    test::ScratchDir dir;
    for (const Opening& opening : openings(dir)) {
        SCOPED_TRACE(opening.name);
        StoredZip a;
        a.add("m/data/1", "second").add("m/data.pkl", "pickle").add("m/data/0", "first", 7, 3);
        const ZipFile zip = opening.open(a.build());
        // Names come back sorted by bytes, not in the order they were added.
        EXPECT_EQ(zip.names(), (std::vector<std::string>{"m/data.pkl", "m/data/0", "m/data/1"}));
        EXPECT_EQ(text(zip.read("m/data/0")), "first");  // data after the local extra, not the central one
        EXPECT_EQ(text(zip.read("m/data/1")), "second");
        EXPECT_EQ(zip.entrySize("m/data.pkl"), 6u);
        EXPECT_EQ(test::thrownText([&] { zip.read("m/data/2"); }), "no such zip entry: m/data/2");
        EXPECT_EQ(test::thrownText([&] { zip.entrySize("x"); }), "no such zip entry: x");
    }
}

TEST(ZipFile, ByRangesReadsADirectoryLongerThanItsFirstRead) {
    // Six names of 60000 bytes: a directory of 360 kB, before the tail that
    // opening reads at once, with data far from it at the front.
    StoredZip a;
    for (char c = 'a'; c < 'g'; ++c) a.add(std::string(60000, c), std::string(1, c) + "-data");
    a.add("f/data.pkl", "pickle", 5);
    test::ScratchDir dir;
    const std::string path = (dir / "long.pth").string();
    test::writeBytes(path, a.build());
    const ZipFile whole(path);
    const ZipFile ranged = ZipFile::byRanges(path);
    EXPECT_EQ(ranged.names(), whole.names());
    // Each name is cut to 8 bytes in failure output, so a mismatch does not print 60000
    // characters.
    for (const std::string& name : whole.names()) EXPECT_EQ(ranged.read(name), whole.read(name)) << name.substr(0, 8);
}

TEST(ZipFile, ByRangesFailsWhenTheFileShrinksAfterOpening) {
    StoredZip a;
    // A pickle longer than what opening reads at once, so that reading it
    // goes to the file again.
    a.add("f/data.pkl", std::string(300000, 'p')).add("f/data/0", "tensor");
    test::ScratchDir dir;
    const std::string path = (dir / "cut.pth").string();
    test::writeBytes(path, a.build());
    const ZipFile zip = ZipFile::byRanges(path);
    // Cutting the file to 100 bytes after opening leaves the pickle's range beyond the end. The
    // next read from the file therefore fails and names the path.
    std::filesystem::resize_file(path, 100);
    EXPECT_EQ(test::thrownText([&] { zip.read("f/data.pkl"); }), "cannot read: " + path);
}

TEST(ZipFile, ReadIntoCopiesOnlyWholeRangesInsideTheEntry) {
    StoredZip a;
    a.add("e", "0123456789");
    const ZipFile zip(a.build());
    char out[11] = "..........";
    // Six plus four is exactly the entry length of 10, so this read is allowed.
    zip.readInto("e", 6, out, 4);
    EXPECT_EQ(std::string(out, 4), "6789");
    zip.readInto("e", 10, out, 0);

    std::string dst = "xxxxx";
    EXPECT_EQ(test::thrownText([&] { zip.readInto("e", 6, dst.data(), 5); }), "read past end of entry: e");
    // An offset near 2^64 is refused, and so is a length that would wrap the sum around to 0;
    // neither passes the bound check.
    EXPECT_EQ(test::thrownText([&] { zip.readInto("e", ~std::uint64_t{0}, dst.data(), 2); }), "read past end of entry: e");
    EXPECT_EQ(test::thrownText([&] { zip.readInto("e", 2, dst.data(), ~std::uint64_t{0} - 1); }), "read past end of entry: e");
    // None of the refused reads wrote any byte into the destination.
    EXPECT_EQ(dst, "xxxxx");
    EXPECT_EQ(test::thrownText([&] { zip.readInto("f", 0, dst.data(), 1); }), "no such zip entry: f");
}

TEST(ZipFile, FindBySuffixTakesTheFirstNameInByteOrder) {
    StoredZip a;
    a.add("b/data.pkl", "").add("a/data.pkl", "").add("data.pkl", "");
    const ZipFile zip(a.build());
    // In byte order the names are a/data.pkl, b/data.pkl, data.pkl, and the first name ending with
    // the suffix wins. So the bare data.pkl loses to a/data.pkl, and an empty suffix matches the
    // first name.
    EXPECT_EQ(zip.findBySuffix("/data.pkl"), "a/data.pkl");
    EXPECT_EQ(zip.findBySuffix("data.pkl"), "a/data.pkl");
    EXPECT_EQ(zip.findBySuffix(""), "a/data.pkl");
    EXPECT_EQ(zip.findBySuffix("/x/a/data.pkl"), "");
}

TEST(ZipFile, RepeatedNameKeepsTheLastCentralHeader) {
    StoredZip a;
    a.add("same", "old").add("same", "newer");
    const ZipFile zip(a.build());
    // The second central header replaces the first under the same name, so only one entry is
    // listed.
    EXPECT_EQ(zip.names().size(), 1u);
    EXPECT_EQ(text(zip.read("same")), "newer");
}

TEST(ZipFile, EmptyArchiveHasNoEntries) {
    StoredZip a;
    const ZipFile zip(a.build());
    EXPECT_TRUE(zip.names().empty());
    EXPECT_EQ(zip.findBySuffix("/data.pkl"), "");
}

TEST(ZipFile, EndRecordIsFoundOnlyWithinTheLongestComment) {
    test::ScratchDir dir;
    for (const Opening& opening : openings(dir)) {
        SCOPED_TRACE(opening.name);
        StoredZip a;
        a.add("x", "1");
        a.trailing = 65536;  // record starts exactly 65558 bytes before the end
        EXPECT_EQ(text(opening.open(a.build()).read("x")), "1");
        a.trailing = 65537;
        EXPECT_EQ(test::thrownText([&] { opening.open(a.build()); }), "not a zip (no end-of-central-directory)");
    }
}

struct Damage {
    const char* what;
    std::function<void(StoredZip&)> apply;
    const char* error;
};

TEST(ZipFile, DamagedArchivesFailWithTheirFault) {
    // Offsets follow the zip format. In the end record, +10 is the total entry count and +16 the
    // directory offset. In a central header, +10 is the method, +20 and +24 the two sizes, +28 the
    // name length and +42 the local header offset. In a local header, +28 is the extra length. An
    // all-ones count or offset is refused as zip64, while 0xFFFFFFF0 is only an offset past the
    // end.
    const std::vector<Damage> cases = {
        {"no end record", [](StoredZip& a) { putLittle(a.bytes, a.end, 0, 4); }, "not a zip (no end-of-central-directory)"},
        {"shorter than an end record", [](StoredZip& a) { a.bytes.resize(21); }, "not a zip (no end-of-central-directory)"},
        {"zip64 count", [](StoredZip& a) { putLittle(a.bytes, a.end + 10, 0xFFFF, 2); }, "zip64 checkpoints not supported yet"},
        {"zip64 offset", [](StoredZip& a) { putLittle(a.bytes, a.end + 16, 0xFFFFFFFF, 4); }, "zip64 checkpoints not supported yet"},
        {"directory past the end", [](StoredZip& a) { putLittle(a.bytes, a.end + 16, 0xFFFFFFF0, 4); }, "corrupt central directory"},
        {"directory at the very end", [](StoredZip& a) { putLittle(a.bytes, a.end + 16, a.bytes.size() - 10, 4); }, "corrupt central directory"},
        {"bad central signature", [](StoredZip& a) { putLittle(a.bytes, a.central[0], 0x02014b51, 4); }, "corrupt central directory"},
        {"more entries than headers", [](StoredZip& a) { putLittle(a.bytes, a.end + 10, 3, 2); }, "corrupt central directory"},
        {"name past the end", [](StoredZip& a) { putLittle(a.bytes, a.central[1] + 28, 0xFFFF, 2); }, "corrupt central directory"},
        {"deflated", [](StoredZip& a) { putLittle(a.bytes, a.central[1] + 10, 8, 2); }, "compressed zip entry (torch stores uncompressed): dir/b"},
        {"sizes disagree", [](StoredZip& a) { putLittle(a.bytes, a.central[0] + 24, 99, 4); }, "stored entry size mismatch: dir/a"},
        {"local header past the end", [](StoredZip& a) { putLittle(a.bytes, a.central[0] + 42, 0xFFFFFFFF, 4); }, "corrupt local header: dir/a"},
        {"local header cut by the end", [](StoredZip& a) { putLittle(a.bytes, a.central[0] + 42, a.bytes.size() - 29, 4); }, "corrupt local header: dir/a"},
        {"bad local signature", [](StoredZip& a) { putLittle(a.bytes, a.local[1], 0, 4); }, "corrupt local header: dir/b"},
        {"local extra past the end", [](StoredZip& a) { putLittle(a.bytes, a.local[1] + 28, 0xFFFF, 2); }, "entry past end of file: dir/b"},
        {"stored size past the end", [](StoredZip& a) {
             // Both sizes are set equal, so the size-mismatch check passes and the range check
             // must catch the entry.
             putLittle(a.bytes, a.central[1] + 20, 0xFFFFFFFF, 4);
             putLittle(a.bytes, a.central[1] + 24, 0xFFFFFFFF, 4);
         }, "entry past end of file: dir/b"},
    };
    test::ScratchDir dir;
    for (const Opening& opening : openings(dir)) {
        for (const Damage& d : cases) {
            // A file this short is refused before parsing (see FileFaultsNameThePath).
            if (opening.name == std::string("by ranges") && d.what == std::string("shorter than an end record")) continue;
            StoredZip a;
            a.add("dir/a", "alpha").add("dir/b", "beta");
            // build() records the end, central and local offsets that the patches use, and the
            // patched a.bytes are opened in place of its return value.
            a.build();
            d.apply(a);
            EXPECT_EQ(test::thrownText([&] { opening.open(a.bytes); }), d.error) << opening.name << ": " << d.what;
        }
    }
}

TEST(ZipFile, FileFaultsNameThePath) {
    test::ScratchDir dir;
    const std::string missing = (dir / "missing.pth").string();
    const std::string tiny = (dir / "tiny.pth").string();
    // Both file openings refuse 21 bytes, one short of an end record, as unreadable, not as a
    // non-zip.
    test::writeBytes(tiny, Bytes(21, 'P'));
    StoredZip a;
    a.add("f/data.pkl", "stream");
    const std::string good = (dir / "good.pth").string();
    test::writeBytes(good, a.build());

    const std::function<ZipFile(const std::string&)> opens[] = {
        [](const std::string& path) { return ZipFile(path); },
        [](const std::string& path) { return ZipFile::byRanges(path); },
    };
    for (const auto& open : opens) {
        EXPECT_EQ(test::thrownText([&] { open(missing); }), "cannot open: " + missing);
        EXPECT_EQ(test::thrownText([&] { open(dir.path().string()); }), "cannot read: " + dir.path().string());
        EXPECT_EQ(test::thrownText([&] { open(tiny); }), "cannot read: " + tiny);
        EXPECT_EQ(text(open(good).read("f/data.pkl")), "stream");
    }
}

}  // namespace
}  // namespace talmera::pth
