/*
 * Finds the shared folder of optimized models inside the QUENDA application-support folder. It
 * keeps that folder within bounds by deleting regular files oldest first, by modification time,
 * until both a file count and a byte total fit.
 */
#include "ort/OrtCache.h"

#include "AppSupport.h"
#include "FileStamp.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace talmera {
namespace fs = std::filesystem;

std::string userDataDir() { return paths::appSupportDir("QUENDA"); }

std::string ortCacheDir() {
    const std::string base = userDataDir();
    if (base.empty()) return {};
    const fs::path dir = fs::path(base) / "ortcache";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Returns empty both when creation fails and when the path exists but is not a directory, for
    // example a regular file named ortcache.
    if (ec || !fs::is_directory(dir, ec)) return {};
    return dir.string();
}

void pruneOrtCache(const std::string& dir, std::uint64_t maxFiles, std::uint64_t maxBytes) {
    struct Entry {
        std::string path;
        std::int64_t time = 0;
        std::uint64_t size = 0;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;  // follows symbolic links
        const FileStamp stamp = fileStamp(it->path().string());
        if (!stamp.exists) continue;
        entries.push_back({it->path().string(), stamp.mtimeNs, stamp.size});
        total += stamp.size;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    std::size_t oldest = 0;
    // With maxFiles 2 and five files, the three oldest go even if the bytes already fit. A removal
    // that fails is still subtracted from the total and counted as gone.
    while (oldest < entries.size() && (entries.size() - oldest > maxFiles || total > maxBytes)) {
        std::error_code removeError;
        fs::remove(entries[oldest].path, removeError);
        total -= entries[oldest].size;
        ++oldest;
    }
}

}  // namespace talmera
