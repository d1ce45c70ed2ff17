/*
 * Reads a file's size and modification time through stat, and folds several paths with their
 * stamps into one FNV-1a hash, so the key changes when any of the files is rewritten or replaced.
 */
#include "FileStamp.h"

#include "Fnv.h"

#include <sys/stat.h>

namespace talmera {

FileStamp fileStamp(const std::string& path) {
    struct stat st {};
    // An empty or unstattable path gives exists false, size 0 and mtime 0, and it hashes as such.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    FileStamp stamp;
    stamp.exists = true;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
    // For example, 1700000000 s becomes 1.7e18 ns, well within int64.
    stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return stamp;
}

std::uint64_t filesIdentity(std::initializer_list<std::string> paths) {
    std::uint64_t hash = kFnvBasis;
    for (const auto& path : paths) {
        const FileStamp stamp = fileStamp(path);
        hash = fnv1a(path, hash);
        // Keeps the path bytes apart from the size bytes that follow.
        hash = fnv1aValue(static_cast<std::uint8_t>(0), hash);  // separates the paths
        hash = fnv1aValue(stamp.size, hash);
        hash = fnv1aValue(stamp.mtimeNs, hash);
    }
    return hash;
}

}  // namespace talmera
