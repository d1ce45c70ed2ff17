#pragma once
// The one place that asks ONNX Runtime for the CoreML execution provider.
// Where the runtime has no CoreML (every non-Apple build) it always fails, so
// callers take their CPU fallback.

#include "ort/OrtApi.h"

#include <cstdint>

namespace talmera {

// Appends CoreML with the given COREML_FLAG_* bits; throws when it cannot.
void appendCoreMl(Ort::SessionOptions& options, std::uint32_t flags);

namespace detail {
// Tests only: on a build without CoreML, makes appendCoreMl succeed without
// appending anything, so the paths taken after a CoreML success can run.
void setCoreMlStandInSucceeds(bool succeeds);
}  // namespace detail

}  // namespace talmera
