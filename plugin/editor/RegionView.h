#pragma once
// What the editor draws of a region, copied under the store's mutex: the
// conversion thread assigns `convertedFile` under that mutex, so it is never
// read from the shared region without it.
#include "regions/RegionStore.h"

#include <cstdint>
#include <vector>

namespace talmera::ui {

struct RegionView {
    int id = 0;
    std::int64_t start = 0;
    std::int64_t length = 0;
    juce::File dryFile;
    juce::File convertedFile;
    int status = Region::Pending;
    float progress = 0.0f;

    std::int64_t end() const { return start + length; }
    bool hasConvertedAudio() const { return status == Region::Converted || status == Region::Stale; }
};

// Message thread (or any thread that may take the store's mutex).
std::vector<RegionView> copyRegions(const RegionStore& store);

}  // namespace talmera::ui
