/*
 * Reads a few metadata fields of a skeleton file by plain text search over its meta block, and
 * tells whether a checkpoint summary fits that skeleton.
 */
#include "pth/SkeletonMeta.h"

#include <cstdlib>
#include <string_view>

#include "pth/PthInfo.h"
#include "pth/SkeletonContainer.h"

namespace talmera::pth {
namespace {

constexpr std::size_t kNotFound = std::string::npos;

// Not a JSON parser: the skeleton's meta block is written by our own tools in
// one known shape, and the first textual occurrence of a key wins.
std::size_t jsonValuePos(const std::string& text, const std::string& key) {
    const std::size_t at = text.find('"' + key + '"');
    if (at == kNotFound) return kNotFound;
    const std::size_t colon = text.find(':', at);
    if (colon == kNotFound) return kNotFound;
    // Returns text.size() when only blanks follow the colon, which callers treat as no value.
    const std::size_t value = text.find_first_not_of(" \t", colon + 1);
    return value == kNotFound ? text.size() : value;
}

std::string jsonStr(const std::string& text, const std::string& key) {
    const std::size_t p = jsonValuePos(text, key);
    if (p == kNotFound || p >= text.size() || text[p] != '"') return "";
    // A value that is not a quoted string gives empty text; an unclosed string runs to the end of
    // the text.
    const std::size_t close = text.find('"', p + 1);
    return text.substr(p + 1, close == kNotFound ? kNotFound : close - p - 1);
}

int jsonInt(const std::string& text, const std::string& key) {
    const std::size_t p = jsonValuePos(text, key);
    if (p == kNotFound) return 0;
    // strtol stops at the first non-digit and gives 0 when none leads: "sampleRate": 40000 gives
    // 40000.
    return static_cast<int>(std::strtol(text.c_str() + p, nullptr, 10));
}

}  // namespace

SkeletonMeta readSkeletonMeta(const std::string& path) {
    const Container container = readContainer(path, true);
    const std::string& meta = container.meta;
    SkeletonMeta result;
    result.version = jsonStr(meta, "version");
    result.sr = jsonStr(meta, "sr");
    result.sampleRate = jsonInt(meta, "sampleRate");
    result.block = jsonInt(meta, "block");
    result.dim = jsonInt(meta, "dim");
    result.dynamic = jsonInt(meta, "dynamic") == 1;
    return result;
}

bool skeletonMatches(const SkeletonMeta& meta, const PthInfo& info) {
    if (!info.ok || !info.f0) return false;
    std::string version = info.version;
    // Without a stored version, the embedding width decides: 256 gives v1, 768 gives v2, and
    // anything else leaves it empty.
    if (version.empty()) version = info.embeddingDim == 256 ? "v1" : info.embeddingDim == 768 ? "v2" : "";
    return version == meta.version && meta.sampleRate == info.sampleRate;
}

}  // namespace talmera::pth
