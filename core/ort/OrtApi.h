#pragma once
// Every use of ONNX Runtime goes through here first: the runtime is asked for
// API version 19 (the oldest table this code relies on), whatever the version
// of the library that is loaded, so one build runs on every newer runtime.

#include <onnxruntime_cxx_api.h>

namespace talmera {

inline constexpr int kOrtApiVersion = 19;

// Initialises the C++ wrapper's API table once per process; thread-safe.
// Throws std::runtime_error when the loaded runtime does not offer version 19.
void ensureOrtApi();

}  // namespace talmera
