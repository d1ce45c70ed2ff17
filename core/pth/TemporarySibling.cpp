#include "pth/TemporarySibling.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

namespace talmera::pth {
namespace {

// Process id and a per-process counter keep writers apart; the random part
// steps over names left behind by an earlier process that had the same id.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    return "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + "." +
           std::to_string(random() % 1000000);
}

constexpr int kCreateAttempts = 16;

}  // namespace

TemporarySibling createTemporarySibling(const std::string& finalPath) {
    TemporarySibling sibling;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        sibling.path = finalPath + ".tmp" + uniqueSuffix();
        sibling.fd = ::open(sibling.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (sibling.fd >= 0 || errno != EEXIST) break;
    }
    return sibling;
}

}  // namespace talmera::pth
