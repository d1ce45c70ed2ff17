// The waveform display on a real processor: presses and drags, thumbnails,
// the lower lane by status and the take in progress.
#include "../support/FloatWav.h"
#include "EditorFixture.h"
#include "Pixels.h"
#include "editor/PixelFont.h"
#include "editor/Skin.h"
#include "editor/Timeline.h"

namespace talmera::test {
namespace {

class WaveformTest : public EditorTest {
protected:
    WaveformTest() {
        display.startDrag = [this](const juce::StringArray& files, juce::Component* source) {
            drags.push_back(files);
            EXPECT_EQ(source, &display);
        };
        display.clockMs = [this] { return nowMs; };
        processor->hostSampleRate = 48000.0;
    }

    juce::File wav(const juce::String& name, float level = 0.5f) {
        const auto file = home.folder("takes").getChildFile(name);
        std::vector<float> samples(24000);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = level * std::sin(static_cast<float>(i) * 0.03f);
        writeFloatWav(file.getFullPathName().toStdString(), samples, 48000);
        return file;
    }
    std::shared_ptr<Region> region(std::int64_t startSeconds, std::int64_t seconds, int status,
                                   const juce::File& converted = {}, const juce::File& dry = {}) {
        auto added = processor->regions.add(startSeconds * 48000, seconds * 48000, 48000.0, dry);
        const juce::ScopedLock lock(processor->regions.mutex);
        added->convertedFile = converted;
        added->status = status;
        return added;
    }
    juce::Image paintDisplay() { return display.createComponentSnapshot(display.getLocalBounds(), true, 1.0f); }
    void press(juce::Point<int> at) { display.mouseDown(mouseAt(display, at, juce::ModifierKeys::leftButtonModifier)); }
    void dragTo(juce::Point<int> at, juce::Point<int> from) {
        display.mouseDrag(mouseAt(display, at, juce::ModifierKeys::leftButtonModifier, from));
    }
    template <typename Ready>
    bool waitFor(Ready&& ready) {
        const auto end = juce::Time::getMillisecondCounter() + 5000;
        while (!ready()) {
            if (juce::Time::getMillisecondCounter() > end) return false;
            pumpMessages(10);
        }
        return true;
    }

    talmera::ui::WaveformDisplay& display = EditorTestAccess::waveform(*editor);
    std::vector<juce::StringArray> drags;
};

TEST_F(WaveformTest, OneDragPerPressFromSixPixels) {
    const auto converted = wav("converted.wav");
    region(0, 2, Region::Converted, converted);  // x 0 to 91 at 1x
    const juce::Point<int> start{40, 100};
    press(start);
    EXPECT_EQ(display.pickedFile(), converted.getFullPathName());
    dragTo({45, 100}, start);
    EXPECT_TRUE(drags.empty());
    dragTo({46, 100}, start);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], juce::StringArray(converted.getFullPathName()));
    dragTo({80, 110}, start);
    EXPECT_EQ(drags.size(), 1u);

    press(start);  // a new press may drag again
    dragTo({40, 90}, start);
    EXPECT_EQ(drags.size(), 2u);

    press({40, 30});  // the upper lane picks nothing
    EXPECT_TRUE(display.pickedFile().isEmpty());
    dragTo({90, 30}, {40, 30});
    EXPECT_EQ(drags.size(), 2u);
}

// During a capture past every region the painted timeline includes the take;
// a press must pick what is drawn under the pointer on that same timeline.
TEST_F(WaveformTest, PressDuringACaptureUsesThePaintedTimeline) {
    const auto first = wav("first.wav"), second = wav("second.wav");
    region(0, 4, Region::Converted, first);
    region(6, 3, Region::Converted, second);
    processor->capture.state = CaptureEngine::Recording;
    processor->capture.startSample = 10 * 48000;
    processor->capture.capturedLength = 50 * 48000;  // timeline now 64.8 s: second at x 45 to 68
    const auto image = paintDisplay();
    EXPECT_EQ(image.getPixelAt(45, 76), skin::screenInk);  // the second region's box is drawn there
    press({50, 100});
    EXPECT_EQ(display.pickedFile(), second.getFullPathName());
    press({20, 100});
    EXPECT_EQ(display.pickedFile(), first.getFullPathName());
    // The take: a red box in the upper lane from x 76.
    EXPECT_EQ(image.getPixelAt(76, 12), skin::recordRed);
}

TEST_F(WaveformTest, ThumbnailsLoadAndFollowANewConvertedFile) {
    const auto dry = wav("dry.wav"), first = wav("first.wav"), second = wav("second.wav", 0.9f);
    auto added = region(0, 1, Region::Converted, first, dry);
    const auto missingDry = home.folder("takes").getChildFile("gone.wav");
    region(3, 1, Region::Converted, home.folder("takes").getChildFile("gone-too.wav"), missingDry);

    paintDisplay();
    const auto* thumbs = display.thumbsFor(added->id);
    ASSERT_NE(thumbs, nullptr);
    ASSERT_TRUE(thumbs->dry && thumbs->converted);
    EXPECT_TRUE(waitFor([&] { return thumbs->dry->isFullyLoaded() && thumbs->converted->isFullyLoaded(); }));
    EXPECT_NEAR(thumbs->dry->getTotalLength(), 0.5, 1e-6);
    EXPECT_EQ(thumbs->convertedPath, first.getFullPathName());

    const auto* before = thumbs->converted.get();
    paintDisplay();
    EXPECT_EQ(thumbs->converted.get(), before);  // the same file is not loaded again
    {
        const juce::ScopedLock lock(processor->regions.mutex);
        added->convertedFile = second;
    }
    paintDisplay();
    EXPECT_EQ(thumbs->convertedPath, second.getFullPathName());
    EXPECT_TRUE(waitFor([&] { return thumbs->converted->isFullyLoaded(); }));

    const auto* missing = display.thumbsFor(added->id + 1);
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->dry);
    EXPECT_FALSE(missing->converted);
    // A region that leaves the store takes its thumbnails along.
    processor->regions.add(0, 48000, 48000.0, dry);  // overlaps the first region, which leaves
    paintDisplay();
    EXPECT_EQ(display.thumbsFor(added->id), nullptr);
    EXPECT_NE(display.thumbsFor(added->id + 1), nullptr);

    // Outline only: the box's inside stays clear.
    const auto image = paintDisplay();
    const int x0 = ui::timeline::pixelOf(3 * 48000, 494, 518401.0);
    EXPECT_EQ(image.getPixelAt(x0, 80), skin::screenInk);
    EXPECT_EQ(image.getPixelAt(x0 + 10, 100).getAlpha(), 0);
}

