// Arbitrary bytes as a faiss index file. Whatever the reader accepts must be
// a consistent bank; a bank the writer accepts must load back unchanged
// through the bank reader (thinned to at most three rows here).
//
// Inputs starting with kStructured describe an index instead (sizes, ids,
// metric, list form, direct map), which is then written out in faiss's
// layout: random bytes rarely get past the first few fourccs.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "LittleEndianBytes.h"
#include "pth/FaissIndex.h"
#include "pth/IndexBankFile.h"
#include "pth/IndexBankWriter.h"

using talmera::fuzz::check;

namespace {

// When an input starts with this byte, the byte is dropped and the rest of the input describes an
// index.
constexpr std::uint8_t kStructured = 0xFA;

// Hands out input bytes in order. Past the end it yields zero, so a description always completes
// whatever the input length.
class Source {
public:
    Source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool empty() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Builds a file image from four-character tags and little-endian integers.
class Layout {
public:
    void text(const char* fourcc) { bytes_.insert(bytes_.end(), fourcc, fourcc + 4); }
    void little(std::uint64_t value, int width) {
        talmera::test::appendLittle(bytes_, value, width);
    }
    // Writes the dimension in 4 bytes and the count in 8, then two 8-byte 1<<20 values, a 1-byte 1
    // and the 4-byte metric. Only a metric above 1 gets one more 4-byte value.
    void header(std::int32_t d, std::int64_t ntotal, std::int32_t metric) {
        little(static_cast<std::uint32_t>(d), 4);
        little(static_cast<std::uint64_t>(ntotal), 8);
        little(1 << 20, 8);
        little(1 << 20, 8);
        little(1, 1);
        little(static_cast<std::uint32_t>(metric), 4);
        if (metric > 1) little(0x40400000, 4);
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Each choice is taken from one byte: d from 1 to 4, nlist from 1 to 4, metric from 0 to 4, sparse
// or full sizes, and a direct-map type from 0 to 2. Each list holds 0 to 3 vectors.
std::vector<std::uint8_t> describedIndex(Source in) {
    const std::int32_t d = 1 + in.byte() % 4;
    const std::uint64_t nlist = 1 + in.byte() % 4;
    const std::int32_t metric = in.byte() % 5;
    const bool sparse = in.byte() & 1;
    const std::uint8_t directMap = in.byte() % 3;
    std::vector<std::uint64_t> sizes;
    std::int64_t stored = 0;
    for (std::uint64_t l = 0; l < nlist; ++l) {
        sizes.push_back(in.byte() % 4);
        stored += static_cast<std::int64_t>(sizes.back());
    }
    // A signed remainder by 2 is -1, 0 or 1, so ntotal can be one off the stored count. For
    // example, stored 0 with byte 0xFF gives -1, which is clamped to 0.
    const std::int64_t ntotal = std::max<std::int64_t>(0, stored + static_cast<std::int8_t>(in.byte()) % 2);

    Layout out;
    out.text("IwFl");
    out.header(d, ntotal, metric);
    out.little(nlist, 8);
    out.little(1, 8);
    // Metric 0 gets an IxFI quantizer. Every other metric gets IxF2, whose header records metric
    // 1.
    out.text(metric == 0 ? "IxFI" : "IxF2");
    out.header(d, static_cast<std::int64_t>(nlist), metric == 0 ? 0 : 1);
    // The centroid count is nlist * d, followed by that many zero floats.
    out.little(nlist * static_cast<std::uint64_t>(d), 8);
    out.bytes().resize(out.bytes().size() + nlist * static_cast<std::uint64_t>(d) * 4);
    out.little(directMap, 1);
    // Only direct-map type 1 carries ntotal zeroed 8-byte entries. The other types record a count
    // of 0.
    out.little(directMap == 1 ? static_cast<std::uint64_t>(ntotal) : 0, 8);
    if (directMap == 1) out.bytes().resize(out.bytes().size() + static_cast<std::size_t>(ntotal) * 8);
    out.text("ilar");
    out.little(nlist, 8);
    out.little(4 * static_cast<std::uint64_t>(d), 8);
    out.text(sparse ? "sprs" : "full");
    // A sparse table lists only the non-empty lists, as (list, size) pairs after a count of twice
    // their number. For example, sizes {0,2,0,1} give 4, then (1,2) and (3,1).
    if (sparse) {
        const auto filled = static_cast<std::uint64_t>(std::count_if(sizes.begin(), sizes.end(), [](auto s) { return s > 0; }));
        out.little(2 * filled, 8);
        for (std::uint64_t l = 0; l < nlist; ++l)
            if (sizes[l] > 0) {
                out.little(l, 8);
                out.little(sizes[l], 8);
            }
    } else {
        out.little(nlist, 8);
        for (const std::uint64_t size : sizes) out.little(size, 8);
    }
    // Ids are mostly the add order, now and then another (repeated,
    // negative or out of range) one.
    std::int64_t next = 0;
    for (const std::uint64_t size : sizes) {
        for (std::uint64_t j = 0; j < size * static_cast<std::uint64_t>(d); ++j) {
            // Each vector component is a byte minus 128, so it lies between -128 and 127.
            const float value = static_cast<float>(in.byte()) - 128.0f;
            out.little(std::bit_cast<std::uint32_t>(value), 4);
        }
        for (std::uint64_t j = 0; j < size; ++j) {
            const std::uint8_t pick = in.byte();
            // Bytes below 240 give the next sequential id. Bytes from 240 to 255 read as int8 are
            // -16 to -1. Plus 10 they become -6 to 9: negative values, or ones that may repeat
            // earlier ids or exceed them.
            out.little(static_cast<std::uint64_t>(pick < 240 ? next++ : static_cast<std::int8_t>(pick) + 10), 8);
        }
    }
    // A final byte may cut the file short.
    if (!in.empty()) out.bytes().resize(out.bytes().size() * in.byte() / 256);
    return out.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file is created once and reused for every input.
    static talmera::fuzz::MemoryFile input;
    std::string path;
    if (size > 0 && data[0] == kStructured) {
        const std::vector<std::uint8_t> file = describedIndex(Source(data + 1, size - 1));
        path = input.hold(file.data(), file.size());
    } else {
        path = input.hold(data, size);
    }

    talmera::pth::IndexBank bank;
    // A refused input ends the run.
    try {
        bank = talmera::pth::readFaissIndex(path);
    } catch (const std::exception&) {
        return 0;
    }
    check(bank.dim > 0 && bank.count >= 0);
    check(bank.data.size() == static_cast<std::size_t>(bank.count) * static_cast<std::size_t>(bank.dim));

    const std::string out = (talmera::fuzz::outputFolder() / "bank.tlib").string();
    try {
        // The bank is thinned to at most three rows. A failed write is acceptable only for an
        // empty bank or one wider than kMaxBankDim.
        talmera::pth::writeBank(out, bank, 3);
    } catch (const std::exception&) {
        check(bank.count == 0 || bank.dim > talmera::pth::kMaxBankDim);
        return 0;
    }
    const talmera::pth::IndexBank back = talmera::pth::readBank(out);
    // The first and last rows must survive thinning. Comparing them as bytes keeps NaNs
    // comparable.
    check(back.dim == bank.dim && back.count == std::min<std::int64_t>(bank.count, 3));
    // Rows are compared as bytes: they are copied, and may hold NaNs.
    const std::size_t rowBytes = static_cast<std::size_t>(bank.dim) * sizeof(float);
    const auto lastRow = [](const talmera::pth::IndexBank& b) {
        return b.data.data() + (b.data.size() - static_cast<std::size_t>(b.dim));
    };
    check(std::memcmp(back.data.data(), bank.data.data(), rowBytes) == 0);
    check(std::memcmp(lastRow(back), lastRow(bank), rowBytes) == 0);
    return 0;
}
