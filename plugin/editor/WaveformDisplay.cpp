/*
 * Paints the timeline screen from a frame read afresh from the processor on each paint: the
 * regions copied under the store's mutex, the host rate and the take being captured. Thumbnails
 * are kept per region id. The dry one is made once, and the converted one is rebuilt when its path
 * changes. A press runs the same timeline hit test as painting and remembers the picked file. A
 * drag past the threshold then hands that file to the drag seam, once per press.
 */
#include "editor/WaveformDisplay.h"

#include "editor/FaceText.h"
#include "editor/PixelFont.h"
#include "editor/Skin.h"
#include "editor/SkinImages.h"
#include "editor/Timeline.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace talmera::ui {

namespace {

// Each thumbnail point sums up 256 source samples; this is the resolution passed to every
// AudioThumbnail.
constexpr int kSamplesPerThumbSample = 256;
// Pixels the pointer must move after a press before the file drag starts.
constexpr int kDragThreshold = 6;
constexpr int kProcessingWidth = 59;  // unscaled width of "PROCESSING"

// Maps an opacity to a byte, clamping values outside [0, 1]; 0.4 gives 102.
juce::uint8 alphaByte(double a) {
    if (a <= 0.0) return 0;
    if (a >= 1.0) return 255;
    return static_cast<juce::uint8>(std::lround(a * 255.0));
}

}  // namespace

// The strips lie inside the box, so the outline never spills past it; the corners are filled
// twice.
void outline(juce::Graphics& g, juce::Rectangle<int> box, int strip) {
    g.fillRect(box.getX(), box.getY(), box.getWidth(), strip);
    g.fillRect(box.getX(), box.getBottom() - strip, box.getWidth(), strip);
    g.fillRect(box.getX(), box.getY(), strip, box.getHeight());
    g.fillRect(box.getRight() - strip, box.getY(), strip, box.getHeight());
}

WaveformDisplay::WaveformDisplay(TalmeraAudioProcessor& processor)
    : startDrag([](const juce::StringArray& files, juce::Component* source) {
          juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, source, nullptr);
      }),
      clockMs([] { return juce::Time::getMillisecondCounterHiRes(); }),
      processorRef(processor) {
    // Lets thumbnails read the region files in the basic formats.
    formatManager.registerBasicFormats();
    // Not opaque, so whatever lies behind the screen shows through wherever nothing is painted.
    setOpaque(false);
    // Repaints every 50 ms, so progress, the take and the play position move without any change
    // notification.
    startTimer(50);
}

WaveformDisplay::~WaveformDisplay() = default;

void WaveformDisplay::timerCallback() { repaint(); }

const WaveformDisplay::Thumbs* WaveformDisplay::thumbsFor(int regionId) const {
    const auto found = thumbs.find(regionId);
    return found == thumbs.end() ? nullptr : &found->second;
}

WaveformDisplay::Frame WaveformDisplay::readFrame() const {
    Frame frame;
    frame.regions = copyRegions(processorRef.regions);
    frame.rate = timeline::usableRate(processorRef.hostSampleRate.load());
    // A take shows only while Recording or Finishing and once its start sample is 0 or more.
    const int captureState = processorRef.capture.state.load();
    const auto start = processorRef.capture.startSample.load();
    frame.takeLength = processorRef.capture.capturedLength.load();
    const bool capturing = captureState == CaptureEngine::Recording || captureState == CaptureEngine::Finishing;
    if (capturing && start >= 0) frame.takeStart = start;
    // The take's end, start plus captured length, stretches the timeline just as a region's end
    // does.
    frame.total = timeline::length(frame.rate, frame.regions,
                                   frame.takeStart ? std::optional(*frame.takeStart + frame.takeLength)
                                                   : std::nullopt);
    return frame;
}

std::unique_ptr<juce::AudioThumbnail> WaveformDisplay::thumbnailOf(const juce::File& file) {
    // The thumbnail owns the FileInputSource it is given.
    auto thumbnail = std::make_unique<juce::AudioThumbnail>(kSamplesPerThumbSample, formatManager, thumbCache);
    thumbnail->setSource(new juce::FileInputSource(file));
    return thumbnail;
}

