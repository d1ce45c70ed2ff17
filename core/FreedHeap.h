#pragma once
// Handing memory that the program has freed back to the system. The C
// library keeps freed blocks for reuse, so a burst of large temporary
// allocations (building a model, a long conversion) would otherwise stay
// resident for the life of the process.

namespace talmera {

// Returns the free pages of every heap to the system; a few milliseconds.
void releaseFreedHeap();

// From now on every block of 1 MiB or more gets a mapping of its own, given
// back the moment it is freed. Model weights, activations and the arenas'
// regions then never fragment the heaps, so a process that optimized its
// models holds what one that loaded them does. Process-wide: only for a
// program of our own, never inside a host.
void mapLargeBlocks();

}  // namespace talmera
