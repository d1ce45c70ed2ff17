#include "WholeFileWriter.h"

#include "RegularFile.h"
#include "WriteAll.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <utility>

namespace talmera {
namespace {

constexpr std::size_t kLongestName = 255;  // bytes of one path component
constexpr int kCreateAttempts = 16;

// Process id and a per-process counter keep writers apart; the random part
// steps over names left behind by an earlier process that had the same id.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    return "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + "." +
           std::to_string(random() % 1000000);
}

bool isUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string WholeFileWriter::temporaryPath(const std::string& finalPath, const std::string& suffix) {
    const std::string tail = ".tmp" + suffix;
    const std::size_t slash = finalPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t room = kLongestName > tail.size() ? kLongestName - tail.size() : 0;
    std::size_t nameEnd = finalPath.size();
    if (nameEnd - nameStart > room) {
        nameEnd = nameStart + room;
        while (nameEnd > nameStart && isUtf8Continuation(finalPath[nameEnd])) --nameEnd;
    }
    return finalPath.substr(0, nameEnd) + tail;
}

WholeFileWriter::Temporary WholeFileWriter::createTemporary(const std::string& finalPath) {
    Temporary temporary;
    // Renaming over a FIFO or a device would replace it: only a regular file
    // (or nothing) is replaced.
    if (holdsNonRegularFile(finalPath)) return temporary;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temporary.path = temporaryPath(finalPath, uniqueSuffix());
        temporary.fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (temporary.fd >= 0 || errno != EEXIST) break;
    }
    return temporary;
}

WholeFileWriter::WholeFileWriter(std::string finalPath) : finalPath_(std::move(finalPath)) {
    auto temporary = createTemporary(finalPath_);
    tempPath_ = std::move(temporary.path);
    fd_ = temporary.fd;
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
    if (finished_ || !writeAll(fd_, data, size)) fail();
}

void WholeFileWriter::commit() {
    if (finished_) fail();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail();
    // Checked again: something else may have taken the name while writing.
    if (holdsNonRegularFile(finalPath_) || std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) fail();
    finished_ = true;
}

}  // namespace talmera
