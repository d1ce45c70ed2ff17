#pragma once
// Handing memory that the program has freed back to the system. The C
// library keeps freed blocks for reuse, so a burst of large temporary
// allocations (building a model, a long conversion) would otherwise stay
// resident for the life of the process.

namespace talmera {

// Returns the free pages of every heap to the system; a few milliseconds.
void releaseFreedHeap();

}  // namespace talmera
