#pragma once
// Counts the heap allocations, frees and mutex locks of the calling thread
// between `begin` and `end`. The counting replaces malloc, calloc, realloc,
// free, operator new and delete and pthread_mutex_lock in the whole test
// program (forwarding to the C library) and counts only inside a probe. It is
// compiled into the processor tests alone, never into a library (its malloc
// would be pulled into every program that links it).
//
// Under AddressSanitizer, which brings its own allocator, only operator new
// and delete are counted; under ThreadSanitizer, which must see every lock,
// nothing is (QUENDA_REALTIME_PROBE is 0 there).

#if defined(__SANITIZE_THREAD__)
#define QUENDA_REALTIME_PROBE 0
#else
#define QUENDA_REALTIME_PROBE 1
#endif

namespace talmera::test {

struct RealtimeCounts {
    long allocations = 0;
    long frees = 0;
    long locks = 0;
};

void beginRealtimeProbe();
RealtimeCounts endRealtimeProbe();

}  // namespace talmera::test
