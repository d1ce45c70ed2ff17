#include "pipeline/Stitching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talmera::detail {
namespace {

// A voice-like test signal without a short period, so a misplaced window
// cannot line up one period off.
double signalAt(double seconds) {
    return 0.4 * std::sin(2.0 * std::numbers::pi * 200.0 * seconds) +
           0.2 * std::sin(2.0 * std::numbers::pi * 331.0 * seconds + 0.3);
}

// Plans windows over `seconds` of the signal at inRate (no edge pads) and
// makes each window's output the signal at outRate, every window after the
// first `delay` output samples late. On the output grid, a window starts at
// the output sample nearest its first input sample; otherwise at that input
// sample's exact time, as a real synthesizer's output does.
struct Conversion {
    std::vector<CondWin> plan;
    WindowOutputs outputs{0};
    std::int64_t J;

    Conversion(double inRate, double outRate, double seconds, double windowSeconds, std::int64_t delay = 0,
               bool onOutputGrid = true)
        : J(std::llround(seconds * inRate)) {
        Levels levels;
        levels.hop = std::llround(0.01 * inRate);
        levels.rms.assign(static_cast<std::size_t>((J + levels.hop - 1) / levels.hop), 0.3f);
        levels.dead = 0.001f;
        plan = planWindows(levels, J, {0, J, false, false}, std::llround(windowSeconds * inRate), inRate, 0.5);
        outputs = WindowOutputs(plan.size());
        for (std::size_t k = 0; k < plan.size(); ++k) {
            const CondWin& w = plan[k];
            const double exact = static_cast<double>(w.start - w.ctxBefore) / inRate;
            const double begin = onOutputGrid ? double(std::llround(exact * outRate)) / outRate : exact;
            const auto n = std::llround(static_cast<double>(w.end + w.ctxAfter - w.start + w.ctxBefore) * outRate / inRate);
            for (std::int64_t j = 0; j < n; ++j)
                outputs.audio[k].push_back(static_cast<float>(signalAt(begin + double(j - (k ? delay : 0)) / outRate)));
            outputs.modelRate[k] = 40000.0;
        }
    }
};

TEST(Stitching, AlignedWindowsRebuildTheSignalWithoutClicks) {
    struct Case { double inRate, outRate, windowSeconds; };
    for (const Case& c : {Case{16000, 16000, 2.0}, Case{44100, 48000, 1.5}, Case{48000, 44100, 3.0},
                          Case{22050, 40000, 0.9}}) {
        const Conversion conv(c.inRate, c.outRate, 8.0, c.windowSeconds);
        ASSERT_GT(conv.plan.size(), 2u);
        const StitchedSignal s = stitchWindows(conv.plan, conv.outputs, conv.J, c.inRate, c.outRate, false);
        EXPECT_EQ(s.modelRate, 40000.0);
        const auto n = static_cast<std::int64_t>(s.audio.size()) - 1;
        double worst = 0.0;
        for (std::int64_t p = 0; p < n; ++p)
            worst = std::max(worst, std::abs(s.audio[std::size_t(p)] - signalAt(double(p) / c.outRate)));
        EXPECT_LT(worst, 1e-4) << c.inRate << " -> " << c.outRate;

        // Off the output grid a window is up to half a sample early or late;
        // the cut must still not click: no step larger than the signal's own.
        const Conversion offGrid(c.inRate, c.outRate, 8.0, c.windowSeconds, 0, false);
        const StitchedSignal t = stitchWindows(offGrid.plan, offGrid.outputs, offGrid.J, c.inRate, c.outRate, false);
        double steepest = 0.0, largestJump = 0.0;
        for (std::int64_t p = 0; p + 1 < n; ++p) {
            steepest = std::max(steepest, std::abs(signalAt(double(p + 1) / c.outRate) - signalAt(double(p) / c.outRate)));
            largestJump = std::max(largestJump, double(std::abs(t.audio[std::size_t(p + 1)] - t.audio[std::size_t(p)])));
        }
        EXPECT_LT(largestJump, 1.05 * steepest) << c.inRate << " -> " << c.outRate;
    }
}

TEST(Stitching, LateWindowIsShiftedBackByTheBestLag) {
    const double rate = 16000.0;
    const Conversion conv(rate, rate, 5.0, 2.0, 3);  // every later window 3 samples late
    testing::internal::CaptureStderr();
    const StitchedSignal s = stitchWindows(conv.plan, conv.outputs, conv.J, rate, rate, true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("match 1.00 at -0.19 ms\n"), std::string::npos) << log;
    // Shifted back, the last window's output ends 3 samples early.
    double worst = 0.0;
    for (std::size_t p = 0; p + 4 < s.audio.size(); ++p)
        worst = std::max(worst, std::abs(s.audio[p] - signalAt(double(p) / rate)));
    EXPECT_LT(worst, 1e-4);
}

TEST(Stitching, CutAfterSilenceIsNotAlignedAndFadesWithEqualPower) {
    const double rate = 16000.0;
    Conversion conv(rate, rate, 4.0, 3.0);
    ASSERT_EQ(conv.plan.size(), 2u);
    std::fill(conv.outputs.audio[0].begin(), conv.outputs.audio[0].end(), 0.0f);
    testing::internal::CaptureStderr();
    const StitchedSignal s = stitchWindows(conv.plan, conv.outputs, conv.J, rate, rate, true);
    const std::string log = testing::internal::GetCapturedStderr();
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "[cond] cut at %.3f s: level -200.0 dB, match 0.00 at +0.00 ms (not aligned)\n",
                  double(conv.plan[1].start) / rate);
    EXPECT_EQ(log, expected);
    // Fade of F = 320 samples centred on the cut: new weight sin(t pi / 2).
    const std::int64_t cut = conv.plan[1].start;
    for (std::int64_t i : {0, 100, 319}) {
        const std::int64_t p = cut - 160 + i;
        const float t = (float(i) + 0.5f) / 320.0f;
        EXPECT_NEAR(s.audio[std::size_t(p)], signalAt(double(p) / rate) * std::sin(t * 1.5707963f), 1e-5);
    }
}

