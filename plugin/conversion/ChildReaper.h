#pragma once
// Collects the exit of child processes on a thread of its own, so that
// whoever killed a child does not wait while the kernel tears it down: for an
// engine holding gigabytes on a loaded machine that takes up to most of a
// second, and the stop runs on the host's message thread.
//
// One per process. Its thread runs only while children wait to be collected.
// When the plug-in's library is unloaded (or the host exits) it first waits
// for every child handed to it, so that no child is left unreaped and no
// thread runs code of an unloaded library.

#include <sys/types.h>

namespace talmera::ChildReaper {

// Takes over collecting the exit of `child`, a child of this process that has
// been sent SIGKILL (or otherwise ends soon: the reaper waits for it).
// Returns at once; when no thread can be started it collects the exit here
// instead.
void adopt(pid_t child) noexcept;

}  // namespace talmera::ChildReaper
