#pragma once
// What identifies a file's current contents cheaply: its size and its last
// write time in real nanoseconds since 1970 (from stat, not file_time_type).

#include <cstdint>
#include <initializer_list>
#include <string>

namespace talmera {

struct FileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp fileStamp(const std::string& path);

// Hash of each path with its size and modification time, for keys that must
// change when a file is replaced under the same name. An empty path counts as
// "no file".
std::uint64_t filesIdentity(std::initializer_list<std::string> paths);

}  // namespace talmera
