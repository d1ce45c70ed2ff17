#pragma once
// The model-format readers take paths: each fuzz input is handed to them as
// an in-memory file, and outputs go to a private folder in memory when the
// system has one.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace talmera::fuzz {

inline void check(bool condition) {
    if (!condition) std::abort();
}

// One in-memory file, rewritten for every input.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("fuzz-input", 0)) { check(fd_ >= 0); }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents; returns the path that opens them.
    std::string hold(const std::uint8_t* data, std::size_t size) {
        check(::ftruncate(fd_, 0) == 0);
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            check(n > 0);
            done += static_cast<std::size_t>(n);
        }
        return "/proc/self/fd/" + std::to_string(fd_);
    }

private:
    int fd_;
};

// A private folder for outputs, made once per process and removed at exit.
class OutputFolder {
public:
    OutputFolder() {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "quenda-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~OutputFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline const std::filesystem::path& outputFolder() {
    static const OutputFolder folder;
    return folder.path();
}

}  // namespace talmera::fuzz
