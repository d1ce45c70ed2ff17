#pragma once
// The instance's regions in timeline order, none overlapping another.
//
// `mutex` (recursive) guards `regions` and the regions' convertedFile and
// converted. The message thread (new takes, restore, staling, snapshot
// building) and the conversion thread (choosing regions, storing converted
// audio) lock it and work on `regions` directly; the audio thread never
// touches the store.

#include "Region.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace talmera {

class RegionStore {
public:
    RegionStore() = default;
    ~RegionStore();
    RegionStore(const RegionStore&) = delete;
    RegionStore& operator=(const RegionStore&) = delete;

    // Adds a pending region with the next id. Every region it overlaps (half-
    // open spans) leaves the store; their files stay on disk, and a removed
    // region lives on while someone still holds it.
    std::shared_ptr<Region> add(std::int64_t start, std::int64_t length, double sampleRate, const juce::File& dryFile);

    // A copy of `regions` taken under the mutex.
    std::vector<std::shared_ptr<Region>> getAll() const;

    mutable juce::CriticalSection mutex;
    std::vector<std::shared_ptr<Region>> regions;  // ascending start

private:
    int nextId = 1;  // never reset, so an id never returns
};

}  // namespace talmera
