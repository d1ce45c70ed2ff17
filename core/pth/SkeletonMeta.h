#pragma once
// Skeleton files (.tlsk): an ONNX synthesizer template without weights plus a
// manifest naming the checkpoint tensor behind each initializer. This is the
// metadata side: what a skeleton is for, and whether it fits a checkpoint.

#include <string>

namespace talmera::pth {

struct PthInfo;

struct SkeletonMeta {
    std::string version;  // "v1" or "v2"
    std::string sr;       // sample-rate label, e.g. "40k"
    int sampleRate = 0;
    int block = 0;         // frame count of a fixed-length template
    int dim = 0;           // feature dimension of the content input
    bool dynamic = false;  // the template takes any frame count
};

// Reads only the meta block (manifest and template are not looked at).
// Missing or malformed keys read as "", 0 or false. Throws std::runtime_error
// when the file cannot be read or is not a skeleton.
SkeletonMeta readSkeletonMeta(const std::string& path);

// True when the skeleton was made for this checkpoint's generation and
// sample rate; only pitch-guided checkpoints have skeletons. Never throws.
bool skeletonMatches(const SkeletonMeta& meta, const PthInfo& info);

}  // namespace talmera::pth
