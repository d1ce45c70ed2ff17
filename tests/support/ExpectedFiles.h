#pragma once
// What the model-file tests compare against: the exact bytes of a bank file
// (BankFiles.h), and the names a folder holds (no temporary file may be left
// behind).

#include <filesystem>
#include <string>
#include <vector>

#include "BankFiles.h"

namespace talmera::test {

std::vector<std::string> folderEntries(const std::filesystem::path& folder);

}  // namespace talmera::test
