#pragma once
// BAKE and BANK jobs: model files prepared for the plug-in in the engine
// process, so that a crash in that work ends only the engine. Neither can be
// stopped once it runs.

#include "ReplyOutput.h"

#include <string>
#include <vector>

namespace talmera {

// BAKE: checkpoint, skeleton and output model; exactly 5 fields.
void runBake(const std::vector<std::string>& fields, const Say& say);

// BANK: faiss index and output bank; exactly 4 fields.
void runBank(const std::vector<std::string>& fields, const Say& say);

}  // namespace talmera
