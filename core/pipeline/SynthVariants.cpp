/*
 * Builds and parses synthesizer variant file names from a stem: one fixed suffix marks the
 * dynamic-shape variant, and a marker followed by a frame count marks a fixed-length one.
 */
#include "pipeline/SynthVariants.h"

#include <cstdlib>
#include <string_view>

namespace talmera {
namespace {

constexpr std::string_view kDynamicSuffix = "_dyn.onnx";
constexpr std::string_view kFixedMarker = "_b";

}  // namespace

std::string dynamicVariantName(const std::string& stem) { return stem + std::string(kDynamicSuffix); }

std::string fixedVariantName(const std::string& stem, int frames) {
    return stem + std::string(kFixedMarker) + std::to_string(frames) + ".onnx";
}

bool isDynamicVariant(const std::string& path) {
    return path.size() > kDynamicSuffix.size() && std::string_view(path).ends_with(kDynamicSuffix);
}

int fixedVariantFrames(const std::string& path) {
    const std::size_t marker = path.rfind(kFixedMarker);
    if (marker == std::string::npos) return 0;
    // For "voice_b64.onnx", atoi reads 64 after the last marker and stops at the dot.
    return std::atoi(path.c_str() + marker + kFixedMarker.size());
}

}  // namespace talmera
