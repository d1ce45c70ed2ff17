#pragma once
// Writing a whole buffer to a descriptor: pipes and files may take less than
// asked, and a signal may interrupt a write before any byte went out.

#include <cstddef>

namespace talmera {

// Writes all `size` bytes, retrying partial and interrupted writes; false as
// soon as a write fails or takes nothing.
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace talmera
