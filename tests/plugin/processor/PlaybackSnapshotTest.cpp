/*
 * Checks how buildPlaybackSnapshot picks regions from a RegionStore for one host rate and trims
 * their lengths, and how regionsUiState turns region statuses into a single UI state. Each case
 * builds a fresh store and sets status and converted buffer by hand, then reads only the snapshot
 * or the state, so no conversion thread takes part. The tables pin the rule: a region plays when
 * it holds a converted buffer, is not Pending, and its rate lies less than half a hertz from the
 * host rate.
 */
#include "processor/PlaybackSnapshot.h"
#include "ProcessorFixture.h"
#include "processor/UiState.h"

#include <gtest/gtest.h>

namespace talmera::test {
namespace {

TEST(PlaybackSnapshot, TakesRegionsThatHoldAudioAtTheHostRate) {
    struct Case {
        int status;
        bool withBuffer;
        double rate;
        bool plays;
    };
    // The rate rows bound the tolerance: 0.49 Hz either side of 48000 still plays, 0.5 Hz does
    // not, so the match is strictly under half a hertz; 44100 drops the region outright.
    const std::vector<Case> cases = {
        {Region::Converted, true, 48000.0, true},
        {Region::Stale, true, 48000.0, true},
        {Region::Converting, true, 48000.0, true},  // converted again: keeps playing meanwhile
        {Region::Converting, false, 48000.0, false},
        {Region::Pending, true, 48000.0, false},
        {Region::Failed, true, 48000.0, true},  // a re-conversion failed: the earlier one plays on
        {Region::Failed, false, 48000.0, false},  // never converted: dry
        {Region::Converted, false, 48000.0, false},
        {Region::Converted, true, 48000.49, true},
        {Region::Converted, true, 47999.51, true},
        {Region::Converted, true, 48000.5, false},
        {Region::Converted, true, 47999.5, false},
        {Region::Converted, true, 44100.0, false},
    };
    for (const auto& c : cases) {
        RegionStore store;
        auto region = store.add(100, 50, c.rate, juce::File());
        region->status = c.status;
        // One channel of 50 samples, the region's own length, so only status and rate decide
        // whether the region is taken.
        if (c.withBuffer) region->converted = std::make_shared<juce::AudioBuffer<float>>(1, 50);
        const auto snapshot = buildPlaybackSnapshot(store, 48000.0);
        EXPECT_EQ(snapshot->regions.size(), c.plays ? 1u : 0u)
            << "status " << c.status << " buffer " << c.withBuffer << " rate " << c.rate;
    }
}

TEST(PlaybackSnapshot, CutsLengthToTheShorterOfRegionAndAudio) {
    RegionStore store;
    // Length becomes the smaller of region length and buffer samples: 1000 against 600 gives 600,
    // 300 against 900 gives 300, and the start is kept as given.
    addConverted(store, 0, 1000, 48000.0, 600, 1.0f);     // audio shorter than the region
    addConverted(store, 2000, 300, 48000.0, 900, 1.0f);   // audio longer than the region
    const auto snapshot = buildPlaybackSnapshot(store, 48000.0);
    ASSERT_EQ(snapshot->regions.size(), 2u);
    EXPECT_EQ(snapshot->regions[0].start, 0);
    EXPECT_EQ(snapshot->regions[0].length, 600);
    EXPECT_EQ(snapshot->regions[1].start, 2000);
    EXPECT_EQ(snapshot->regions[1].length, 300);
}

TEST(UiState, FollowsTheRegions) {
    struct Case {
        std::vector<int> statuses;
        UiState expected;
    };
    // Empty or all-Failed gives Idle; any Pending, Converting or Stale region gives Processing
    // even beside a converted one; otherwise one converted region is enough for Ready.
    const std::vector<Case> cases = {
        {{}, Idle},
        {{Region::Failed, Region::Failed}, Idle},
        {{Region::Converted, Region::Failed}, Ready},
        {{Region::Converted, Region::Stale}, Processing},
        {{Region::Pending}, Processing},
        {{Region::Converting, Region::Converted}, Processing},
    };
    for (const auto& c : cases) {
        RegionStore store;
        std::int64_t start = 0;
        // Starts step by 100 (100, 200, …) with length 10, so the regions never overlap; each
        // status is set straight after add.
        for (const int status : c.statuses) store.add(start += 100, 10, 48000.0, juce::File())->status = status;
        EXPECT_EQ(regionsUiState(store.getAll()), c.expected) << c.statuses.size();
    }
}

}  // namespace
}  // namespace talmera::test
