#pragma once
// The parts of a skeleton file as stored: meta text, manifest, template bytes.
// Shared by the metadata reader and the baker; nothing else needs it.

#include <cstdint>
#include <string>
#include <vector>

namespace talmera::pth {

struct ManifestEntry {
    std::string onnxName;       // initializer name in the template's graph
    std::string checkpointKey;  // state-dict key of the tensor that fills it
    std::uint8_t dtype = 0;     // ONNX element type code, 1 = FLOAT
    std::vector<std::int64_t> dims;  // expected shape, -1 = any size
};

struct Container {
    std::string meta;  // JSON text
    std::vector<ManifestEntry> entries;
    std::vector<std::uint8_t> model;  // ONNX ModelProto without weights
};

// With metaOnly, entries and model stay empty and are not read at all.
// Throws "cannot open: ", "cannot read: ", "skeleton file truncated" or
// "not a Talmera skeleton (.tlsk): " + path.
Container readContainer(const std::string& path, bool metaOnly);

}  // namespace talmera::pth
