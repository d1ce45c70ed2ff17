#pragma once
// Reads the training vectors out of a faiss IVF,Flat index file (the kind
// voice models ship with) without linking faiss: only the part of faiss's
// serialization that such an index uses is understood.

#include <string>

#include "pth/IndexBank.h"

namespace talmera::pth {

// Every stored vector, placed at the row of its id (its add order). Throws
// std::runtime_error on any file that is not a complete, dense IVF,Flat index.
IndexBank readFaissIndex(const std::string& path);

}  // namespace talmera::pth
