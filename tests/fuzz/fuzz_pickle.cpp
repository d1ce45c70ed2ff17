// Arbitrary bytes as a pickle stream: the machine must refuse or return a
// tree, never crash, and the tree must be safe to walk and release.
#include "pth/Pickle.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const talmera::pth::ValuePtr root = talmera::pth::unpickle(std::vector<std::uint8_t>(data, data + size));
        root->asString();
        if (const auto weight = root->get("weight")) weight->asString();
        for (const auto& item : root->items) item->asString();
        root->asInt();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
