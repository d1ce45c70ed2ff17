#pragma once
// What the editor draws of a region, copied under the store's mutex: the
// conversion thread assigns `convertedFile` and the converted audio under that
// mutex, so they are never read from the shared region without it.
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
    bool holdsTake = false;  // converted audio that playback mixes

    std::int64_t end() const { return start + length; }
    // A failed conversion again keeps playing the take converted before it,
    // so it shows and drags as that take; the failure is the status line's.
    bool hasConvertedAudio() const {
        return status == Region::Converted || status == Region::Stale || (status == Region::Failed && holdsTake);
    }
};

// Message thread (or any thread that may take the store's mutex).
std::vector<RegionView> copyRegions(const RegionStore& store);

}  // namespace talmera::ui
