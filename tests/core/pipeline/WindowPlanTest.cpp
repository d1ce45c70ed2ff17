/*
 * Exercises planWindows, which splits a joined signal of J samples into consecutive windows of at
 * most K input samples, cutting at quiet frames of a Levels profile and adding context and edge
 * pads, plus condContextSeconds and buildWindowInput. flatLevels gives a constant profile on the
 * 160-sample hop, and expectPlanInvariants holds the rules any plan must keep: full coverage
 * without gaps, cut flags only on inner edges, pads only at the outer ends, and every input inside
 * the signal. Random profiles check those rules broadly; fixed cases check cut placement, pad caps
 * and edge mirroring.
 */
#include "pipeline/WindowPlan.h"

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace talmera::detail {
namespace {

// flatLevels hard-codes a 160-sample hop, so this rate must stay 16000 for the frame grid to
// match.
constexpr double kRate = 16000.0;  // hop 160

// One level per 160-sample frame, rounded up so a partial last frame still gets one: 8000 samples
// give 50 frames, 100 give 1.
Levels flatLevels(std::int64_t joinedLength, float level) {
    Levels levels;
    levels.hop = 160;
    levels.rms.assign(static_cast<std::size_t>((joinedLength + 159) / 160), level);
    levels.live = 0.1f;
    levels.dead = 0.01f;
    return levels;
}

// Samples the model receives for a window: its span plus context and pads on both sides.
std::int64_t inputLength(const CondWin& w) {
    return w.padBefore + w.ctxBefore + (w.end - w.start) + w.ctxAfter + w.padAfter;
}

// What every plan must satisfy, whatever the levels.
void expectPlanInvariants(const std::vector<CondWin>& plan, std::int64_t J, std::int64_t K, std::int64_t N,
                          std::int64_t padL, std::int64_t padR) {
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan.front().start, 0);
    EXPECT_EQ(plan.back().end, J);
    EXPECT_FALSE(plan.front().cutBefore);
    EXPECT_FALSE(plan.back().cutAfter);
    EXPECT_EQ(plan.front().padBefore, padL);
    EXPECT_EQ(plan.back().padAfter, padR);
    EXPECT_EQ(plan.front().ctxBefore, 0);
    EXPECT_EQ(plan.back().ctxAfter, 0);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const CondWin& w = plan[i];
        EXPECT_LT(w.start, w.end) << i;
        // Each later window starts where the previous one ended, so 0..J is covered with no gap or
        // overlap; inner context is N, clipped at the signal edge.
        if (i > 0) {
            EXPECT_EQ(w.start, plan[i - 1].end) << i;
            EXPECT_TRUE(w.cutBefore) << i;
            EXPECT_EQ(w.padBefore, 0) << i;
            EXPECT_EQ(w.ctxBefore, std::min(N, w.start)) << i;
        }
        if (i + 1 < plan.size()) {
            EXPECT_TRUE(w.cutAfter) << i;
            EXPECT_EQ(w.padAfter, 0) << i;
            EXPECT_EQ(w.ctxAfter, std::min(N, J - w.end)) << i;
        }
        // A lone window is exempt from K, as in the K = 0 and short-signal cases below.
        if (plan.size() > 1) {
            EXPECT_LE(inputLength(w), K) << i;
        }
        // Every window input stays inside the joined signal.
        EXPECT_GE(w.start - w.ctxBefore, 0);
        EXPECT_LE(w.end + w.ctxAfter, J);
    }
}

TEST(WindowPlan, UnlimitedWindowTakesEverythingWithUncappedPads) {
    const std::int64_t J = 10 * 16000;
    // K = 0 means no length limit; with ten seconds available, each pad reaches the 4000-sample
    // cap.
    const auto plan = planWindows(flatLevels(J, 0.5f), J, {0, J, true, true}, 0, kRate, 2.0);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0], (CondWin{0, J, 0, 0, 4000, 4000, false, false}));
}

