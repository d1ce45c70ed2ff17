// Arbitrary bytes as a skeleton file: the metadata read, the full read, and
// baking it with a minimal checkpoint (a state dict with no tensors), so
// skeletons with an empty manifest reach the template walk.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "StoredZip.h"
#include "pth/Bake.h"
#include "pth/SkeletonContainer.h"
#include "pth/SkeletonMeta.h"

namespace {

// A stored zip holding "ck/data.pkl", the pickle of {"weight": {}}.
std::vector<std::uint8_t> emptyCheckpoint() {
    const std::string pickle("\x80\x02}q\x00(X\x06\x00\x00\x00weightq\x01}q\x02u.", 24);
    return talmera::test::StoredZip().add("ck/data.pkl", pickle).build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static talmera::fuzz::MemoryFile input;
    static talmera::fuzz::MemoryFile checkpointFile;
    static const std::vector<std::uint8_t> checkpointBytes = emptyCheckpoint();
    static const std::string checkpoint = checkpointFile.hold(checkpointBytes.data(), checkpointBytes.size());

    const std::string skeleton = input.hold(data, size);
    try {
        (void)talmera::pth::readSkeletonMeta(skeleton);
        const talmera::pth::Container container = talmera::pth::readContainer(skeleton, false);
        talmera::fuzz::check(container.model.size() <= size);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        talmera::pth::bake(checkpoint, skeleton, (talmera::fuzz::outputFolder() / "model.onnx").string());
    } catch (const std::exception&) {
    }
    return 0;
}