// A failed conversion again keeps playing the take converted before it: its
// lower lane shows that take as a converted region's does, and a press there
// picks it for dragging out. A region that never converted stays failed.
TEST_F(WaveformTest, AFailedRegionStillPlayingATakeShowsAndDragsIt) {
    const auto take = wav("take.wav");
    const auto lane = ui::timeline::lowerLane(0, 91, 128, 1);  // 2 s at 1x
    const juce::Point<int> inLane{40, 100};
    // The lane as drawn once the region's converted thumbnail, if any, has loaded.
    const auto paintLane = [&](const std::shared_ptr<Region>& shown) {
        paintDisplay();
        const auto* thumbs = display.thumbsFor(shown->id);
        EXPECT_TRUE(waitFor([&] { return !thumbs->converted || thumbs->converted->isFullyLoaded(); }));
        return paintDisplay().getClippedImage(lane);
    };
    const auto place = [&](int status, bool playsTake) {
        auto placed = region(0, 2, status, playsTake ? take : juce::File());
        if (playsTake) {
            const juce::ScopedLock lock(processor->regions.mutex);
            placed->converted = std::make_shared<juce::AudioBuffer<float>>(1, 96000);
        }
        return placed;
    };
    const auto converted = paintLane(place(Region::Converted, true));

    // Shown and dragged as the converted take exactly when it plays one.
    const struct {
        const char* name;
        bool playsTake;
        const char* review;
    } cases[] = {
        {"failed, its earlier take plays", true, "waveform_failed_playing_a_take.png"},
        {"failed, nothing converted", false, "waveform_failed_with_nothing_converted.png"},
    };
    for (const auto& c : cases) {
        const auto failed = place(Region::Failed, c.playsTake);  // takes the place of the one before
        const auto drawn = paintLane(failed);
        saveForReview(paintDisplay(), c.review);
        EXPECT_EQ(samePixels(drawn, converted), c.playsTake) << c.name;
        EXPECT_EQ(drawn.getPixelAt(0, 0) == skin::recordRed, !c.playsTake) << c.name;
        press(inLane);
        EXPECT_EQ(display.pickedFile(), c.playsTake ? take.getFullPathName() : juce::String()) << c.name;
    }
}

TEST_F(WaveformTest, LowerLaneByStatus) {
    // 2.2 s are 100 pixels at 1x, 1.3 s are 60.
    processor->hostSampleRate = 48000.0;
    const auto wide = processor->regions.add(0, 105600, 48000.0, juce::File());  // x 0 to 100
    wide->status = Region::Converting;
    wide->progress = 0.42f;
    const auto narrow = processor->regions.add(120000, 64000, 48000.0, juce::File());  // x 114 to 175
    narrow->status = Region::Converting;
    narrow->progress = 0.42f;
    region(4, 1, Region::Pending);
    region(6, 1, Region::Failed);
    nowMs = 600.0;  // the pulse at full strength; two dots

    const auto image = paintDisplay();
    const auto box = [](std::int64_t start, std::int64_t length) {
        const auto xs = ui::timeline::span(start, length, 494, 518401.0, 1);
        return ui::timeline::lowerLane(xs.getStart(), xs.getLength(), 128, 1);
    };
    const auto textIn = [&](juce::Rectangle<int> lane, const juce::String& text, juce::Colour colour) {
        const auto expected = drawn(494, 128, [&](juce::Graphics& g) {
            ui::pixelfont::draw(g, 0, 0, 1, colour, text);
        });
        const auto ink = inkBounds(expected);
        for (int y = lane.getY(); y < lane.getBottom(); ++y)
            for (int x = lane.getX(); x < lane.getRight(); ++x) {
                bool all = true;
                for (int ty = 0; ty <= ink.getBottom() && all; ++ty)
                    for (int tx = 0; tx <= ink.getRight() && all; ++tx)
                        if (inked(expected, tx, ty)) all = image.getPixelAt(x + tx, y + ty) == colour;
                if (all) return true;
            }
        return false;
    };
    const auto wideBox = box(0, 105600), narrowBox = box(120000, 64000);
    ASSERT_GE(wideBox.getWidth(), 67);
    ASSERT_LT(narrowBox.getWidth(), 67);
    EXPECT_TRUE(textIn(wideBox, "PROCESSING..", skin::screenInk));
    EXPECT_FALSE(textIn(narrowBox, "PROCESSING", skin::screenInk));
    EXPECT_TRUE(textIn(narrowBox, "42%", skin::screenInk));
    EXPECT_TRUE(textIn(box(4 * 48000, 48000), "QUEUED", skin::screenInk));
    EXPECT_TRUE(textIn(box(6 * 48000, 48000), "FAILED", skin::recordRed));
    EXPECT_EQ(image.getPixelAt(box(6 * 48000, 48000).getX(), 80), skin::recordRed);
}

}  // namespace
}  // namespace talmera::test
