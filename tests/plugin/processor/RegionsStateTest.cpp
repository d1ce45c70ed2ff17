/*
 * Tests saving a RegionStore to a REGIONS tree and restoring it, with each saved tree passed
 * through XML text first. Session writes throwaway mono WAV files in a scratch folder, and
 * attachTake gives a region loaded audio under the store's mutex. The table test crosses every
 * region status with the files still on disk, checking the status written and the status restored,
 * with the status attribute kept and stripped. The other tests cover large positions and
 * fractional rates, takes cut to the region's length, overlapping restored regions with id
 * numbering, and the flag restoreRegions returns.
 */
#include "processor/RegionsState.h"
#include "processor/StateDocument.h"

#include "Fixtures.h"
#include "conversion/AudioFiles.h"

#include <gtest/gtest.h>

namespace talmera {
namespace {

// Used both as each region's length and as each WAV's length, so a take exactly fills its region
// unless a test asks otherwise.
constexpr int kTakeFrames = 400;

// dir is built from scratch's path, so scratch must stay declared first: members initialise in
// declaration order.
struct Session {
    test::ScratchDir scratch;
    juce::File dir{scratch.path().string()};

    // A mono WAV of `frames` samples counting up from `first` / 1000.
    juce::File wav(const juce::String& name, int frames = kTakeFrames, float first = 0.0f) const {
        // Sample i holds first + i / 1000; with the defaults, 400 frames run from 0.0 to 0.399.
        juce::AudioBuffer<float> audio(1, frames);
        for (int i = 0; i < frames; ++i) audio.setSample(0, i, first + static_cast<float>(i) / 1000.0f);
        const auto file = dir.getChildFile(name);
        // EXPECT, not ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void, and this one returns the file.
        EXPECT_TRUE(io::writeWav(file, audio, 48000.0));
        return file;
    }
};

// Gives a region a converted take, as the conversion thread does.
void attachTake(RegionStore& store, Region& region, const juce::File& take) {
    // The file is loaded before the lock is taken, so only the two assignments run under the
    // store's mutex, together, as readers holding that mutex expect.
    auto audio = std::make_shared<juce::AudioBuffer<float>>();
    double rate = 0.0;
    // On a failed load, ASSERT returns from this helper early and the region stays without a take.
    ASSERT_TRUE(io::loadMono(take, *audio, rate));
    const juce::ScopedLock lock(store.mutex);
    region.convertedFile = take;
    region.converted = std::move(audio);
}

// Strips every region's status, so restoring must decide from the files alone; callers pass a copy
// because ValueTree copies share their data.
juce::ValueTree withoutStatus(juce::ValueTree regions) {
    for (auto region : regions) region.removeProperty("status", nullptr);
    return regions;
}

// Every property comes back as a string, as it would from a saved project.
juce::ValueTree throughText(const juce::ValueTree& tree) { return juce::ValueTree::fromXml(tree.toXmlString()); }

TEST(RegionsState, SaveAndRestoreOverEveryStatus) {
    // Which of the two files are still on disk when the store is saved.
    enum Files { TakeAndCapture, CaptureOnly, TakeOnly, Neither };
    // Marks a case where the region must not come back at all.
    const int kDropped = -1;
    // Read a row across: "converted, change waiting" saves as "stale" and restores as Stale, but
    // with the status stripped the take file alone restores it as Converted.
    const struct {
        const char* what;
        Region::Status status;
        bool holdsTake;  // a converted take was attached before files were removed
        Files files;     // what is left on disk at saving
        bool changeWaiting;
        const char* savedAs;  // nullptr: not saved
        int restored;         // status after restoring the saved document
        int restoredWithoutStatus;
    } cases[] = {
        {"converted", Region::Converted, true, TakeAndCapture, false, "converted", Region::Converted, Region::Converted},
        {"converted, change waiting", Region::Converted, true, TakeAndCapture, true, "stale", Region::Stale, Region::Converted},
        {"stale", Region::Stale, true, TakeAndCapture, false, "stale", Region::Stale, Region::Converted},
        {"failed after a conversion", Region::Failed, true, TakeAndCapture, false, "failed", Region::Failed, Region::Converted},
        {"failed", Region::Failed, false, CaptureOnly, false, "failed", Region::Failed, kDropped},
        {"pending", Region::Pending, false, CaptureOnly, true, "pending", Region::Pending, kDropped},
        {"converting with audio", Region::Converting, true, TakeAndCapture, false, "stale", Region::Stale, Region::Converted},
        {"converting, first time", Region::Converting, false, CaptureOnly, false, "pending", Region::Pending, kDropped},
        {"converted, take deleted", Region::Converted, true, CaptureOnly, false, "pending", Region::Pending, kDropped},
        {"converted, capture deleted", Region::Converted, true, TakeOnly, false, "converted", Region::Converted, Region::Converted},
        {"stale, capture deleted", Region::Stale, true, TakeOnly, false, "stale", Region::Stale, Region::Converted},
        {"pending, capture deleted", Region::Pending, false, Neither, false, nullptr, kDropped, kDropped},
        {"converted, both deleted", Region::Converted, true, Neither, false, nullptr, kDropped, kDropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Session per case, so one case's deleted files never affect the next.
        Session session;
        const auto capture = session.wav("capture_7.wav");
        // The take is named after the capture and sits in its folder, which restoring expects of a
        // converted file.
        const auto take = session.wav("capture_7_v_r1.wav");
        RegionStore store;
        auto region = store.add(1000, kTakeFrames, 48000.0, capture);
        // The take is attached before the status is forced, so a region can hold audio in memory
        // under any status.
        if (c.holdsTake) attachTake(store, *region, take);
        region->status = c.status;
        // Files are deleted after the take is attached: the region still holds audio, so saving
        // must look at the disk, not at memory.
        if (c.files == TakeOnly || c.files == Neither) {
            ASSERT_TRUE(capture.deleteFile());
        }
        if (c.files == CaptureOnly || c.files == Neither) {
            ASSERT_TRUE(take.deleteFile());
        }

        const auto saved = throughText(saveRegions(store, c.changeWaiting));
        // Only the two cases where both files are gone save nothing.
        ASSERT_EQ(saved.getNumChildren(), c.savedAs == nullptr ? 0 : 1);
        if (c.savedAs == nullptr) continue;
        EXPECT_EQ(saved.getChild(0)["status"].toString(), c.savedAs);
        // The conv attribute names the take only if its file is still there, even when the region
        // held its audio in memory.
        EXPECT_EQ(saved.getChild(0)["conv"].toString(), take.existsAsFile() ? take.getFullPathName() : "");

        for (const bool keepStatus : {true, false}) {
            RegionStore restoredStore;
            // Both restores read the same saved tree; the stripped one works on a deep copy so
            // saved keeps its status for the first.
            restoreRegions(restoredStore, keepStatus ? saved : withoutStatus(saved.createCopy()));
            const int expected = keepStatus ? c.restored : c.restoredWithoutStatus;
            const auto all = restoredStore.getAll();
            ASSERT_EQ(all.size(), expected == kDropped ? 0u : 1u) << "status kept: " << keepStatus;
            if (expected == kDropped) continue;
            const auto& r = *all[0];
            EXPECT_EQ(r.status.load(), expected) << "status kept: " << keepStatus;
            // Whether audio comes back depends only on the take file, whatever the status, and
            // progress follows it: 1 with audio, 0 without.
            const bool withAudio = take.existsAsFile();
            EXPECT_EQ(r.converted != nullptr, withAudio);
            EXPECT_EQ(r.convertedFile, withAudio ? take : juce::File());
            EXPECT_EQ(r.progress.load(), withAudio ? 1.0f : 0.0f);
            // The capture path is restored even in the cases where that file was deleted.
            EXPECT_EQ(r.dryFile, capture);
        }
    }
}

// Starts beyond the 32-bit range and a fractional rate must survive the trip through text exactly.
TEST(RegionsState, RoundTripKeepsPositionsAndRates) {
    Session session;
    RegionStore store;
    const struct {
        std::int64_t start;
        double rate;
    } placed[] = {{5'000'000'000LL, 44100.0}, {9'000'000'000LL, 88200.5}};
    for (int i = 0; i < 2; ++i) {
        const auto stem = "capture_" + juce::String(i + 1);
        auto region = store.add(placed[i].start, kTakeFrames, placed[i].rate, session.wav(stem + ".wav"));
        attachTake(store, *region, session.wav(stem + "_r1.wav"));
        region->status = Region::Converted;
    }
    RegionStore restored;
    // All restored regions are Converted, so nothing waits and restoreRegions returns false.
    EXPECT_FALSE(restoreRegions(restored, throughText(saveRegions(store, false))));
    const auto all = restored.getAll();
    ASSERT_EQ(all.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(all[i]->start, placed[i].start);
        EXPECT_EQ(all[i]->sampleRate, placed[i].rate);
        EXPECT_EQ(all[i]->length, kTakeFrames);
    }
}

TEST(RegionsState, ReadsNoMoreOfATakeThanTheRegionSpans) {
    Session session;
    // A 1000-frame take behind a 300-frame region: only 300 samples are loaded.
    const auto take = session.wav("capture_3_r1.wav", 1000);
    juce::ValueTree regions("REGIONS");
    // The capture itself is never written; the region has a path for it, the take and no status.
    regions.appendChild(regionTree({0, 300, 48000.0, session.dir.getChildFile("capture_3.wav"), take, {}}), nullptr);
    RegionStore store;
    restoreRegions(store, regions);
    ASSERT_EQ(store.getAll().size(), 1u);
    EXPECT_EQ(store.getAll()[0]->converted->getNumSamples(), 300);
}

TEST(RegionsState, OverlappingRegionsKeepTheLaterAndIdsGoOn) {
    Session session;
    juce::ValueTree regions("REGIONS");
    // With 400-frame lengths, regions at 0 and 200 overlap and the one at 5000 stands alone.
    for (const auto& [start, name] : {std::pair{0, "capture_1"}, std::pair{200, "capture_2"}, std::pair{5000, "capture_3"}})
        regions.appendChild(regionTree({start, kTakeFrames, 48000.0, session.dir.getChildFile(juce::String(name) + ".wav"),
                                        session.wav(juce::String(name) + "_r1.wav"), {}}),
                            nullptr);
    RegionStore store;
    // These three regions are gone after restoring (two remain), yet the ids handed out to them
    // are not reused.
    for (int i = 0; i < 3; ++i) store.add(100000 + i * 1000, 10, 48000.0, {});  // ids 1 to 3
    restoreRegions(store, regions);
    const auto all = store.getAll();
    ASSERT_EQ(all.size(), 2u);
    // The one at 200, later both in the document and on the timeline, is the one kept.
    EXPECT_EQ(all[0]->start, 200);
    EXPECT_EQ(all[0]->dryFile.getFileName(), "capture_2.wav");
    // Restored ids continue past those already handed out rather than starting again at 1.
    EXPECT_EQ(all[0]->id, 5);
    EXPECT_EQ(all[1]->id, 6);
}

TEST(RegionsState, RestoredRegionsThatWaitAreReported) {
    Session session;
    juce::ValueTree regions("REGIONS");
    // A region with a capture but no take, saved as Pending, so it still waits for conversion.
    regions.appendChild(regionTree({0, kTakeFrames, 48000.0, session.wav("capture_4.wav"), {}, Region::Pending}), nullptr);
    RegionStore store;
    // true because a restored region waits; restoring an empty REGIONS tree then returns false and
    // leaves the store empty, so restoring replaces rather than merges.
    EXPECT_TRUE(restoreRegions(store, regions));
    EXPECT_FALSE(restoreRegions(store, juce::ValueTree("REGIONS")));
    EXPECT_TRUE(store.getAll().empty());
}

}  // namespace
}  // namespace talmera
