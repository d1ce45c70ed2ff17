/*
 * Copies each region's fields into a RegionView while holding the store's mutex, so callers read
 * one consistent snapshot and never touch the shared regions afterwards.
 */
#include "editor/RegionView.h"

namespace talmera::ui {

std::vector<RegionView> copyRegions(const RegionStore& store) {
    const juce::ScopedLock lock(store.mutex);
    std::vector<RegionView> views;
    views.reserve(store.regions.size());
    for (const auto& region : store.regions)
        views.push_back({region->id, region->start, region->length, region->dryFile, region->convertedFile,
                         region->status.load(), region->progress.load(), region->converted != nullptr});
    return views;
}

}  // namespace talmera::ui
