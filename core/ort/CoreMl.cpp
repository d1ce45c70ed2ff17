/*
 * Appends the CoreML execution provider through ONNX Runtime on Apple builds. On other builds it
 * throws unless standInSucceeds is set, and then it returns without appending anything.
 */
#include "ort/CoreMl.h"

#include <atomic>
#include <stdexcept>

#ifdef __APPLE__
#include <coreml_provider_factory.h>
#endif

namespace talmera {
namespace {
std::atomic<bool> standInSucceeds{false};
}  // namespace

void appendCoreMl(Ort::SessionOptions& options, std::uint32_t flags) {
#ifdef __APPLE__
    (void)standInSucceeds;
    Ort::ThrowOnError(OrtSessionOptionsAppendExecutionProvider_CoreML(options, flags));
#else
    (void)options;
    (void)flags;
    // The flag is atomic, so a store from setCoreMlStandInSucceeds on one thread is seen by this
    // load on another.
    if (!standInSucceeds.load()) throw std::runtime_error("CoreML execution provider is not available on this platform");
#endif
}

namespace detail {
void setCoreMlStandInSucceeds(bool succeeds) { standInSucceeds.store(succeeds); }
}  // namespace detail

}  // namespace talmera
