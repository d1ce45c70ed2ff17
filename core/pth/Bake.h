#pragma once
// Baking: a voice checkpoint becomes a runnable ONNX synthesizer by filling a
// skeleton's template with the checkpoint's tensors, without any
// machine-learning framework. The template's bytes are copied, not parsed
// into objects; only the graph field is re-encoded to take the initializers.

#include <string>

namespace talmera::pth {

// Writes the model to outPath, which exists only once complete. Throws
// std::runtime_error: the skeleton's and the checkpoint's read errors as they
// are, manifest faults ("checkpoint is missing tensor '...' ...", "shape
// mismatch on ..."), template faults ("corrupt protobuf" ...) and
// "cannot write: " + outPath. Two bakes of one output may run at once.
void bake(const std::string& checkpointPath, const std::string& skeletonPath, const std::string& outPath);

}  // namespace talmera::pth
