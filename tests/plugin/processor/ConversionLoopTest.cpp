// The whole loop as a musician uses it: a model chosen, a take of a tone
// captured while the host plays, converted in the background by the real
// talmera-convd, and played back converted over the take's span; a pitch
// change converts it again while the old conversion plays on.

#include "ConversionFixture.h"
#include "ProcessorFixture.h"
#include "ScopedEnv.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <numbers>
#include <optional>

namespace talmera {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 480;
constexpr std::int64_t kTakeStart = 96000;
constexpr int kTakeBlocks = 300;  // 3 s
constexpr double kInputHz = 220.0;

// The frequency (2 Hz steps, 60...800 Hz) with the most energy.
int dominantHz(const std::vector<float>& x) {
    int best = 0;
    double bestPower = -1.0;
    for (int hz = 60; hz <= 800; hz += 2) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
            re += x[i] * std::cos(phase);
            im += x[i] * std::sin(phase);
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = hz;
        }
    }
    return best;
}

float peak(const std::vector<float>& x) {
    float p = 0.0f;
    for (const float v : x) p = std::max(p, std::abs(v));
    return p;
}

class ConversionLoop : public test::ConversionFixture {
protected:
    void SetUp() override {
        if (test::convdPath().empty()) GTEST_SKIP() << "talmera-convd is not built";
        convd.emplace("QUENDA_CONVD", test::convdPath().string());
        processor = std::make_unique<TalmeraAudioProcessor>();
        processor->setPlayHead(&playHead);
        processor->prepareToPlay(kRate, kBlock);
    }
    void TearDown() override { processor.reset(); }

    // One block of the input tone at `position`; gives the left output.
    std::vector<float> play(std::int64_t position, bool playing = true) {
        juce::AudioBuffer<float> block(2, kBlock);
        for (int i = 0; i < kBlock; ++i) {
            const auto x = static_cast<float>(
                0.3 * std::sin(2.0 * std::numbers::pi * kInputHz * static_cast<double>(position + i) / kRate));
            block.setSample(0, i, x);
            block.setSample(1, i, x);
        }
        playHead.timeInSamples = position;
        playHead.playing = playing;
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
        return {block.getReadPointer(0), block.getReadPointer(0) + kBlock};
    }

    // Half a second from the middle of the take, played again.
    std::vector<float> playBack() {
        std::vector<float> out;
        for (std::int64_t p = kTakeStart + 48000; p < kTakeStart + 72000; p += kBlock) {
            const auto block = play(p);
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    }

    bool waitWhilePumping(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + test::kHangGuard;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            test::pumpMessages(20);
        }
        return true;
    }

    std::optional<test::ScopedEnv> convd;
    test::FakePlayHead playHead;
    std::unique_ptr<TalmeraAudioProcessor> processor;
};

TEST_F(ConversionLoop, ACapturedTakePlaysBackConvertedAndFollowsThePitch) {
    // No pitch model: the fallback tracker follows the input tone, and the
    // sine synthesizer sings it back at its own level, moved by the pitch setting.
    processor->setModelFile(
        modelFolder("voice.onnx", test::modelFixture("sine_dyn.onnx"), test::modelFixture("contentvec_768.onnx")));
    ASSERT_TRUE(waitWhilePumping([&] { return processor->engine.getEngineInfo() == "VOICE MODEL READY"; }));

    processor->capture.arm(home.folder("session"));
    for (int b = 0; b < kTakeBlocks; ++b) play(kTakeStart + b * kBlock);
    play(kTakeStart + kTakeBlocks * kBlock, false);  // the host stops: the take ends
    ASSERT_TRUE(waitWhilePumping([&] {
        const auto all = processor->regions.getAll();
        return all.size() == 1 && all[0]->status.load() == Region::Converted;
    }));
    const auto region = processor->regions.getAll()[0];
    EXPECT_EQ(region->start, kTakeStart);
    EXPECT_EQ(region->length, kTakeBlocks * kBlock);
    test::pumpMessages(100);  // the snapshot with the converted audio

    const auto converted = playBack();
    EXPECT_EQ(dominantHz(converted), 220);
    EXPECT_NEAR(peak(converted), 0.5f, 0.03f);  // the synthesizer's level, not the input's 0.3
    test::setParameter(*processor, params::kDryWet, 0.0f);
    const auto dry = playBack();
    EXPECT_EQ(dominantHz(dry), 220);
    EXPECT_NEAR(peak(dry), 0.3f, 0.01f);
    test::setParameter(*processor, params::kDryWet, 100.0f);

    // An octave up: converted again, the old conversion playing until then.
    const auto first = region->converted;
    test::setParameter(*processor, params::kPitch, 12.0f);
    ASSERT_TRUE(waitWhilePumping([&] { return region->status.load() != Region::Converted; }));
    EXPECT_EQ(dominantHz(playBack()), 220);
    ASSERT_TRUE(waitWhilePumping([&] {
        return region->status.load() == Region::Converted && region->converted != first;
    }));
    test::pumpMessages(100);
    EXPECT_NEAR(dominantHz(playBack()), 440, 4);
}

}  // namespace
}  // namespace talmera
