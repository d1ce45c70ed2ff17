/*
 * Tests for RegionStore as these cases expect it to behave. Adding a take removes every region it
 * overlaps, but touching regions and zero-length regions survive. The regions stay sorted by
 * start. Ids count up from 1 and are not reused. A region removed from the store stays readable
 * through a shared pointer the test still holds.
 */
#include "regions/RegionStore.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace talmera {
namespace {

using Span = std::pair<std::int64_t, std::int64_t>;  // start, length

// Flattens getAll() into (start, length) pairs in the store's order, so EXPECT_EQ also checks the
// sort order.
std::vector<Span> spans(const RegionStore& store) {
    std::vector<Span> result;
    for (const auto& region : store.getAll()) result.emplace_back(region->start, region->length);
    return result;
}

TEST(RegionStore, NewTakeReplacesWhatItOverlaps) {
    struct Case {
        const char* what;
        std::vector<Span> before;
        Span added;
        std::vector<Span> after;
    };
    // Worked example: {0,100} covers samples 0–99 and {99,10} covers 99–108, so they share sample
    // 99 and the old region goes. {500,500} ends at 1000, where {1000,500} begins, so both stay.
    const std::vector<Case> cases = {
        {"touching is not overlapping", {{500, 500}, {1500, 500}}, {1000, 500}, {{500, 500}, {1000, 500}, {1500, 500}}},
        {"one take over three", {{0, 100}, {100, 100}, {200, 100}}, {50, 200}, {{50, 200}}},
        {"an empty take removes nothing", {{1000, 500}}, {1200, 0}, {{1000, 500}, {1200, 0}}},
        {"an empty take is never removed", {{1200, 0}}, {1000, 500}, {{1000, 500}, {1200, 0}}},
        {"a new earliest start sorts first", {{500, 100}, {900, 100}}, {0, 100}, {{0, 100}, {500, 100}, {900, 100}}},
        {"one sample of overlap is enough", {{0, 100}}, {99, 10}, {{99, 10}}},
    };
    for (const auto& c : cases) {
        RegionStore store;
        // Each case builds a fresh store. The rate and the empty file play no part in overlap.
        for (const auto& [start, length] : c.before) store.add(start, length, 48000.0, juce::File());
        store.add(c.added.first, c.added.second, 48000.0, juce::File());
        EXPECT_EQ(spans(store), c.after) << c.what;
    }
}

TEST(RegionStore, GivesIncreasingIdsThatNeverReturn) {
    RegionStore store;
    EXPECT_EQ(store.add(0, 100, 48000.0, juce::File())->id, 1);
    EXPECT_EQ(store.add(100, 100, 48000.0, juce::File())->id, 2);
    EXPECT_EQ(store.add(200, 100, 48000.0, juce::File())->id, 3);
    const auto replacing = store.add(0, 300, 48000.0, juce::File());
    EXPECT_EQ(replacing->id, 4);
    {
        // Clears the regions directly, under the store's own mutex. The next id is 5, not 1, so
        // the counter does not depend on which regions remain.
        const juce::ScopedLock lock(store.mutex);
        store.regions.clear();
    }
    EXPECT_EQ(store.add(0, 10, 48000.0, juce::File())->id, 5);
}

TEST(RegionStore, NewRegionIsPendingAndRemovedOnesLiveOnWhileHeld) {
    RegionStore store;
    const auto first = store.add(0, 100, 44100.0, juce::File("/tmp/take-1.wav"));
    EXPECT_EQ(first->status.load(), Region::Pending);
    EXPECT_EQ(first->progress.load(), 0.0f);
    EXPECT_EQ(first->converted, nullptr);
    EXPECT_EQ(first->convertedFile, juce::File());
    EXPECT_EQ(first->sampleRate, 44100.0);
    EXPECT_EQ(first->dryFile, juce::File("/tmp/take-1.wav"));
    // {50,100} overlaps first and replaces it in the store. The test still holds first, so its
    // fields stay valid to read.
    store.add(50, 100, 44100.0, juce::File());
    EXPECT_EQ(store.getAll().size(), 1u);
    EXPECT_EQ(first->start, 0);  // still valid for whoever holds it
}

}  // namespace
}  // namespace talmera
