// Arbitrary bytes as a stored zip archive: every entry listed, read whole and
// read in parts must stay inside the archive.
#include "pth/ZipFile.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const talmera::pth::ZipFile zip(std::vector<std::uint8_t>(data, data + size));
        std::vector<std::uint8_t> part(16);
        for (const auto& name : zip.names()) {
            const auto whole = zip.read(name);
            if (whole.size() != zip.entrySize(name)) __builtin_trap();
            try {
                zip.readInto(name, whole.size() / 2, part.data(), std::min<std::uint64_t>(part.size(), whole.size() / 2));
                zip.readInto(name, whole.size(), part.data(), 1);
            } catch (const std::runtime_error&) {
            }
        }
        zip.findBySuffix("/data.pkl");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