// K / 8 = 2000 is below 4000 and J - 1 = 7999, so the start pad is 2000 and the end, not asked
// for, gets none; a 100-sample signal with K = 0 caps pads at J - 1 = 99.
TEST(WindowPlan, PadsAreCappedAtAnEighthOfTheWindowAndTheSignal) {
    const std::int64_t K = 16000;
    auto plan = planWindows(flatLevels(8000, 0.5f), 8000, {0, 8000, true, false}, K, kRate, 2.0);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].padBefore, K / 8);
    EXPECT_EQ(plan[0].padAfter, 0);
    plan = planWindows(flatLevels(100, 0.5f), 100, {0, 100, true, true}, 0, kRate, 2.0);
    EXPECT_EQ(plan[0].padBefore, 99);
    EXPECT_EQ(plan[0].padAfter, 99);
}

// Ten samples over K forces one cut, which on flat levels lands within a frame of J / 2 = 8005.
TEST(WindowPlan, JustLongerThanTheWindowGivesTwoWindowsCutNearTheMiddle) {
    const std::int64_t K = 16000;
    const std::int64_t J = K + 10;
    const auto plan = planWindows(flatLevels(J, 0.5f), J, {0, J, false, false}, K, kRate, 0.0);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_NEAR(static_cast<double>(plan[0].end), J / 2.0, 160.0);
    expectPlanInvariants(plan, J, K, 0, 0, 0);
}

TEST(WindowPlan, CutGoesToTheQuietFrameNearestTheTarget) {
    const std::int64_t K = 160 * 100;  // 100 frames
    const std::int64_t J = 160 * 150;
    Levels levels = flatLevels(J, 0.5f);
    // Target is frame 75. A near dip at 80..84 (just within 2 dB of the
    // quietest) beats a deeper one farther away at 60..64.
    for (int f = 60; f < 65; ++f) levels.rms[f] = 0.02f;
    for (int f = 80; f < 85; ++f) levels.rms[f] = 0.025f;
    // 0.025 is about 1.9 dB above 0.02.
    const auto plan = planWindows(levels, J, {0, J, false, false}, K, kRate, 0.0);
    ASSERT_EQ(plan.size(), 2u);
    // Frame 82 is the centre of the 80..84 dip, and a cut lands on a frame's middle sample, 80 in.
    EXPECT_EQ(plan[0].end, 82 * 160 + 80);
    // Made clearly louder, the near dip loses to the quietest one.
    for (int f = 80; f < 85; ++f) levels.rms[f] = 0.03f;
    // 0.03 is about 3.5 dB above 0.02, outside the 2 dB margin, so the cut moves to frame 62,
    // centre of the deeper dip.
    EXPECT_EQ(planWindows(levels, J, {0, J, false, false}, K, kRate, 0.0)[0].end, 62 * 160 + 80);
}

TEST(WindowPlan, ContextVariableReadsNegativeAndNonNumericAsZero) {
    struct Case { std::optional<std::string> value; double seconds; };
    // Unset gives the 2-second default; negative, non-numeric, infinite or NaN values read as
    // zero.
    for (const Case& c : {Case{std::nullopt, 2.0}, Case{"0", 0.0}, Case{"0.5", 0.5}, Case{"-1", 0.0},
                          Case{"abc", 0.0}, Case{"inf", 0.0}, Case{"nan", 0.0}}) {
        const test::ScopedEnv env("QUENDA_COND_CTX", c.value);
        EXPECT_EQ(condContextSeconds(), c.seconds) << c.value.value_or("(unset)");
    }
}

TEST(WindowPlan, ZeroContextGivesWindowsWithoutContext) {
    const std::int64_t K = 16000, J = 5 * K;
    const auto plan = planWindows(flatLevels(J, 0.5f), J, {0, J, false, false}, K, kRate, 0.0);
    ASSERT_GT(plan.size(), 4u);
    for (const CondWin& w : plan) {
        EXPECT_EQ(w.ctxBefore, 0);
        EXPECT_EQ(w.ctxAfter, 0);
    }
    expectPlanInvariants(plan, J, K, 0, 0, 0);
}