void WaveformDisplay::updateThumbnails(const std::vector<RegionView>& regions) {
    // Ids never return, so a region that left the store is gone for good.
    std::erase_if(thumbs, [&](const auto& entry) {
        return std::none_of(regions.begin(), regions.end(), [&](const auto& r) { return r.id == entry.first; });
    });
    for (const auto& region : regions) {
        auto& entry = thumbs[region.id];
        // The dry thumbnail is made once, as soon as the captured file exists, and is never
        // replaced.
        if (!entry.dry && region.dryFile.existsAsFile()) entry.dry = thumbnailOf(region.dryFile);
        const auto path = region.convertedFile.getFullPathName();
        // Rebuilt only when the path differs from the one shown. While a region has no converted
        // audio, the old thumbnail stays in the entry and is simply not drawn.
        if (region.hasConvertedAudio() && region.convertedFile.existsAsFile() && path != entry.convertedPath) {
            entry.converted = thumbnailOf(region.convertedFile);
            entry.convertedPath = path;
        }
    }
}

void WaveformDisplay::paint(juce::Graphics& g) {
    const int s = scale;
    const int width = getWidth(), height = getHeight(), half = height / 2;
    // One frame feeds the grid, the regions and the take, so all of them share the same total and
    // line up.
    const Frame frame = readFrame();

    // Each grid line is one scale unit wide, with its seconds label just to its right.
    for (const auto& line : timeline::gridLines(frame.rate, width, frame.total, s)) {
        g.setColour(skin::screenGrid);
        g.fillRect(line.x, 0, s, height);
        pixelfont::draw(g, line.x + 2 * s, 2 * s, s, skin::screenDim, face::timeLabel(line.seconds));
    }
    g.setColour(skin::screenGrid);
    // The rule at half height divides the upper lane from the lower one.
    g.fillRect(0, half, width, s);
    pixelfont::draw(g, 4 * s, 4 * s, s, skin::screenDim, "ORG");
    pixelfont::draw(g, 4 * s, half + 4 * s, s, skin::screenDim, "CNV");

    // Must run before paintRegion: it creates an entry in thumbs for every region in the frame,
    // and paintRegion relies on that entry existing.
    updateThumbnails(frame.regions);
    for (const auto& region : frame.regions) paintRegion(g, frame, region);

    // The take is drawn only once samples have arrived, as a translucent red box in the upper lane
    // with a red outline.
    if (frame.takeStart && frame.takeLength > 0) {
        const auto xs = timeline::span(*frame.takeStart, frame.takeLength, width, frame.total, s);
        const auto box = timeline::upperLane(xs.getStart(), xs.getLength(), height, s);
        g.setColour(skin::recordRed.withAlpha(static_cast<juce::uint8>(0x26)));
        g.fillRect(box);
        g.setColour(skin::recordRed);
        outline(g, box, s);
    }

    // The stamp's place is given in unscaled screen pixels and multiplied by the scale like
    // everything else.
    g.drawImageAt(skin::logoStamp(s), 455 * s, 92 * s);

    const auto position = processorRef.hostPosition.load();
    // Only a position of 0 or more draws the play line.
    if (position >= 0) {
        g.setColour(skin::screenInk.withAlpha(static_cast<juce::uint8>(0xd9)));
        g.fillRect(timeline::pixelOf(position, width, frame.total), 0, s, height);
    }
}

void WaveformDisplay::paintRegion(juce::Graphics& g, const Frame& frame, const RegionView& region) {
    const int s = scale;
    const auto xs = timeline::span(region.start, region.length, getWidth(), frame.total, s);
    // updateThumbnails has already run for this frame's regions, so entry is never end() here.
    const auto entry = thumbs.find(region.id);
    const auto drawThumbnail = [&](const std::unique_ptr<juce::AudioThumbnail>& thumbnail, juce::Rectangle<int> box) {
        // Draws nothing until the thumbnail has loaded some length, so a file still being read
        // leaves its box empty.
        if (!thumbnail || thumbnail->getTotalLength() <= 0.0) return;
        g.setColour(skin::screenInk);
        // Keeps a 2-unit margin inside the outline and clamps at 0 for very narrow boxes; at scale
        // 2, a 20-pixel box leaves 12.
        const auto inner = juce::Rectangle<int>(box.getX() + 2 * s, box.getY() + 2 * s,
                                                std::max(box.getWidth() - 4 * s, 0),
                                                std::max(box.getHeight() - 4 * s, 0));
        // Draws channel 0 over the thumbnail's whole length, fitted to the box with a vertical
        // zoom of 0.9.
        thumbnail->drawChannel(g, inner, 0.0, thumbnail->getTotalLength(), 0, 0.9f);
    };

    const auto upper = timeline::upperLane(xs.getStart(), xs.getLength(), getHeight(), s);
    g.setColour(skin::screenInk);
    outline(g, upper, s);
    drawThumbnail(entry->second.dry, upper);

    const auto lower = timeline::lowerLane(xs.getStart(), xs.getLength(), getHeight(), s);
    // Stale audio draws at half opacity. A Failed region that still holds a take also lands in
    // this branch.
    if (region.hasConvertedAudio()) {
        g.setColour(region.status == Region::Stale ? skin::screenInk.withAlpha(static_cast<juce::uint8>(0x80))
                                                   : skin::screenInk);
        outline(g, lower, s);
        drawThumbnail(entry->second.converted, lower);
    } else if (region.status == Region::Pending || region.status == Region::Converting) {
        // Pending shows an empty bar. Converting fills the lane by progress, so 0.5 on a 100-pixel
        // lane fills 50.
        const float p = region.status == Region::Converting ? region.progress : 0.0f;
        g.setColour(skin::peri.withAlpha(static_cast<juce::uint8>(0x40)));
        g.fillRect(lower.withWidth(std::max(static_cast<int>(static_cast<float>(lower.getWidth()) * p), 0)));
        g.setColour(skin::screenInk.withAlpha(static_cast<juce::uint8>(0xb2)));
        outline(g, lower, s);
        paintLowerLaneText(g, region, lower);
    } else {
        g.setColour(skin::recordRed);
        outline(g, lower, s);
        const juce::String text = "FAILED";
        // Centres vertically by taking half of 7 * s from the lane's centre, as paintLowerLaneText
        // does.
        pixelfont::draw(g, face::centredStart(lower.getCentreX(), text, s),
                        lower.getY() + lower.getHeight() / 2 - (7 * s) / 2, s, skin::recordRed, text);
    }
}

