#include "ReplyOutput.h"

#include "WriteAll.h"

namespace talmera {

void ReplyOutput::say(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::lock_guard lock(outMutex_);
    writeAll(fd_, text.data(), text.size());  // a failed write loses this line only
}

}  // namespace talmera
