/*
 * Saves each region of the store as a "REGION" tree with the status it should have after a reopen,
 * and rebuilds the store from such trees. savedStatus turns a live status into a saved one, and
 * readBack checks one saved region and tries to load its converted take. restoreRegions reads
 * every region before it takes the store's mutex, then replaces the store's contents under that
 * single hold.
 */
#include "RegionsState.h"

#include "StateDocument.h"
#include "conversion/AudioFiles.h"

#include <memory>
#include <optional>
#include <vector>

namespace talmera {
namespace {

// One region read back and ready to enter the store, built before the store's mutex is taken.
struct RestoredRegion {
    SavedRegion saved;
    Region::Status status = Region::Pending;
    std::shared_ptr<juce::AudioBuffer<float>> audio;  // null when the converted take did not read
};

// For example, a Converting region that holds audio and still has its take on disk saves as Stale,
// so it is converted again after a reopen; a Converted region saved while a settings change waits
// also saves as Stale.
Region::Status savedStatus(const Region& region, bool holdsAudio, bool hasConvertedTake, bool changeWaiting) {
    switch (static_cast<Region::Status>(region.status.load())) {
        case Region::Failed: return Region::Failed;
        case Region::Pending: return Region::Pending;
        case Region::Converting: return holdsAudio && hasConvertedTake ? Region::Stale : Region::Pending;
        case Region::Stale: return hasConvertedTake ? Region::Stale : Region::Pending;
        case Region::Converted: break;
    }
    if (!hasConvertedTake) return Region::Pending;
    return changeWaiting ? Region::Stale : Region::Converted;
}

std::optional<RestoredRegion> readBack(const juce::ValueTree& tree) {
    auto saved = readRegion(tree);
    if (!saved) return std::nullopt;
    RestoredRegion restored{*saved, Region::Pending, nullptr};
    if (saved->convertedFile.existsAsFile()) {
        auto audio = std::make_shared<juce::AudioBuffer<float>>();
        double fileRate = 0.0;
        // A take that fails to read leaves audio null, and the region then falls to the capture
        // checks below.
        if (io::loadMono(saved->convertedFile, *audio, fileRate, saved->length)) restored.audio = std::move(audio);
    }
    if (restored.audio != nullptr) {
        // A document with no status counts a readable take as converted.
        restored.status = saved->status.value_or(Region::Converted);
        return restored;
    }
    // Without a readable take, the region is kept only when the document gave it a status and its
    // capture exists, so there is input to convert again.
    if (!saved->status || !saved->dryFile.existsAsFile()) return std::nullopt;
    // The take that did not read is forgotten, so the restored region names no converted file.
    restored.saved.convertedFile = juce::File();
    restored.status = *saved->status == Region::Failed ? Region::Failed : Region::Pending;
    return restored;
}

}  // namespace

juce::ValueTree saveRegions(const RegionStore& store, bool changeWaiting) {
    juce::ValueTree tree("REGIONS");
    for (const auto& region : store.getAll()) {
        SavedRegion saved{region->start, region->length, region->sampleRate, region->dryFile, {}, {}};
        bool holdsAudio = false;
        {
            // convertedFile and converted change only under this mutex; they are copied out so the
            // file checks below run with the lock released.
            const juce::ScopedLock lock(store.mutex);
            saved.convertedFile = region->convertedFile;
            holdsAudio = region->converted != nullptr;
        }
        const bool hasConvertedTake = saved.convertedFile.existsAsFile();
        if (!hasConvertedTake) saved.convertedFile = juce::File();
        // A region with neither a converted take nor a capture on disk could not be restored, so
        // it is not written.
        if (!hasConvertedTake && !saved.dryFile.existsAsFile()) continue;
        saved.status = savedStatus(*region, holdsAudio, hasConvertedTake, changeWaiting);
        tree.appendChild(regionTree(saved), nullptr);
    }
    return tree;
}

bool restoreRegions(RegionStore& store, const juce::ValueTree& regionsTree) {
    std::vector<RestoredRegion> restored;
    for (const auto& child : regionsTree)
        if (auto region = readBack(child)) restored.push_back(std::move(*region));

    bool anyWaits = false;
    // One hold covers the clear and every add, and add takes this same recursive mutex again
    // without blocking.
    const juce::ScopedLock lock(store.mutex);
    store.regions.clear();
    for (auto& r : restored) {
        auto region = store.add(r.saved.start, r.saved.length, r.saved.sampleRate, r.saved.dryFile);
        region->convertedFile = r.saved.convertedFile;
        region->converted = std::move(r.audio);
        region->status = r.status;
        // Progress is full only for regions that came back with audio.
        region->progress = region->converted != nullptr ? 1.0f : 0.0f;
        // Failed and Converted regions do not ask the engine for work.
        anyWaits = anyWaits || r.status == Region::Pending || r.status == Region::Stale;
    }
    return anyWaits;
}

}  // namespace talmera
