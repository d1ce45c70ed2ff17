#pragma once
// A new, empty file beside a final path, named after it with ".tmp" and a
// suffix unique across threads and processes, created exclusively. Writers of
// files that must never be seen half-written fill it and rename it over the
// final path; several writers of one final name never share one.

#include <string>

namespace talmera::pth {

struct TemporarySibling {
    std::string path;
    int fd = -1;  // open for writing; -1 when no such file could be created
};

TemporarySibling createTemporarySibling(const std::string& finalPath);

}  // namespace talmera::pth
