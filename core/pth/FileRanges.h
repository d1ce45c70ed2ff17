#pragma once
// A model file read range by range instead of whole: a checkpoint's summary
// needs its zip directory and its pickle, a few hundred kilobytes of a file
// of a hundred megabytes.

#include "pth/ArchiveBytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace talmera::pth {

class FileRanges final : public ArchiveBytes {
public:
    // Opens the file and reads its last bytes, where a zip keeps its end
    // record and a checkpoint its whole directory. Throws std::runtime_error
    // "cannot open: " + path, or "cannot read: " + path when something other
    // than a regular file is there or the read falls short.
    explicit FileRanges(const std::string& path);
    ~FileRanges() override;
    FileRanges(const FileRanges&) = delete;
    FileRanges& operator=(const FileRanges&) = delete;

    std::uint64_t size() const override { return size_; }

    // From the bytes read at opening when the range lies in them, else one
    // read of exactly the range. "cannot read: " + path when the file no
    // longer holds it. Safe to call from several threads at once.
    void copy(std::uint64_t offset, void* dst, std::uint64_t n) const override;
    // Asks the system to start reading the range (when it lies before the
    // bytes read at opening) without waiting for it.
    void willNeed(std::uint64_t offset, std::uint64_t n) const override;

private:
    void readRange(std::uint64_t offset, void* dst, std::uint64_t n) const;

    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t tailStart_ = 0;
    std::vector<std::uint8_t> tail_;
};

}  // namespace talmera::pth
