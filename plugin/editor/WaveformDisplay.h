#pragma once
// The screen in the middle of the editor: the host's timeline with every
// region's captured audio in the upper lane ("ORG") and its converted audio or
// conversion state in the lower lane ("CNV"), a time grid, the take being
// captured and the play position. A converted region drags out as its WAV.
// Reads everything from the processor when it paints, every 50 ms.
//
// Message thread only; the thumbnails load on the cache's own thread.
#include "editor/RegionView.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class TalmeraAudioProcessor;

namespace talmera::ui {

class WaveformDisplay : public juce::Component, public juce::Timer {
public:
    struct Thumbs {
        std::unique_ptr<juce::AudioThumbnail> dry;
        std::unique_ptr<juce::AudioThumbnail> converted;
        juce::String convertedPath;  // the file `converted` shows
    };

    // Seams, the framework's by default: starting an external drag of files
    // from a component, and the clock in ms that paces the "PROCESSING" pulse.
    using DragStarter = std::function<void(const juce::StringArray& files, juce::Component* source)>;
    using Clock = std::function<double()>;

    explicit WaveformDisplay(TalmeraAudioProcessor& processor);
    ~WaveformDisplay() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    void setScale(int n) {
        scale = n;
        repaint();
    }

    // The thumbnails made for a region id; null before it was painted and
    // once it has left the store.
    const Thumbs* thumbsFor(int regionId) const;
    // The converted file the current press picked; empty when none.
    const juce::String& pickedFile() const { return dragFile; }

    DragStarter startDrag;
    Clock clockMs;

private:
    // The regions and the painted timeline's length, read afresh.
    struct Frame {
        std::vector<RegionView> regions;
        double rate;
        double total;
        std::optional<std::int64_t> takeStart;
        std::int64_t takeLength;
    };
    Frame readFrame() const;

    void updateThumbnails(const std::vector<RegionView>& regions);
    std::unique_ptr<juce::AudioThumbnail> thumbnailOf(const juce::File& file);
    void paintRegion(juce::Graphics& g, const Frame& frame, const RegionView& region);
    void paintLowerLaneText(juce::Graphics& g, const RegionView& region, juce::Rectangle<int> box);

    juce::String dragFile;
    bool dragStarted = false;
    TalmeraAudioProcessor& processorRef;
    int scale = 2;
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbCache{64};
    std::map<int, Thumbs> thumbs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveformDisplay)
};

// Fills the four strips of thickness `strip` along the inside of box.
void outline(juce::Graphics& g, juce::Rectangle<int> box, int strip);

}  // namespace talmera::ui
