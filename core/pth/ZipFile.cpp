#include "pth/ZipFile.h"

#include "pth/Cursor.h"
#include "pth/FileBytes.h"
#include "pth/FileRanges.h"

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

class MemoryBytes final : public ArchiveBytes {
public:
    explicit MemoryBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void copy(std::uint64_t offset, void* dst, std::uint64_t n) const override {
        if (n > 0) std::memcpy(dst, bytes_.data() + offset, static_cast<std::size_t>(n));
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Little-endian field of width bytes at `at` within a record already copied out.
std::uint64_t field(const std::uint8_t* record, std::uint64_t at, std::size_t width) {
    return littleEndian(record + at, width);
}

}  // namespace

ZipFile::ZipFile(const std::string& path) : ZipFile(std::make_unique<MemoryBytes>(readFileBytes(path)), path) {}

ZipFile::ZipFile(std::vector<std::uint8_t> archive) : bytes(std::make_unique<MemoryBytes>(std::move(archive))) {
    parse();
}

ZipFile ZipFile::byRanges(const std::string& path) { return ZipFile(std::make_unique<FileRanges>(path), path); }

ZipFile::ZipFile(std::unique_ptr<const ArchiveBytes> archive, const std::string& path) : bytes(std::move(archive)) {
    if (bytes->size() < kEndSize) throw std::runtime_error("cannot read: " + path);
    parse();
}

void ZipFile::parse() {
    const std::uint64_t size = bytes->size();
    if (size < kEndSize) throw std::runtime_error("not a zip (no end-of-central-directory)");

    // Backward search for the end record, from the last place it fits.
    const std::uint64_t lowest = size > kEndSearch ? size - kEndSearch : 0;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - lowest));
    bytes->copy(lowest, tail.data(), tail.size());
    std::uint64_t end = tail.size() - kEndSize;
    while (field(tail.data(), end, 4) != kEndSignature) {
        if (end == 0) throw std::runtime_error("not a zip (no end-of-central-directory)");
        --end;
    }

    const std::uint64_t count = field(tail.data(), end + 10, 2);
    const std::uint64_t directory = field(tail.data(), end + 16, 4);
    if (count == 0xFFFF || directory == 0xFFFFFFFF) throw std::runtime_error("zip64 checkpoints not supported yet");

    announceLocalHeaders(directory, count);
    // Every test below is written as "n > size - at" after checking at <= size,
    // so no sum can wrap past a bound; a record is copied out only once it is
    // known to lie inside the archive.
    std::uint8_t central[kCentralSize];
    std::uint8_t local[kLocalSize];
    std::uint64_t pos = directory;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pos > size || size - pos < kCentralSize) throw std::runtime_error("corrupt central directory");
        bytes->copy(pos, central, kCentralSize);
        if (field(central, 0, 4) != kCentralSignature) throw std::runtime_error("corrupt central directory");
        const std::uint64_t nameLength = field(central, 28, 2);
        if (nameLength > size - pos - kCentralSize) throw std::runtime_error("corrupt central directory");
        std::string name(static_cast<std::size_t>(nameLength), '\0');
        bytes->copy(pos + kCentralSize, name.data(), nameLength);

        if (field(central, 10, 2) != 0)
            throw std::runtime_error("compressed zip entry (torch stores uncompressed): " + name);
        const std::uint64_t stored = field(central, 20, 4);
        if (stored != field(central, 24, 4)) throw std::runtime_error("stored entry size mismatch: " + name);

        const std::uint64_t localAt = field(central, 42, 4);
        if (localAt > size || size - localAt < kLocalSize) throw std::runtime_error("corrupt local header: " + name);
        bytes->copy(localAt, local, kLocalSize);
        if (field(local, 0, 4) != kLocalSignature) throw std::runtime_error("corrupt local header: " + name);
        const std::uint64_t data = localAt + kLocalSize + field(local, 26, 2) + field(local, 28, 2);
        if (data > size || stored > size - data) throw std::runtime_error("entry past end of file: " + name);

        // A repeated name keeps one element: the last central header wins.
        entries.insert_or_assign(std::move(name), Entry{data, stored});
        pos += kCentralSize + nameLength + field(central, 30, 2) + field(central, 32, 2);
    }
}

void ZipFile::announceLocalHeaders(std::uint64_t directory, std::uint64_t count) const {
    // Read from a file, parse's walk costs a disk read per local header that
    // is not cached: announced together, they are fetched together. A fault
    // only ends the announcing; the walk reports it.
    const std::uint64_t size = bytes->size();
    std::uint8_t central[kCentralSize];
    std::uint64_t pos = directory;
    for (std::uint64_t i = 0; i < count && pos <= size && size - pos >= kCentralSize; ++i) {
        bytes->copy(pos, central, kCentralSize);
        if (field(central, 0, 4) != kCentralSignature) return;
        const std::uint64_t localAt = field(central, 42, 4);
        if (localAt <= size && size - localAt >= kLocalSize) bytes->willNeed(localAt, kLocalSize);
        pos += kCentralSize + field(central, 28, 2) + field(central, 30, 2) + field(central, 32, 2);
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
    // The size was checked against the archive's length when it was indexed.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(e.size));
    bytes->copy(e.offset, data.data(), e.size);
    return data;
}

void ZipFile::readInto(const std::string& name, std::uint64_t offset, void* dst, std::uint64_t n) const {
    const Entry& e = entry(name);
    if (offset > e.size || n > e.size - offset) throw std::runtime_error("read past end of entry: " + name);
    bytes->copy(e.offset + offset, dst, n);
}

std::uint64_t ZipFile::entrySize(const std::string& name) const { return entry(name).size; }

std::string ZipFile::findBySuffix(const std::string& suffix) const {
    for (const auto& [name, unused] : entries)
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return name;
    return {};
}

}  // namespace talmera::pth
