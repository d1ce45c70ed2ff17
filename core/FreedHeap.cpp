#include "FreedHeap.h"

#include <atomic>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talmera {
namespace {

std::atomic<bool> releaseEnabled{false};

}  // namespace

void enableFreedHeapRelease() { releaseEnabled.store(true, std::memory_order_relaxed); }

bool freedHeapReleaseEnabled() { return releaseEnabled.load(std::memory_order_relaxed); }

void releaseFreedHeap() {
    if (!freedHeapReleaseEnabled()) return;
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace talmera