void WaveformDisplay::paintLowerLaneText(juce::Graphics& g, const RegionView& region, juce::Rectangle<int> box) {
    const int s = scale;
    const int cx = box.getX() + box.getWidth() / 2;
    const int cy = box.getY() + box.getHeight() / 2;
    const int centredTop = cy - (7 * s) / 2;
    if (region.status == Region::Pending) {
        pixelfont::draw(g, face::centredStart(cx, "QUEUED", s), centredTop, s, skin::screenInk, "QUEUED");
        return;
    }
    // Progress is truncated, not rounded, so 0.999 shows 99%.
    const juce::String percent = juce::String(static_cast<int>(region.progress * 100.0f)) + "%";
    // A lane narrower than the PROCESSING width plus 8 units shows only the percentage; at scale
    // 2, that means below 134 pixels.
    if (box.getWidth() < (kProcessingWidth + 8) * s) {
        pixelfont::draw(g, face::centredStart(cx, percent, s), centredTop, s, skin::screenInk, percent);
        return;
    }
    const double t = clockMs() * 0.001;
    // The dot count cycles through 1, 2 and 3, advancing every 0.45 s.
    const int dots = static_cast<int>(t / 0.45) % 3 + 1;
    // The pulse swings between 0.4 and 1.0 with a 2.4 s period.
    const double pulse = (std::sin(2.0 * juce::MathConstants<double>::pi * t / 2.4) * 0.5 + 0.5) * 0.6 + 0.4;
    // The word starts at a fixed left edge, so the growing dots extend to the right without
    // shifting it; the percentage sits below.
    pixelfont::draw(g, cx - (kProcessingWidth * s) / 2, cy - 8 * s, s, skin::screenInk.withAlpha(alphaByte(pulse)),
                    "PROCESSING" + juce::String::repeatedString(".", dots));
    pixelfont::draw(g, face::centredStart(cx, percent, s), cy + 2 * s, s,
                    skin::screenInk.withAlpha(static_cast<juce::uint8>(0xd9)), percent);
}

void WaveformDisplay::mouseDown(const juce::MouseEvent& e) {
    const Frame frame = readFrame();
    // Reads a fresh frame rather than the last painted one, so the test uses current regions and
    // the current total.
    const int hit = timeline::hitConverted(frame.regions, e.getPosition(), getWidth(), getHeight(), frame.total, scale);
    // An empty path means this press starts no drag.
    dragFile = hit < 0 ? juce::String() : frame.regions[static_cast<size_t>(hit)].convertedFile.getFullPathName();
    // Reset on every press, so each press can start at most one drag.
    dragStarted = false;
}

void WaveformDisplay::mouseDrag(const juce::MouseEvent& e) {
    // At most one drag per press, and none when the press missed every converted region.
    if (dragStarted || dragFile.isEmpty()) return;
    // The 6-pixel threshold is not multiplied by the scale.
    if (e.getDistanceFromDragStart() < kDragThreshold) return;
    dragStarted = true;
    // Hands the single picked file to the seam.
    startDrag(juce::StringArray(dragFile), this);
}

}  // namespace talmera::ui
