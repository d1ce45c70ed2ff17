/*
 * Asks the runtime once per process for the version-19 API table and installs it in the C++
 * wrapper; a failed lookup is never retried, so every later call throws.
 */
#include "ort/OrtApi.h"

#include <mutex>
#include <stdexcept>

namespace talmera {

void ensureOrtApi() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        const OrtApi* api = OrtGetApiBase()->GetApi(kOrtApiVersion);
        if (api == nullptr) return;
        Ort::InitApi(api);
        available = true;
    });
    if (!available) throw std::runtime_error("onnx runtime does not offer api version 19");
}

}  // namespace talmera
