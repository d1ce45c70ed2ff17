#include "pth/ZipFile.h"

#include "pth/Cursor.h"
#include "pth/FileBytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace talmera::pth {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
// The end record lies before a comment of at most 65535 bytes.
constexpr std::uint64_t kEndSearch = kEndSize + 65536;

// Little-endian field of width bytes; the caller has checked the range.
std::uint64_t field(const std::vector<std::uint8_t>& bytes, std::uint64_t at, std::size_t width) {
    return littleEndian(bytes.data() + at, width);
}

}  // namespace

ZipFile::ZipFile(const std::string& path) : bytes(readFileBytes(path)) {
    if (bytes.size() < kEndSize) throw std::runtime_error("cannot read: " + path);
    parse();
}

ZipFile::ZipFile(std::vector<std::uint8_t> archive) : bytes(std::move(archive)) { parse(); }

void ZipFile::parse() {
    const std::uint64_t size = bytes.size();
    if (size < kEndSize) throw std::runtime_error("not a zip (no end-of-central-directory)");

    // Backward search for the end record, from the last place it fits.
    const std::uint64_t lowest = size > kEndSearch ? size - kEndSearch : 0;
    std::uint64_t end = size - kEndSize;
    while (field(bytes, end, 4) != kEndSignature) {
        if (end == lowest) throw std::runtime_error("not a zip (no end-of-central-directory)");
        --end;
    }

    const std::uint64_t count = field(bytes, end + 10, 2);
    const std::uint64_t directory = field(bytes, end + 16, 4);
    if (count == 0xFFFF || directory == 0xFFFFFFFF) throw std::runtime_error("zip64 checkpoints not supported yet");

    // Every test below is written as "n > size - at" after checking at <= size,
    // so no sum can wrap past a bound.
    std::uint64_t pos = directory;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pos > size || size - pos < kCentralSize || field(bytes, pos, 4) != kCentralSignature)
            throw std::runtime_error("corrupt central directory");
        const std::uint64_t nameLength = field(bytes, pos + 28, 2);
        if (nameLength > size - pos - kCentralSize) throw std::runtime_error("corrupt central directory");
        const auto* nameStart = reinterpret_cast<const char*>(bytes.data() + pos + kCentralSize);
        std::string name(nameStart, nameLength);

        if (field(bytes, pos + 10, 2) != 0)
            throw std::runtime_error("compressed zip entry (torch stores uncompressed): " + name);
        const std::uint64_t stored = field(bytes, pos + 20, 4);
        if (stored != field(bytes, pos + 24, 4)) throw std::runtime_error("stored entry size mismatch: " + name);

        const std::uint64_t local = field(bytes, pos + 42, 4);
        if (local > size || size - local < kLocalSize || field(bytes, local, 4) != kLocalSignature)
            throw std::runtime_error("corrupt local header: " + name);
        const std::uint64_t data = local + kLocalSize + field(bytes, local + 26, 2) + field(bytes, local + 28, 2);
        if (data > size || stored > size - data) throw std::runtime_error("entry past end of file: " + name);

        // A repeated name keeps one element: the last central header wins.
        entries.insert_or_assign(std::move(name), Entry{data, stored});
        pos += kCentralSize + nameLength + field(bytes, pos + 30, 2) + field(bytes, pos + 32, 2);
    }
}

std::vector<std::string> ZipFile::names() const {
    std::vector<std::string> result;
    result.reserve(entries.size());
    for (const auto& [name, unused] : entries) result.push_back(name);
    return result;
}

const ZipFile::Entry& ZipFile::entry(const std::string& name) const {
    const auto found = entries.find(name);
    if (found == entries.end()) throw std::runtime_error("no such zip entry: " + name);
    return found->second;
}

std::vector<std::uint8_t> ZipFile::read(const std::string& name) const {
    const Entry& e = entry(name);
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(e.offset);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(e.size));
}

void ZipFile::readInto(const std::string& name, std::uint64_t offset, void* dst, std::uint64_t n) const {
    const Entry& e = entry(name);
    if (offset > e.size || n > e.size - offset) throw std::runtime_error("read past end of entry: " + name);
    if (n > 0) std::memcpy(dst, bytes.data() + e.offset + offset, n);
}

std::uint64_t ZipFile::entrySize(const std::string& name) const { return entry(name).size; }

std::string ZipFile::findBySuffix(const std::string& suffix) const {
    for (const auto& [name, unused] : entries)
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return name;
    return {};
}

}  // namespace talmera::pth
