#include "pth/FileRanges.h"

#include "pth/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace talmera::pth {
namespace {

// The end record lies within 64 KiB of the end; a checkpoint's directory of
// a few hundred tensors right before it. One read of this much finds both.
constexpr std::uint64_t kTailBytes = 256 * 1024;

}  // namespace

FileRanges::FileRanges(const std::string& path) : path_(path), fd_(openModelFile(path)) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size < 0) {
        ::close(fd_);
        throw std::runtime_error("cannot read: " + path);
    }
#ifdef POSIX_FADV_RANDOM  // absent on macOS, where the hints are only lost speed
    // Reads are scattered (a local header per tensor): read-ahead would pull
    // in the tensors between them.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
#endif
    size_ = static_cast<std::uint64_t>(info.st_size);
    tailStart_ = size_ - std::min(size_, kTailBytes);
    tail_.resize(static_cast<std::size_t>(size_ - tailStart_));
    try {
        readRange(tailStart_, tail_.data(), tail_.size());
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

FileRanges::~FileRanges() { ::close(fd_); }

void FileRanges::copy(std::uint64_t offset, void* dst, std::uint64_t n) const {
    if (n == 0) return;
    if (offset >= tailStart_) {
        std::memcpy(dst, tail_.data() + (offset - tailStart_), static_cast<std::size_t>(n));
        return;
    }
    readRange(offset, dst, n);
}

void FileRanges::willNeed(std::uint64_t offset, std::uint64_t n) const {
#ifdef POSIX_FADV_WILLNEED
    if (offset < tailStart_)
        ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(n), POSIX_FADV_WILLNEED);
#else
    (void)offset;
    (void)n;
#endif
}

void FileRanges::readRange(std::uint64_t offset, void* dst, std::uint64_t n) const {
    auto* out = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, out, static_cast<std::size_t>(n), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("cannot read: " + path_);
        out += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::uint64_t>(got);
    }
}

}  // namespace talmera::pth
