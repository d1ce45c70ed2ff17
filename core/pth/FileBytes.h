#pragma once
// Opening a model file, and the one whole-file read that every model-format
// reader but a checkpoint's summary starts from.

#include <cstdint>
#include <string>
#include <vector>

namespace talmera::pth {

// A read-only descriptor of the regular file at path; the caller closes it.
// Throws std::runtime_error "cannot open: " + path when it cannot be opened,
// and "cannot read: " + path when something other than a regular file is
// there (a directory or a device reports a size that means nothing, and a
// FIFO would block the open).
int openModelFile(const std::string& path);

// Reads a regular file whole, with one read. Throws as openModelFile does,
// and "cannot read: " + path when fewer bytes arrive than its length.
std::vector<std::uint8_t> readFileBytes(const std::string& path);

}  // namespace talmera::pth
