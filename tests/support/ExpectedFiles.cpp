/*
 * Lists the names in a folder, sorted so that tests can compare them regardless of directory
 * iteration order.
 */
#include "ExpectedFiles.h"

#include <algorithm>

namespace talmera::test {

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace talmera::test
