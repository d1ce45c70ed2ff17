#include "RealtimeProbe.h"

#if QUENDA_REALTIME_PROBE

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUENDA_PROBE_MALLOC 0
#else
#define QUENDA_PROBE_MALLOC 1
#endif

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

// operator new and delete are counted here only where malloc and free are not.
// Every unaligned form is replaced, the nothrow ones too, so that whatever
// one of them allocates the others free (the sanitizer checks the pairing).
void* allocateOrNull(std::size_t size) noexcept {
    if (probing && !QUENDA_PROBE_MALLOC) ++counts.allocations;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate(std::size_t size) {
    if (void* pointer = allocateOrNull(size)) return pointer;
    throw std::bad_alloc();
}

void release(void* pointer) noexcept {
    if (probing && !QUENDA_PROBE_MALLOC && pointer != nullptr) ++counts.frees;
    std::free(pointer);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }

extern "C" {

#if QUENDA_PROBE_MALLOC
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);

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

void free(void* pointer) {
    if (probing && pointer != nullptr) ++counts.frees;
    __libc_free(pointer);
}
#endif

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
