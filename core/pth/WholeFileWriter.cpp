/*
 * Owns one exclusively created temporary sibling, fills it through write and renames it over the
 * final path in commit. finished_ is set once the temporary file has been removed or renamed, so
 * from then on write and commit only throw and the destructor does nothing.
 */
#include "pth/WholeFileWriter.h"

#include "pth/TemporarySibling.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace talmera::pth {

WholeFileWriter::WholeFileWriter(std::string finalPath) : finalPath_(std::move(finalPath)) {
    auto sibling = createTemporarySibling(finalPath_);
    tempPath_ = std::move(sibling.path);
    fd_ = sibling.fd;
    if (fd_ < 0) {
        finished_ = true;
        throw std::runtime_error("cannot write: " + finalPath_);
    }
}

WholeFileWriter::~WholeFileWriter() {
    if (!finished_) discard();
}

void WholeFileWriter::discard() {
    finished_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(tempPath_.c_str());
}

void WholeFileWriter::fail() {
    discard();
    throw std::runtime_error("cannot write: " + finalPath_);
}

void WholeFileWriter::write(const void* data, std::size_t size) {
    if (finished_) fail();
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        // A write interrupted by a signal is retried; a zero count counts as failure, so the loop
        // cannot spin when nothing is written.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail();
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void WholeFileWriter::commit() {
    if (finished_) fail();
    // fd_ is cleared before close, so a failed close reaches discard with fd_ at -1 and the
    // descriptor is not closed twice.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail();
    if (std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) fail();
    finished_ = true;
}

}  // namespace talmera::pth
