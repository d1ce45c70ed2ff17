#pragma once
// Handing memory that the program has freed back to the system. The C
// library keeps freed blocks for reuse, so a burst of large temporary
// allocations (building a model) would otherwise stay resident for the life
// of the process. Trimming takes every heap's lock in turn, which would stall
// a host's own threads: only a program of our own turns it on.

namespace talmera {

// Makes `releaseFreedHeap` act; until then it does nothing.
void enableFreedHeapRelease();
bool freedHeapReleaseEnabled();

// When enabled, returns the free pages of every heap to the system; a few
// milliseconds, holding each heap's lock in turn.
void releaseFreedHeap();

}  // namespace talmera
