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

}  // namespace talmera
