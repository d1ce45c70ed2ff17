#pragma once
// The regions in the plug-in's state: which are saved and how, and the store
// rebuilt from a saved "REGIONS" tree. Message thread (or the thread the host
// saves and restores on); the conversion thread may run throughout.

#include "regions/RegionStore.h"

#include <juce_data_structures/juce_data_structures.h>

namespace talmera {

// "REGIONS" with one "REGION" for every region whose capture or converted
// take exists, in the store's order, so that saving loses no region. The
// status written is what the region will need after a reopen: a region being
// converted counts stale when it holds converted audio, else pending; while
// a settings change waits out its quiet time (changeWaiting), converted
// regions count stale; a region without a converted take counts pending
// unless it failed.
juce::ValueTree saveRegions(const RegionStore& store, bool changeWaiting);

// Replaces the store's regions with those of a "REGIONS" tree (an invalid
// tree leaves the store empty). Converted takes are read first, at most each
// region's length, with no lock held; then the store is emptied and every
// region added and set up under one hold of its mutex, so the conversion
// thread never sees one half made. A region whose converted take reads comes
// back with its audio and its saved status (converted when the document has
// none); one without comes back pending (or failed, as saved) when the
// document gives it a status and its capture exists, else it is left out.
// Returns whether a restored region waits for conversion.
bool restoreRegions(RegionStore& store, const juce::ValueTree& regionsTree);

}  // namespace talmera
