#pragma once
// BAKE and BANK jobs: model files prepared for the plug-in in the engine
// process, so that a crash in that work ends only the engine. Neither can be
// stopped once it runs.

#include "ReplyOutput.h"

#include <string>
#include <vector>

namespace talmera {

// Both run on the main thread and answer with one line: "D\t<jobId>\tok\t-\t0"
// when the file is written, or the arity error; any other failure is thrown
// for the job loop to report (running out of memory as kOutOfMemoryMessage).

// BAKE: checkpoint, skeleton and output model; exactly 5 fields.
void runBake(const std::vector<std::string>& fields, const Say& say);

// BANK: faiss index and output bank; exactly 4 fields. At most 131072
// vectors are kept (a larger index is thinned to evenly spaced rows).
void runBank(const std::vector<std::string>& fields, const Say& say);

}  // namespace talmera
