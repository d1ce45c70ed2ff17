#include "conversion/PluginLog.h"

#include "conversion/AppSupportFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace talmera {
namespace {

constexpr off_t kRestartAbove = 512 * 1024;

// Formatted from integers, so a host's numeric locale cannot change the
// decimal point of the seconds.
juce::String timeStamp(const juce::Time& now) {
    return juce::String::formatted("%04d-%02d-%02dT%02d:%02d:%02d.%03d", now.getYear(), now.getMonth() + 1,
                                   now.getDayOfMonth(), now.getHours(), now.getMinutes(), now.getSeconds(),
                                   now.getMilliseconds()) +
           now.getUTCOffsetString(true);
}

int openLog(const juce::File& folder, const std::string& path, bool restart) {
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (restart ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd >= 0 || errno != ENOENT) return fd;
    // A first run, or a folder removed while the host runs: make it and try once more.
    folder.createDirectory();
    return ::open(path.c_str(), flags, 0644);
}

void appendAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

void quendaLog(const juce::String& message) {
    const auto folder = paths::userAppSupport("QUENDA");
    if (folder == juce::File()) return;
    const auto path = folder.getChildFile("engine.log").getFullPathName().toStdString();

    // The whole line is made under the lock: the time stamp's local time and
    // UTC offset run the C library's time-zone code, which guards its state
    // with a lock of its own that ThreadSanitizer cannot see.
    static std::mutex logLock;
    const std::lock_guard<std::mutex> hold(logLock);
    juce::MemoryOutputStream line;
    line.writeText(timeStamp(juce::Time::getCurrentTime()) + "  " + message + "\n", false, false, "\r\n");

    struct stat info {};
    const bool restart = ::stat(path.c_str(), &info) == 0 && info.st_size > kRestartAbove;
    const int fd = openLog(folder, path, restart);
    if (fd < 0) return;
    appendAll(fd, static_cast<const char*>(line.getData()), line.getDataSize());
    ::close(fd);
}

}  // namespace talmera
