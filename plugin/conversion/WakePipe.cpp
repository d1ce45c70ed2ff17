#include "WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace talmera {

WakePipe::WakePipe() {
    int fds[2];
#if defined(__APPLE__)
    if (::pipe(fds) != 0) return;
    for (int i = 0; i < 2; ++i) {
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
    }
#else
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
#endif
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
}

WakePipe::~WakePipe() {
    if (readEnd_ >= 0) ::close(readEnd_);
    if (writeEnd_ >= 0) ::close(writeEnd_);
}

void WakePipe::signal() noexcept {
    if (writeEnd_ < 0) return;
    // One byte keeps the read end readable; a full pipe is readable already.
    const char byte = 1;
    while (::write(writeEnd_, &byte, 1) < 0 && errno == EINTR) {}
}

}  // namespace talmera
