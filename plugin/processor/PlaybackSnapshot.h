#pragma once
// What the audio thread plays: an immutable list of converted regions, built
// from the store on the message thread and never changed after publication.

#include "regions/RegionStore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace talmera {

struct PlaybackRegion {
    std::int64_t start = 0;
    std::int64_t length = 0;  // the region's length, cut to the buffer's sample count
    std::shared_ptr<juce::AudioBuffer<float>> buffer;  // converted mono audio, shared with the region
};

struct PlaybackSnapshot {
    std::vector<PlaybackRegion> regions;  // ascending start, none overlapping
};

// The playable regions of the store: the converted, stale, converting and
// failed ones that hold converted audio (a failed region holds it when an
// earlier conversion succeeded), captured within 0.5 Hz of the host's rate. Locks the
// store's mutex while it scans.
std::shared_ptr<const PlaybackSnapshot> buildPlaybackSnapshot(const RegionStore& store, double hostRate);

// Mixes the snapshot into the block that starts at host sample `pos`: inside
// a region every channel becomes channel x (1 - wet) + converted x wet.
// Audio thread: no allocation, no lock.
void mixPlayback(juce::AudioBuffer<float>& block, const PlaybackSnapshot& snapshot, std::int64_t pos, float wet);

}  // namespace talmera
