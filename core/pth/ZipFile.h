#pragma once
// Reader of the stored (uncompressed) zip archives that PyTorch checkpoints
// are: the whole file in memory, entries indexed by name, bytes handed out.
// No zip64, no compression, no writer. Built and used on one thread; every
// call after construction only reads.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace talmera::pth {

class ZipFile {
public:
    struct Entry {
        std::uint64_t offset = 0;  // index in the archive of the first data byte
        std::uint64_t size = 0;    // stored size
    };

    // Reads and indexes the archive. Throws std::runtime_error with the
    // archive's fault ("cannot open: " + path, "not a zip (no
    // end-of-central-directory)", "corrupt local header: " + name ...).
    explicit ZipFile(const std::string& path);

    // Indexes an archive already in memory, with the same checks.
    explicit ZipFile(std::vector<std::uint8_t> archive);

    // Every entry name in ascending byte order.
    std::vector<std::string> names() const;

    // A copy of the entry's data; "no such zip entry: " + name when absent.
    std::vector<std::uint8_t> read(const std::string& name) const;

    // Copies n bytes starting offset bytes into the entry to dst; "read past
    // end of entry: " + name (nothing copied) when they do not all lie in it.
    void readInto(const std::string& name, std::uint64_t offset, void* dst, std::uint64_t n) const;

    // The entry's stored size, so that a caller can check a range before it
    // allocates the buffer for readInto.
    std::uint64_t entrySize(const std::string& name) const;

    // The first name, in ascending order, that ends with suffix; "" for none.
    std::string findBySuffix(const std::string& suffix) const;

private:
    void parse();
    const Entry& entry(const std::string& name) const;

    std::vector<std::uint8_t> bytes;
    std::map<std::string, Entry> entries;
};

}  // namespace talmera::pth
