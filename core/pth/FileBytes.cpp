#include "pth/FileBytes.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace talmera::pth {

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw std::runtime_error("cannot open: " + path);
    // A folder opens too, and seeking to its end reports a meaningless size.
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error("cannot read: " + path);
    if (std::fseek(file.get(), 0, SEEK_END) != 0) throw std::runtime_error("cannot read: " + path);
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) throw std::runtime_error("cannot read: " + path);

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        throw std::runtime_error("cannot read: " + path);
    return bytes;
}

}  // namespace talmera::pth
