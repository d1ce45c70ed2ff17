#include "ReplyOutput.h"

#include <unistd.h>

#include <cerrno>

namespace talmera {

void ReplyOutput::say(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::lock_guard lock(outMutex_);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return;
    }
}

}  // namespace talmera
