/*
 * Opens model files through the regular-file check and reads one whole into memory, sized by
 * fstat, with a single fread.
 */
#include "pth/FileBytes.h"

#include "RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace talmera::pth {

int openModelFile(const std::string& path) {
    const int fd = openRegularFile(path);
    if (fd < 0) throw std::runtime_error((holdsNonRegularFile(path) ? "cannot read: " : "cannot open: ") + path);
    return fd;
}

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    const int fd = openModelFile(path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd, "rb"), &std::fclose);
    // Until fdopen succeeds the descriptor is not owned by a FILE, so it is closed here by hand;
    // afterwards fclose closes it.
    if (!file) {
        ::close(fd);
        throw std::runtime_error("cannot open: " + path);
    }

    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < 0) throw std::runtime_error("cannot read: " + path);

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    // An empty file skips fread and yields an empty vector.
    const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
    file.reset();
    if (got != bytes.size()) throw std::runtime_error("cannot read: " + path);
    return bytes;
}

}  // namespace talmera::pth
