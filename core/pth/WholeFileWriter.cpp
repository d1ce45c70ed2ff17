#include "pth/WholeFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <utility>

namespace talmera::pth {
namespace {

// Process id and a per-process counter keep writers apart; the random part
// steps over names left behind by an earlier process that had the same id.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    return "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + "." +
           std::to_string(random() % 1000000);
}

constexpr int kCreateAttempts = 16;

}  // namespace

WholeFileWriter::WholeFileWriter(std::string finalPath) : finalPath_(std::move(finalPath)) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        tempPath_ = finalPath_ + ".tmp" + uniqueSuffix();
        fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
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
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail();
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void WholeFileWriter::commit() {
    if (finished_) fail();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail();
    if (std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) fail();
    finished_ = true;
}

}  // namespace talmera::pth
