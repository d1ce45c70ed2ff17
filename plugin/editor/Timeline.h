#pragma once
// The waveform display's timeline: its length, the mapping of host samples to
// pixels, the time grid, the lanes and the hit test. Painting and pressing use
// these same functions, so a press picks the region drawn under the pointer.
#include "editor/RegionView.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace talmera::ui::timeline {

// Samples the display spans: at least ten seconds, every region's end and the
// take being captured (its end, when given), plus 8 % of room; never 0.
double length(double hostRate, const std::vector<RegionView>& regions, std::optional<std::int64_t> takeEnd);

// A host rate below 1 counts as 1.
double usableRate(double hostRate);

// The x pixel of sample position p on a display `width` pixels wide.
int pixelOf(std::int64_t p, int width, double total);

// Seconds between grid lines: the first of 1, 2, 5, 10 and 30 that leaves at
// least 44 unscaled pixels between lines, else 60.
int gridStep(double hostRate, int width, double total, int scale);

struct GridLine {
    int x;
    int seconds;
};
// Every grid line after time 0 inside the timeline.
std::vector<GridLine> gridLines(double hostRate, int width, double total, int scale);

// The lanes of a display `height` pixels high: the upper ("ORG") and the
// lower ("CNV") lane, each spanning [x, x + w).
juce::Rectangle<int> upperLane(int x, int w, int height, int scale);
juce::Rectangle<int> lowerLane(int x, int w, int height, int scale);

// The horizontal span of samples [start, start + length) as (x, w), at least
// 4 unscaled pixels wide.
juce::Range<int> span(std::int64_t start, std::int64_t length, int width, double total, int scale);

// The first region with a converted file on disk whose lower-lane box holds
// (x, y); -1 when none.
int hitConverted(const std::vector<RegionView>& regions, juce::Point<int> pointer, int width, int height,
                 double total, int scale);

}  // namespace talmera::ui::timeline
