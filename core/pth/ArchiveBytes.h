#pragma once
// Where the zip reader takes an archive's bytes from: memory that holds the
// whole file (for baking, which needs every tensor anyway), or the file
// itself, range by range (for a summary, which needs only the directory and
// the pickle).

#include <cstdint>

namespace talmera::pth {

class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;

    // The archive's length in bytes.
    virtual std::uint64_t size() const = 0;

    // Copies the n bytes at offset to dst. The caller has checked that they
    // lie inside the archive. Throws std::runtime_error when they cannot be
    // read (a file that shrank after it was opened).
    virtual void copy(std::uint64_t offset, void* dst, std::uint64_t n) const = 0;

    // Says that the n bytes at offset will be copied soon, so that a file can
    // fetch many scattered ranges at once rather than one after the other.
    virtual void willNeed(std::uint64_t /*offset*/, std::uint64_t /*n*/) const {}
};

}  // namespace talmera::pth