// Random K, J, context and end flags, with about one frame in five silent. N and pad restate the
// caps the planner must apply, min(round(ctx × 16000), K / 3) and min(J - 1, 4000, K / 8); a
// one-window plan is checked with N = 0 since it has no inner edge.
TEST(WindowPlan, InvariantsHoldOverRandomLevelProfiles) {
    std::mt19937 rng(20261216);
    for (int trial = 0; trial < 400; ++trial) {
        const std::int64_t hop = 160;
        const std::int64_t K = std::uniform_int_distribution<std::int64_t>(8, 40000)(rng);
        const std::int64_t J = std::uniform_int_distribution<std::int64_t>(1, 12 * std::max<std::int64_t>(K, 1))(rng);
        const double ctxSeconds = std::uniform_real_distribution<double>(0.0, 3.0)(rng);
        const bool atStart = rng() % 2, atEnd = rng() % 2;
        Levels levels;
        levels.hop = hop;
        levels.rms.resize(static_cast<std::size_t>((J + hop - 1) / hop));
        std::lognormal_distribution<float> level(-3.0f, 2.0f);
        for (float& l : levels.rms) l = (rng() % 5 == 0) ? 0.0f : level(rng);
        levels.live = 0.05f;
        levels.dead = 0.005f;

        const auto plan = planWindows(levels, J, {0, J, atStart, atEnd}, K, kRate, ctxSeconds);
        const std::int64_t N = std::min<std::int64_t>(std::llround(ctxSeconds * kRate), K / 3);
        const std::int64_t pad = std::min<std::int64_t>({J - 1, 4000, K / 8});
        SCOPED_TRACE("trial " + std::to_string(trial) + " K=" + std::to_string(K) + " J=" + std::to_string(J));
        expectPlanInvariants(plan, J, K, plan.size() > 1 ? N : 0, atStart ? pad : 0, atEnd ? pad : 0);
        // Stops at the first failing trial so one bad profile does not flood the log.
        if (HasFailure()) return;
    }
}

TEST(WindowPlan, CutsLandInQuietGapsWhereTheyExist) {
    // Loud voice with a 10-frame pause every 30 frames: every window range
    // holds a pause, so every cut must fall in one.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 100; ++trial) {
        const std::int64_t hop = 160;
        // K is at least 300 frames, far above the 30-frame period, so every window span holds a
        // whole pause.
        const std::int64_t K = hop * std::uniform_int_distribution<std::int64_t>(300, 600)(rng);
        const std::int64_t J = hop * std::uniform_int_distribution<std::int64_t>(700, 3000)(rng);
        Levels levels;
        levels.hop = hop;
        // J is a whole number of hops here, so J / hop frames cover it exactly.
        levels.rms.resize(static_cast<std::size_t>(J / hop));
        std::uniform_real_distribution<float> loud(0.2f, 0.8f);
        const int phase = static_cast<int>(rng() % 30);
        for (std::size_t f = 0; f < levels.rms.size(); ++f)
            levels.rms[f] = (static_cast<int>(f) + phase) % 30 < 10 ? 0.0f : loud(rng);
        levels.live = 0.05f;
        levels.dead = 0.001f;
        const auto plan = planWindows(levels, J, {0, J, false, false}, K, kRate, 0.5);
        ASSERT_GT(plan.size(), 1u);
        for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
            // The cut sample divided by the hop is its frame, which must be a silent pause frame.
            const auto frame = static_cast<std::size_t>(plan[i].end / hop);
            EXPECT_EQ(levels.rms[frame], 0.0f) << "trial " << trial << " cut " << i << " at frame " << frame;
        }
    }
}

TEST(WindowInput, MirrorsAtTheEdgesAndCarriesContext) {
    std::vector<float> joined(20);
    for (std::size_t i = 0; i < joined.size(); ++i) joined[i] = float(i);
    // Three pad samples mirror the start without repeating sample 0, giving 3, 2, 1, then 0..4 and
    // two context samples 5, 6; the second window mirrors 18, 17, 16 after the last sample 19.
    EXPECT_EQ(buildWindowInput(joined, {0, 5, 0, 2, 3, 0, false, true}),
              (std::vector<float>{3, 2, 1, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(buildWindowInput(joined, {15, 20, 2, 0, 0, 3, true, false}),
              (std::vector<float>{13, 14, 15, 16, 17, 18, 19, 18, 17, 16}));
}

}  // namespace
}  // namespace talmera::detail
