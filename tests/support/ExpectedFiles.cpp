#include "ExpectedFiles.h"

#include <algorithm>

namespace talmera::test {

std::vector<unsigned char> expectedBankFile(std::uint32_t dim, const std::vector<unsigned char>& rows) {
    std::vector<unsigned char> file{'T', 'L', 'I', 'B'};
    const auto put = [&](std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) file.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    put(1, 4);
    put(dim, 4);
    put(rows.size() / (4 * dim), 8);
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace talmera::test
