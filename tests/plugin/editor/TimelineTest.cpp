// The waveform display's timeline, grid, lanes and hit test.
#include "Fixtures.h"
#include "editor/Timeline.h"

#include <gtest/gtest.h>

namespace talmera::ui::timeline {
namespace {

// Builds a RegionView from a start and length in samples; the status defaults to Converted and the
// converted file to none.
RegionView region(std::int64_t start, std::int64_t length, int status = Region::Converted,
                  juce::File converted = {}) {
    RegionView view;
    view.start = start;
    view.length = length;
    view.status = status;
    view.convertedFile = converted;
    return view;
}

TEST(Timeline, LengthAndGrid) {
    struct Case {
        const char* name;
        double rate;
        std::vector<RegionView> regions;
        std::optional<std::int64_t> takeEnd;
        int scale;
        double total;
        int step;
    };
    // In these cases the total is 1.08 times the latest of the last region's end, the take's end
    // and ten seconds, plus one sample. A 60 s region end gives 2880000 * 1.08 + 1 = 3110401, and
    // an empty timeline gives 518401. A take ending inside ten seconds changes nothing, and a rate
    // of 0 still gives 11.
    const Case cases[] = {
        {"empty", 48000.0, {}, std::nullopt, 1, 518401.0, 1},
        {"empty at 2x", 48000.0, {}, std::nullopt, 2, 518401.0, 1},
        {"region to 60 s", 48000.0, {region(50 * 48000, 10 * 48000)}, std::nullopt, 1, 3110401.0, 10},
        {"take past the regions", 48000.0, {region(0, 48000)}, 20 * 48000, 1, 1036801.0, 2},
        {"take inside the ten seconds", 48000.0, {}, 48000, 1, 518401.0, 1},
        {"an hour", 48000.0, {region(0, 3600LL * 48000)}, std::nullopt, 1, 186624001.0, 60},
        {"rate below 1", 0.0, {}, std::nullopt, 1, 11.0, 1},
    };
    for (const auto& c : cases) {
        const double total = length(c.rate, c.regions, c.takeEnd);
        EXPECT_EQ(total, c.total) << c.name;
        // Width and scale grow together, so the grid step in seconds does not depend on the scale,
        // as the empty 2x case shows.
        EXPECT_EQ(gridStep(c.rate, 494 * c.scale, total, c.scale), c.step) << c.name;
    }
}

TEST(Timeline, GridLinesOfTheEmptyTimeline) {
    const double total = length(48000.0, {}, std::nullopt);
    const auto lines = gridLines(48000.0, 494, total, 1);
    // A 10.8 s timeline holds the ten whole seconds 1 to 10.
    ASSERT_EQ(lines.size(), 10u);
    for (size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k].seconds, static_cast<int>(k) + 1);
    EXPECT_EQ(lines.front().x, 45);  // 1 s spans 45.7 pixels
    // 10 s is 457.4 pixels, drawn at 457, so x is rounded down.
    EXPECT_EQ(lines.back().x, 457);
}

TEST(Timeline, RegionsAreAtLeastFourPixelsWide) {
    const double total = length(48000.0, {}, std::nullopt);
    for (int s = 1; s <= 3; ++s) {
        // Ten samples are far less than a pixel, yet the span widens to 4 pixels per scale step
        // and still starts at the region's own pixel.
        EXPECT_EQ(span(48000, 10, 494 * s, total, s).getLength(), 4 * s) << s;
        EXPECT_EQ(span(48000, 10, 494 * s, total, s).getStart(), pixelOf(48000, 494 * s, total));
    }
    // Five of 10.8 seconds over 494 pixels is 228.7, which gives 228.
    EXPECT_EQ(span(0, 48000 * 5, 494, total, 1), juce::Range<int>(0, 228));
}

TEST(Timeline, LanesSplitTheDisplay) {
    EXPECT_EQ(upperLane(10, 20, 128, 1), juce::Rectangle<int>(10, 12, 20, 49));
    EXPECT_EQ(lowerLane(10, 20, 128, 1), juce::Rectangle<int>(10, 76, 20, 49));
    // At scale 3 and a height of 384, the lower lane's y 228 and height 147 are three times the 1x
    // values.
    EXPECT_EQ(lowerLane(30, 60, 384, 3), juce::Rectangle<int>(30, 228, 60, 147));
}

TEST(Timeline, HitTestPicksConvertedRegionsInTheLowerLane) {
    test::ScratchDir dir;
    const auto made = [&](const char* name) {
        const juce::File file(juce::String((dir.path() / name).string()));
        file.replaceWithText("x");
        return file;
    };
    const auto a = made("a.wav"), b = made("b.wav");
    const juce::File missing(juce::String((dir.path() / "gone.wav").string()));
    const std::vector<RegionView> regions{
        region(0, 48000, Region::Converted, a),                 // x 0..45
        region(2 * 48000, 48000, Region::Stale, b),             // x 91..136
        region(4 * 48000, 48000, Region::Pending, a),           // no converted audio
        region(6 * 48000, 48000, Region::Converted, missing),   // file gone
        region(8 * 48000, 48000, Region::Converted, juce::File()),
    };
    const double total = length(48000.0, regions, std::nullopt);
    struct Case {
        int x, y, hit;
    };
    // The result is the region's index, or -1. Region 0 hits only within x 0 to 44 and lower-lane
    // rows 76 to 124; x 45, y 75 and y 125 fall just outside, and y 30 lies in the upper lane.
    // (100, 80) hits the Stale region. x 200, 300 and 380 fall on the Pending region, the missing
    // file and the empty file, and all three miss.
    const Case cases[] = {
        {10, 100, 0}, {0, 76, 0},    {44, 124, 0},  {45, 100, -1}, {10, 125, -1}, {10, 75, -1},
        {10, 30, -1}, {100, 80, 1},  {200, 100, -1}, {300, 100, -1}, {380, 100, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hitConverted(regions, {c.x, c.y}, 494, 128, total, 1), c.hit) << c.x << "," << c.y;
}

}  // namespace
}  // namespace talmera::ui::timeline
