/*
 * Pure functions that map host sample positions to display pixels. The waveform display calls them
 * both while painting and while testing a press, so the layout and the hit test always agree.
 */
#include "editor/Timeline.h"

#include <algorithm>

namespace talmera::ui::timeline {

double usableRate(double hostRate) { return std::max(hostRate, 1.0); }

double length(double hostRate, const std::vector<RegionView>& regions, std::optional<std::int64_t> takeEnd) {
    // Ten seconds at the usable rate is the floor; at 48000 Hz that is 480000 samples.
    auto samples = static_cast<std::int64_t>(10.0 * usableRate(hostRate));
    for (const auto& region : regions) samples = std::max(samples, region.end());
    if (takeEnd) samples = std::max(samples, *takeEnd);
    // Adds 8 % and then one sample, so the result is never 0; 480000 becomes 518401.
    return static_cast<double>(static_cast<std::int64_t>(static_cast<double>(samples) * 1.08) + 1);
}

int pixelOf(std::int64_t p, int width, double total) {
    // For example, p 240000 on a 988-pixel width with total 518401 gives 457.
    return static_cast<int>(static_cast<float>(static_cast<double>(p) * width / total));
}

int gridStep(double hostRate, int width, double total, int scale) {
    const double rate = usableRate(hostRate);
    // Tries steps from finest to coarsest. With rate 48000, width 988, total 518401 and scale 2,
    // one second spans about 91 pixels, which clears 88, so the step is 1.
    for (const int step : {1, 2, 5, 10, 30}) {
        const auto samples = static_cast<std::int64_t>(rate * step);
        if (static_cast<float>(static_cast<double>(samples) * width / total) >= static_cast<float>(44 * scale))
            return step;
    }
    return 60;
}

std::vector<GridLine> gridLines(double hostRate, int width, double total, int scale) {
    const double rate = usableRate(hostRate);
    const int step = gridStep(rate, width, total, scale);
    std::vector<GridLine> lines;
    // Starts at k 1 and stops before any line at or past total, so there is no line at time 0 or
    // at the end.
    for (int k = 1; rate * k * step < total; ++k)
        lines.push_back({pixelOf(static_cast<std::int64_t>(rate * k * step), width, total), k * step});
    return lines;
}

juce::Rectangle<int> upperLane(int x, int w, int height, int scale) {
    return {x, 12 * scale, w, height / 2 - 15 * scale};
}

juce::Rectangle<int> lowerLane(int x, int w, int height, int scale) {
    return {x, height / 2 + 12 * scale, w, height / 2 - 15 * scale};
}

juce::Range<int> span(std::int64_t start, std::int64_t length, int width, double total, int scale) {
    const int x0 = pixelOf(start, width, total);
    const int x1 = pixelOf(start + length, width, total);
    // A region narrower than 4 * scale pixels still gets that width, so it stays visible and can
    // be pressed.
    return {x0, x0 + std::max(x1 - x0, 4 * scale)};
}

int hitConverted(const std::vector<RegionView>& regions, juce::Point<int> pointer, int width, int height,
                 double total, int scale) {
    for (size_t i = 0; i < regions.size(); ++i) {
        const auto& region = regions[i];
        // Only a region with converted audio whose file has a path and exists on disk can be
        // picked.
        if (!region.hasConvertedAudio() || region.convertedFile.getFullPathName().isEmpty() ||
            !region.convertedFile.existsAsFile())
            continue;
        const auto xs = span(region.start, region.length, width, total, scale);
        // Returns the first match in snapshot order, so with overlapping boxes the earlier region
        // wins.
        if (lowerLane(xs.getStart(), xs.getLength(), height, scale).contains(pointer)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace talmera::ui::timeline
