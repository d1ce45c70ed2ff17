#include "pth/SkeletonContainer.h"

#include <stdexcept>

#include "pth/Cursor.h"
#include "pth/FileBytes.h"

namespace talmera::pth {
namespace {

constexpr char kMagic[] = "TLSK1\n";
constexpr std::size_t kMagicSize = 6;
// nameLen, keyLen, dtype and rank: the least an entry can occupy.
constexpr std::size_t kSmallestEntry = 6;

ManifestEntry readEntry(Cursor& in) {
    ManifestEntry entry;
    entry.onnxName = in.str(in.u16());
    entry.checkpointKey = in.str(in.u16());
    entry.dtype = in.u8();
    const std::uint8_t rank = in.u8();
    in.needItems(rank, 8);
    entry.dims.reserve(rank);
    for (std::uint8_t i = 0; i < rank; ++i) entry.dims.push_back(in.i64());
    return entry;
}

}  // namespace

Container readContainer(const std::string& path, bool metaOnly) {
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    Cursor in(bytes.data(), bytes.size(), "skeleton file truncated");
    if (in.str(kMagicSize) != std::string(kMagic, kMagicSize))
        throw std::runtime_error("not a Talmera skeleton (.tlsk): " + path);

    Container container;
    container.meta = in.str(in.u32());
    if (metaOnly) return container;

    const std::uint32_t entryCount = in.u32();
    // The count comes from the file: it must fit in what is left before any
    // memory is set aside for it.
    in.needItems(entryCount, kSmallestEntry);
    container.entries.reserve(entryCount);
    for (std::uint32_t i = 0; i < entryCount; ++i) container.entries.push_back(readEntry(in));

    const std::size_t modelSize = in.remaining();
    const std::uint8_t* model = in.take(modelSize);
    container.model.assign(model, model + modelSize);
    return container;
}

}  // namespace talmera::pth
