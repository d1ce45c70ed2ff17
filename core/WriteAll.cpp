/*
 * Loops write(2) until the buffer is gone: EINTR retries, a short write advances the pointer, and
 * an error or zero-byte write returns false.
 */
#include "WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace talmera {

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace talmera
