#pragma once
// The names of a synthesizer's variant files, beside the model: "<stem>_dyn.onnx"
// for the dynamic-shape one and "<stem>_b<N>.onnx" for a fixed length of N
// frames. Written by whoever bakes the variants, read by the pipeline.

#include <string>

namespace talmera {

std::string dynamicVariantName(const std::string& stem);
std::string fixedVariantName(const std::string& stem, int frames);

// The path names the dynamic-shape variant: 10 bytes or more ending in "_dyn.onnx".
bool isDynamicVariant(const std::string& path);

// The N after the path's last "_b", read as a leading number; 0 when there is
// none (no "_b", or letters after it).
int fixedVariantFrames(const std::string& path);

}  // namespace talmera
