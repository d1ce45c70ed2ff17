/*
 * Keeps the regions under a recursive mutex. add drops every region the new one overlaps and keeps
 * the vector sorted by start. getAll hands out a copy, and the destructor empties the vector while
 * it holds the lock.
 */
#include "RegionStore.h"

#include <algorithm>

namespace talmera {

RegionStore::~RegionStore() {
    const juce::ScopedLock lock(mutex);
    while (!regions.empty()) regions.pop_back();
}

std::shared_ptr<Region> RegionStore::add(std::int64_t start, std::int64_t length, double sampleRate,
                                         const juce::File& dryFile) {
    const juce::ScopedLock lock(mutex);
    auto region = std::make_shared<Region>(nextId++, start, length, sampleRate, dryFile);
    // An empty span overlaps nothing, whichever side it is on.
    std::erase_if(regions, [&](const std::shared_ptr<Region>& r) {
        // Spans are half-open: [100, 200) and [200, 300) do not overlap, because 200 < 200 is
        // false.
        return length > 0 && r->length > 0 && r->start < start + length && start < r->start + r->length;
    });
    regions.push_back(region);
    std::sort(regions.begin(), regions.end(),
              [](const auto& a, const auto& b) { return a->start < b->start; });
    return region;
}

std::vector<std::shared_ptr<Region>> RegionStore::getAll() const {
    const juce::ScopedLock lock(mutex);
    return regions;
}

}  // namespace talmera
