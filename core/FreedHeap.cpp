#include "FreedHeap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talmera {

void releaseFreedHeap() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void mapLargeBlocks() {
#if defined(__GLIBC__)
    // A fixed threshold also stops the C library from raising it after the
    // first large block is freed, which would put later ones on the heaps.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace talmera
