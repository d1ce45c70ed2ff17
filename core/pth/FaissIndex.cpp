#include "pth/FaissIndex.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include "pth/Cursor.h"
#include "pth/FileBytes.h"

namespace talmera::pth {
namespace {

constexpr std::uint64_t kMaxLists = 16777216;
constexpr std::int32_t kMaxDim = 65536;

struct IndexHeader {
    std::int32_t d = 0;
    std::int64_t ntotal = 0;
    std::int32_t metric = 0;
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

IndexHeader readIndexHeader(Cursor& in) {
    IndexHeader header;
    header.d = in.i32();
    header.ntotal = in.i64();
    in.skip(8 + 8 + 1);  // dummies and is_trained
    header.metric = in.i32();
    if (header.metric > 1) in.skip(4);  // metric argument
    if (header.d <= 0 || header.d > kMaxDim || header.ntotal < 0) fail("faiss index header out of range");
    return header;
}

// Sizes of the non-empty inverted lists, in list order (the order their
// contents follow in the file), from either of the two forms faiss writes:
// "full" (one size per list) or "sprs" (list number and size pairs, chosen
// when at most half the lists hold vectors; a later pair for a list wins).
// Nothing is allocated beyond what the table itself occupies in the file.
std::vector<std::uint64_t> readListSizes(Cursor& in, std::uint64_t nlist) {
    const std::string format = in.str(4);
    if (format != "full" && format != "sprs") fail("unsupported faiss list format '" + format + "'");
    const std::uint64_t count = in.u64();
    const bool sparse = format == "sprs";
    if (sparse ? (count % 2 != 0 || count > 2 * nlist) : count != nlist) fail("faiss list-size table mismatch");
    in.needItems(count, 8);

    std::vector<std::uint64_t> sizes;
    if (!sparse) {
        for (std::uint64_t i = 0; i < nlist; ++i)
            if (const std::uint64_t size = in.u64(); size > 0) sizes.push_back(size);
        return sizes;
    }
    std::map<std::uint64_t, std::uint64_t> byList;
    for (std::uint64_t i = 0; i < count; i += 2) {
        const std::uint64_t list = in.u64();
        const std::uint64_t size = in.u64();
        if (list >= nlist) fail("faiss list-size table mismatch");
        byList[list] = size;
    }
    for (const auto& [list, size] : byList)
        if (size > 0) sizes.push_back(size);
    return sizes;
}

}  // namespace

IndexBank readFaissIndex(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    Cursor in(bytes.data(), bytes.size(), "faiss index truncated");

    const std::string type = in.str(4);
    if (type != "IwFl")
        fail("not an IVF,Flat faiss index (type '" + type + "'); Talmera reads the standard RVC index format");
    const IndexHeader header = readIndexHeader(in);
    const std::uint64_t nlist = in.u64();
    in.skip(8);  // nprobe
    if (nlist < 1 || nlist > kMaxLists) fail("faiss index nlist out of range");

    const std::string quantizer = in.str(4);
    if (quantizer != "IxF2" && quantizer != "IxFI" && quantizer != "IxF0")
        fail("unsupported faiss coarse quantizer '" + quantizer + "'");
    readIndexHeader(in);
    in.skipItems(in.u64(), 4);  // centroids

    if (in.u8() == 2) fail("faiss hashtable direct map not supported");
    in.skipItems(in.u64(), 8);

    const std::string storage = in.str(4);
    if (storage != "ilar") fail("unsupported faiss inverted-list storage '" + storage + "'");
    const std::uint64_t listCount = in.u64();
    const std::uint64_t codeSize = in.u64();
    if (listCount != nlist) fail("faiss inverted-list count mismatch");
    if (codeSize != 4 * static_cast<std::uint64_t>(header.d))
        fail("faiss code size is not raw float vectors (not IVF,Flat?)");
    const std::vector<std::uint64_t> sizes = readListSizes(in, nlist);

    // Every stored vector takes its code and its id in the file, so the lists
    // must fit in what is left, and ntotal must not exceed what they hold,
    // before the bank is allocated.
    const std::size_t entrySize = static_cast<std::size_t>(codeSize) + 8;
    const std::uint64_t room = in.remaining() / entrySize;
    std::uint64_t stored = 0;
    for (const std::uint64_t size : sizes) {
        if (size > room - stored) fail("faiss index truncated");
        stored += size;
    }
    if (static_cast<std::uint64_t>(header.ntotal) > stored)
        fail("faiss index holds " + std::to_string(stored) + " of " + std::to_string(header.ntotal) + " vectors");
    // From here the lists hold at least ntotal entries, so every row is filled
    // unless an id is out of range or repeated, which the loop refuses.

    const std::size_t dim = static_cast<std::size_t>(header.d);
    IndexBank bank;
    bank.dim = header.d;
    bank.count = header.ntotal;
    bank.data.assign(static_cast<std::size_t>(header.ntotal) * dim, 0.0f);
    std::vector<bool> seen(static_cast<std::size_t>(header.ntotal), false);

    for (const std::uint64_t size : sizes) {
        const std::uint8_t* codes = in.take(static_cast<std::size_t>(size) * dim * 4);
        Cursor ids(in.take(static_cast<std::size_t>(size) * 8), static_cast<std::size_t>(size) * 8,
                   "faiss index truncated");
        for (std::uint64_t j = 0; j < size; ++j) {
            const std::int64_t id = ids.i64();
            if (id < 0 || id >= header.ntotal || seen[static_cast<std::size_t>(id)])
                fail("faiss index ids are not dense add-order (id " + std::to_string(id) + ")");
            seen[static_cast<std::size_t>(id)] = true;
            // Little-endian floats on every target this builds for.
            std::memcpy(bank.data.data() + static_cast<std::size_t>(id) * dim, codes + j * dim * 4, dim * 4);
        }
    }
    return bank;
}

}  // namespace talmera::pth
