#include "RealtimeProbe.h"

#if QUENDA_REALTIME_PROBE

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {

thread_local bool probing = false;
thread_local talmera::test::RealtimeCounts counts;

using MutexLock = int (*)(pthread_mutex_t*);

// Looked up on first use (any thread may be first; every lookup gives the
// same function). dlsym takes no lock through this function.
MutexLock realMutexLock() {
    static std::atomic<MutexLock> real{nullptr};
    MutexLock found = real.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = reinterpret_cast<MutexLock>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        real.store(found, std::memory_order_release);
    }
    return found;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    if (probing) ++counts.allocations;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    if (probing) ++counts.allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    if (probing) ++counts.allocations;
    return __libc_realloc(pointer, size);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (probing) ++counts.locks;
    return realMutexLock()(mutex);
}

}  // extern "C"

namespace talmera::test {

void beginRealtimeProbe() {
    counts = {};
    probing = true;
}

RealtimeCounts endRealtimeProbe() {
    probing = false;
    return counts;
}

}  // namespace talmera::test

#else

namespace talmera::test {

void beginRealtimeProbe() {}
RealtimeCounts endRealtimeProbe() { return {}; }

}  // namespace talmera::test

#endif
