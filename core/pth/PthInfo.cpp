/*
 * Summarizes a checkpoint by opening it over zip byte ranges and copying its metadata and tensor
 * count into a PthInfo, turning any std::exception into error text.
 */
#include "pth/PthInfo.h"

#include "pth/Checkpoint.h"
#include "pth/ZipFile.h"

#include <exception>

namespace talmera::pth {

PthInfo inspectPth(const std::string& path) {
    PthInfo info;
    try {
        // Only the archive's directory and its pickle are read, not the tensors.
        const Checkpoint checkpoint(ZipFile::byRanges(path), path, true);
        info.ok = true;
        info.version = checkpoint.version;
        info.sr = checkpoint.sr;
        info.sampleRate = checkpoint.sampleRate;
        info.f0 = checkpoint.f0;
        info.embeddingDim = checkpoint.embeddingDim();
        info.tensorCount = static_cast<std::int64_t>(checkpoint.tensors.size());
    } catch (const std::exception& e) {
        // The reset matters when a throw comes after ok was set, such as from embeddingDim(): ok
        // still ends false and every field is back at its default.
        info = PthInfo{};
        info.error = e.what();
    }
    return info;
}

}  // namespace talmera::pth
