/*
 * Turns the region store into the immutable list the audio thread plays, and mixes that list into
 * a host block. buildPlaybackSnapshot filters regions through playable while it holds the store's
 * lock, and copies each region's start, its length cut to the audio actually held, and a shared
 * pointer to its buffer. mixPlayback intersects each entry with the block's span of host samples
 * and crossfades it with the dry signal in place.
 */
#include "PlaybackSnapshot.h"

#include <algorithm>
#include <cmath>

namespace talmera {

namespace {
// A region captured at 48000 Hz still plays on a 48000.3 Hz host, but stays dry on a 44100 Hz one.
constexpr double kRateTolerance = 0.5;  // Hz

bool playable(const Region& region, double hostRate) {
    const int status = region.status.load();
    // A region converted again keeps playing its previous conversion while the
    // new one runs, and after the new one failed; one that never converted
    // holds no audio and stays dry.
    const bool hasPlayableStatus = status == Region::Converted || status == Region::Stale ||
                                   status == Region::Converting || status == Region::Failed;
    return hasPlayableStatus && region.converted != nullptr && std::abs(region.sampleRate - hostRate) < kRateTolerance;
}
}  // namespace

std::shared_ptr<const PlaybackSnapshot> buildPlaybackSnapshot(const RegionStore& store, double hostRate) {
    auto snapshot = std::make_shared<PlaybackSnapshot>();
    const juce::ScopedLock lock(store.mutex);
    for (const auto& region : store.regions) {
        if (!playable(*region, hostRate)) continue;
        // A region spanning 1000 samples whose converted buffer holds only 900 is entered with
        // length 900, so the mix never reads past the buffer.
        const auto available = static_cast<std::int64_t>(region->converted->getNumSamples());
        snapshot->regions.push_back({region->start, std::min(region->length, available), region->converted});
    }
    return snapshot;
}

void mixPlayback(juce::AudioBuffer<float>& block, const PlaybackSnapshot& snapshot, std::int64_t pos, float wet) {
    const std::int64_t blockEnd = pos + block.getNumSamples();
    for (const auto& region : snapshot.regions) {
        const std::int64_t a = std::max(pos, region.start);
        // Block at pos 1000 with 512 samples (end 1512), region start 1200, length 100: a = 1200,
        // b = 1300, count 100, written from block offset 200 and read from buffer offset 0.
        const std::int64_t b = std::min(region.start + region.length, blockEnd);
        // Skips regions that end before the block or start at or after its end.
        if (b - a <= 0 || region.buffer == nullptr) continue;
        const int count = static_cast<int>(b - a);
        // Only channel 0 of the converted buffer is read; that one mono source goes into every
        // output channel.
        const float* source = region.buffer->getReadPointer(0, static_cast<int>(a - region.start));
        for (int channel = 0; channel < block.getNumChannels(); ++channel) {
            float* out = block.getWritePointer(channel, static_cast<int>(a - pos));
            // Scaling first and then adding leaves out x (1 - wet) + source x wet in place, with
            // no temporary buffer.
            juce::FloatVectorOperations::multiply(out, 1.0f - wet, count);
            juce::FloatVectorOperations::addWithMultiply(out, source, wet, count);
        }
    }
}

}  // namespace talmera
