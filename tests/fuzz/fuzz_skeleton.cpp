// Arbitrary bytes as a skeleton file: the metadata read, the full read, and
// baking it with a minimal checkpoint (a state dict with no tensors), so
// skeletons with an empty manifest reach the template walk.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "pth/Bake.h"
#include "pth/SkeletonContainer.h"
#include "pth/SkeletonMeta.h"
#include "LittleEndianBytes.h"

namespace {

using talmera::test::appendLittle;

void putText(std::vector<std::uint8_t>& bytes, const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// A stored zip holding "ck/data.pkl", the pickle of {"weight": {}}.
std::vector<std::uint8_t> emptyCheckpoint() {
    const std::string name = "ck/data.pkl";
    const std::string pickle("\x80\x02}q\x00(X\x06\x00\x00\x00weightq\x01}q\x02u.", 24);
    const auto size = static_cast<std::uint32_t>(pickle.size());
    const auto nameLength = static_cast<std::uint32_t>(name.size());
    std::vector<std::uint8_t> zip;
    appendLittle(zip, 0x04034b50, 4);
    for (int i = 0; i < 5; ++i) appendLittle(zip, 0, 2);  // version, flags, method, time, date
    appendLittle(zip, 0, 4);                              // crc
    appendLittle(zip, size, 4);
    appendLittle(zip, size, 4);
    appendLittle(zip, nameLength, 2);
    appendLittle(zip, 0, 2);
    putText(zip, name);
    putText(zip, pickle);

    const auto central = static_cast<std::uint32_t>(zip.size());
    appendLittle(zip, 0x02014b50, 4);
    for (int i = 0; i < 6; ++i) appendLittle(zip, 0, 2);  // versions, flags, method, time, date
    appendLittle(zip, 0, 4);                              // crc
    appendLittle(zip, size, 4);
    appendLittle(zip, size, 4);
    appendLittle(zip, nameLength, 2);
    for (int i = 0; i < 4; ++i) appendLittle(zip, 0, 2);  // extra, comment, disk, internal attributes
    appendLittle(zip, 0, 4);                              // external attributes
    appendLittle(zip, 0, 4);                              // local header offset
    putText(zip, name);

    const auto centralSize = static_cast<std::uint32_t>(zip.size()) - central;
    appendLittle(zip, 0x06054b50, 4);
    appendLittle(zip, 0, 2);
    appendLittle(zip, 0, 2);
    appendLittle(zip, 1, 2);
    appendLittle(zip, 1, 2);
    appendLittle(zip, centralSize, 4);
    appendLittle(zip, central, 4);
    appendLittle(zip, 0, 2);
    return zip;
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
