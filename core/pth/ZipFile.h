#pragma once
// Reader of the stored (uncompressed) zip archives that PyTorch checkpoints
// are: entries indexed by name, bytes handed out. The archive is either read
// whole into memory or, for a summary, read range by range from the file.
// No zip64, no compression, no writer. Every call after construction only
// reads, so one archive may serve several threads.

#include "pth/ArchiveBytes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talmera::pth {

class ZipFile {
public:
    struct Entry {
        std::uint64_t offset = 0;  // index in the archive of the first data byte
        std::uint64_t size = 0;    // stored size
    };

    // Reads the whole file with one read and indexes it. Throws
    // std::runtime_error with the archive's fault ("cannot open: " + path,
    // "not a zip (no end-of-central-directory)", "corrupt local header: " +
    // name ...).
    explicit ZipFile(const std::string& path);

    // Indexes an archive already in memory, with the same checks.
    explicit ZipFile(std::vector<std::uint8_t> archive);

    // Indexes the file with the same checks and the same faults, reading
    // only its end record, its directory and each entry's local header; an
    // entry's data is read when asked for. The file stays open as long as
    // the archive lives.
    static ZipFile byRanges(const std::string& path);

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
    ZipFile(std::unique_ptr<const ArchiveBytes> archive, const std::string& path);
    void parse();
    void announceLocalHeaders(std::uint64_t directory, std::uint64_t count) const;
    const Entry& entry(const std::string& name) const;

    std::unique_ptr<const ArchiveBytes> bytes;
    std::map<std::string, Entry> entries;
};

}  // namespace talmera::pth