TEST(Stitching, EmptyWindowLeavesItsStretchSilent) {
    const double rate = 16000.0;
    Conversion conv(rate, rate, 4.0, 3.0);
    ASSERT_EQ(conv.plan.size(), 2u);
    conv.outputs.audio[1].clear();
    const StitchedSignal s = stitchWindows(conv.plan, conv.outputs, conv.J, rate, rate, false);
    // The first window's output runs a little past the cut, then silence.
    const auto cut = static_cast<std::size_t>(conv.plan[1].start);
    EXPECT_NE(s.audio[cut + 100], 0.0f);
    for (std::size_t p = cut + 800; p < s.audio.size(); ++p) ASSERT_EQ(s.audio[p], 0.0f) << p;
}

TEST(Stitching, PitchOfEachWindowSkipsItsContext) {
    const double rate = 16000.0;
    Conversion conv(rate, rate, 5.0, 3.0);
    for (std::size_t k = 0; k < conv.plan.size(); ++k) {
        const CondWin& w = conv.plan[k];
        const auto frames = static_cast<std::size_t>((w.end + w.ctxAfter - w.start + w.ctxBefore) / 160);
        for (std::size_t m = 0; m < frames; ++m)  // value = the frame's time in the joined signal
            conv.outputs.pitch[k].push_back(float(w.start - w.ctxBefore + std::int64_t(m) * 160));
    }
    const StitchedSignal s = stitchWindows(conv.plan, conv.outputs, conv.J, rate, rate, false);
    ASSERT_EQ(s.pitch.size(), 501u);
    // Each frame comes from the window frame nearest its time (frame
    // positions round to the 10 ms grid), never from a window's context.
    for (std::size_t l = 0; l < 500; ++l) EXPECT_NEAR(s.pitch[l], float(l * 160), 160.0f) << l;
}

TEST(PhrasePlacement, FadesInsideTheTakeButNotAtItsEdges) {
    const double rate = 1000.0;  // O = 10 samples, Q = 30 samples
    StitchedSignal s;
    s.audio.assign(401, 1.0f);
    s.pitch.assign(41, 0.0f);
    for (std::size_t i = 0; i < s.pitch.size(); ++i) s.pitch[i] = float(i + 1);
    const std::vector<Phrase> phrases{{0, 200, true, false}, {600, 800, false, true}};
    const std::vector<std::int64_t> offsets{0, 200};
    std::vector<float> audio(1000, 0.0f), pitch(100, 0.0f);
    placePhrases(s, phrases, offsets, 800, rate, rate, audio, pitch);

    EXPECT_EQ(audio[0], 1.0f);          // voice at the take's start: no fade-in
    EXPECT_EQ(audio[199], 0.0f);        // fade-out ends at zero
    EXPECT_NEAR(audio[198], 1.0f / 30.0f, 1e-6f);
    EXPECT_EQ(audio[600], 0.0f);        // fade-in starts at zero
    EXPECT_NEAR(audio[605], 0.5f, 1e-6f);
    EXPECT_EQ(audio[799], 1.0f);        // voice at the take's end: no fade-out
    for (std::size_t i : {200u, 400u, 599u, 800u, 999u}) EXPECT_EQ(audio[i], 0.0f) << i;
    EXPECT_EQ(pitch[0], 1.0f);
    EXPECT_EQ(pitch[19], 20.0f);
    EXPECT_EQ(pitch[20], 0.0f);
    EXPECT_EQ(pitch[60], 21.0f);
    EXPECT_EQ(pitch[79], 40.0f);
}

TEST(PhrasePlacement, PhrasePastTheStitchedSignalIsSkipped) {
    StitchedSignal s;
    s.audio.assign(10, 1.0f);
    s.pitch.assign(2, 5.0f);
    std::vector<float> audio(100, 0.0f), pitch(10, 0.0f);
    placePhrases(s, {{50, 60, false, false}}, {20}, 100, 1000.0, 1000.0, audio, pitch);
    for (float v : audio) EXPECT_EQ(v, 0.0f);
    for (float v : pitch) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace talmera::detail
