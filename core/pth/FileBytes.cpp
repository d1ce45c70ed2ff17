#include "pth/FileBytes.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace talmera::pth {

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw std::runtime_error("cannot open: " + path);

    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        throw std::runtime_error("cannot read: " + path);

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
    file.reset();
    if (got != bytes.size()) throw std::runtime_error("cannot read: " + path);
    return bytes;
}

}  // namespace talmera::pth
