#pragma once
// Counts the heap allocations and mutex locks of the calling thread between
// `begin` and `end`. The counting replaces malloc, calloc, realloc and
// pthread_mutex_lock in the whole test program (forwarding to the C library)
// and counts only inside a probe. It is compiled into the processor tests
// alone (never into a library: its malloc would be pulled into every
// program), and not under a sanitizer, which has its own allocator.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUENDA_REALTIME_PROBE 0
#else
#define QUENDA_REALTIME_PROBE 1
#endif

namespace talmera::test {

struct RealtimeCounts {
    long allocations = 0;
    long locks = 0;
};

void beginRealtimeProbe();
RealtimeCounts endRealtimeProbe();

}  // namespace talmera::test
