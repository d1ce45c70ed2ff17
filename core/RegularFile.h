#pragma once
// Opening a file to read without waiting on it: a FIFO or a device would
// block the opener until some writer turns up, or never end, so readers of
// takes, models and banks take regular files only.

#include <string>

namespace talmera {

// A read-only descriptor of the file at `path` (closed on exec), or -1 when
// it cannot be opened or is not a regular file. The caller closes it.
int openRegularFile(const std::string& path);

// True when something other than a regular file is at `path`; false for a
// regular file and for nothing at all.
bool holdsNonRegularFile(const std::string& path);

}  // namespace talmera
