#pragma once
// The engine's large blocks on transparent huge pages.

namespace talmera {

// Starts the program again, once, with the C library asked to back its large
// blocks with transparent huge pages; returns only where that is not done
// (the restarted program itself, the setting already present, secure-execution
// mode, another C library, a failed restart), and the program then runs on as
// it is. Call first thing in `main`, before any
// thread exists.
void restartWithHugePages(char** argv);

}  // namespace talmera
