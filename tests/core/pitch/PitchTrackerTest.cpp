/*
 * Tests the pitch tracker and its track repair. Harmonic voices are built from per-sample pitch
 * contours and tracked with trackAcf at a 160-sample hop. Each frame is compared with the contour
 * only where the frame's whole window lies in one steady stretch. Further tests check four things:
 * silence, noise and two chosen tones stay unvoiced; the output has exactly the requested frame
 * count; repairTrack matches a table of octave, gap and blip cases; and conditionTrack obeys an
 * environment switch and reports its repairs to stderr.
 */
#include "pitch/PitchTracker.h"

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>

namespace talmera::f0 {
namespace {

// At 16000 samples per second, a 160-sample hop gives 100 frames per second, so frame t is centred
// on sample 160·t, 10 ms apart.
constexpr double kRate = 16000.0;
constexpr int kHop = 160;

// A pitch contour sampled per sample: 0 Hz is silence.
using Contour = std::vector<double>;

// Appends seconds·kRate samples of one note, so 0.5 s adds 8000. A non-zero vibratoDepth swings
// the pitch by that many Hz at 5 Hz. The vibrato's time restarts at zero on each call, so every
// stretch starts its vibrato at zero phase. A zero hz appends silence.
void append(Contour& contour, double seconds, double hz, double vibratoDepth = 0.0) {
    const auto n = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        contour.push_back(hz > 0.0 ? hz + vibratoDepth * std::sin(2.0 * std::numbers::pi * 5.0 * t) : 0.0);
    }
}

// Eight harmonics with falling amplitudes following the contour, plus white
// noise of the given RMS.
std::vector<float> voice(const Contour& contour, double noiseRms, unsigned seed = 1) {
    // A fixed seed makes each case's noise the same on every run.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noiseRms);
    std::vector<float> x(contour.size());
    // Phase is integrated from the contour, so pitch changes stay continuous. It only advances on
    // voiced samples and keeps its value across silence.
    double phase = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        double value = 0.0;
        if (contour[i] > 0.0) {
            phase += 2.0 * std::numbers::pi * contour[i] / kRate;
            for (int k = 1; k <= 8; ++k)
                value += 0.25 / k * std::sin(k * phase);
        }
        // Noise is added on silent samples too, so the gaps also check that noise alone stays
        // unvoiced.
        x[i] = static_cast<float>(value + (noiseRms > 0.0 ? noise(rng) : 0.0));
    }
    return x;
}

// The contour's pitch at frame t when the frame's whole window sits in one
// voiced or silent stretch; nullopt near a change.
std::optional<double> steadyTruth(const Contour& contour, std::size_t t) {
    const auto centre = static_cast<std::int64_t>(t) * kHop;
    // The window spans ±512 samples around the centre. Frames whose window leaves the signal give
    // nullopt: t = 3 gives lo = −32, so the first usable frame is t = 4, with lo = 128.
    const std::int64_t lo = centre - 512, hi = centre + 512;
    if (lo < 0 || hi >= static_cast<std::int64_t>(contour.size()))
        return std::nullopt;
    const bool voiced = contour[static_cast<std::size_t>(centre)] > 0.0;
    for (std::int64_t i = lo; i < hi; i += 16) {
        const double v = contour[static_cast<std::size_t>(i)];
        // Checking every 16th sample, voicing must match the centre throughout, and a voiced
        // sample may stray at most 150 cents from the centre's pitch. At the 110 to 330 Hz step
        // the ratio is three, about 1902 cents, so frames straddling that step are skipped.
        if ((v > 0.0) != voiced || (voiced && std::abs(1200.0 * std::log2(v / contour[static_cast<std::size_t>(centre)])) > 150.0))
            return std::nullopt;
    }
    return contour[static_cast<std::size_t>(centre)];
}

// Voiced frames (window wholly inside one note) must be found with at most 1%
// misses, their errors within 5 cents at the median and 12 cents at worst,
// clean and with white noise 20 dB below the voice; frames wholly inside
// silence must be unvoiced.
TEST(PitchTracker, FollowsSyntheticVoices) {
    struct Case {
        std::string name;
        Contour contour;
    };
    std::vector<Case> cases(3);
    cases[0].name = "vibrato";
    append(cases[0].contour, 2.0, 210.0, 12.0);
    cases[1].name = "steps";
    append(cases[1].contour, 0.5, 110.0);
    append(cases[1].contour, 0.5, 330.0);
    append(cases[1].contour, 0.5, 220.0);
    append(cases[1].contour, 0.5, 660.0);
    cases[2].name = "gaps";
    append(cases[2].contour, 0.5, 180.0, 5.0);
    append(cases[2].contour, 0.3, 0.0);
    append(cases[2].contour, 0.5, 150.0);
    append(cases[2].contour, 0.2, 0.0);
    append(cases[2].contour, 0.4, 95.0);

    for (const Case& c : cases) {
        for (const double noiseRms : {0.0, 0.02}) {
            SCOPED_TRACE(c.name + (noiseRms > 0.0 ? " with noise" : " clean"));
            // For example, the 2 s vibrato case has 32000 samples and so 200 frames.
            const std::size_t frames = c.contour.size() / kHop;
            const std::vector<float> track = trackAcf(voice(c.contour, noiseRms), static_cast<std::int64_t>(frames));
            ASSERT_EQ(track.size(), frames);
            std::vector<double> errors;
            int voicedFrames = 0, missed = 0;
            for (std::size_t t = 0; t < frames; ++t) {
                const auto truth = steadyTruth(c.contour, t);
                if (!truth)
                    continue;
                // A zero truth means the window lies wholly in silence.
                if (*truth == 0.0) {
                    EXPECT_EQ(track[t], 0.0f) << "frame " << t;
                    continue;
                }
                ++voicedFrames;
                if (track[t] <= 0.0f)
                    ++missed;
                else
                    errors.push_back(std::abs(1200.0 * std::log2(track[t] / *truth)));
            }
            // Guards against the steady-window filter leaving too few frames to judge.
            ASSERT_GT(voicedFrames, 50);
            // This is integer division: with 150 voiced frames one miss is allowed, and below 100
            // voiced frames none is.
            EXPECT_LE(missed, voicedFrames / 100);
            std::sort(errors.begin(), errors.end());
            // Takes the median of the sorted errors.
            EXPECT_LT(errors[errors.size() / 2], 5.0);
            EXPECT_LT(errors.back(), 12.0);
        }
    }
}

TEST(PitchTracker, SilenceNoiseAndOutOfRangeAreUnvoiced) {
    // Two seconds of Gaussian noise with standard deviation 0.1, from a fixed seed.
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> noise(32000);
    for (float& v : noise)
        v = normal(rng);
    auto tone = [](double hz) {
        std::vector<float> x(16000);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
        return x;
    };
    struct Case {
        const char* what;
        std::vector<float> signal;
    };
    // 16000/15 Hz puts the period at exactly 15 samples, and 50 Hz puts it at 320 samples. Like
    // silence and noise, both tones must give only zero frames.
    const Case cases[] = {{"digital silence", std::vector<float>(16000, 0.0f)},
                          {"white noise", noise},
                          {"1066.7 Hz, best lag 15", tone(16000.0 / 15.0)},
                          {"50 Hz, lag 320", tone(50.0)}};
    for (const Case& c : cases) {
        const auto frames = static_cast<std::int64_t>(c.signal.size() / kHop);
        const std::vector<float> track = trackAcf(c.signal, frames);
        // Every frame must be zero, so the count of zeros must equal the frame count.
        EXPECT_EQ(std::count(track.begin(), track.end(), 0.0f), frames) << c.what;
    }
}

TEST(PitchTracker, GivesExactlyTheRequestedFrames) {
    // The frame count comes from the argument, not the signal. An empty signal still gives seven
    // zero frames, and zero frames give an empty track even when samples are present.
    EXPECT_EQ(trackAcf({}, 7), std::vector<float>(7, 0.0f));
    EXPECT_TRUE(trackAcf(std::vector<float>(1000, 0.1f), 0).empty());
}

TEST(PitchTracker, RepairRules) {
    struct Case {
        const char* what;
        std::vector<float> in, out;
        int repaired;
    };
    // A run of up to six frames an octave off is folded back when the same pitch holds on both
    // sides. Seven frames stay, and so does a run with no pitch after it. A two-frame gap is
    // filled on a log scale: 100·1.1^(1/3) ≈ 103.228 and 100·1.1^(2/3) ≈ 106.560. Four-frame gaps,
    // a 100 to 130 leap and a gap to the end stay. Lone voiced runs of one or two frames are
    // cleared; a run of three, or a blip five frames from other voice, stays.
    const Case cases[] = {
        {"octave up and back", {100, 100, 200, 200, 100}, {100, 100, 100, 100, 100}, 2},
        {"octave down and back", {200, 200, 100, 100, 200}, {200, 200, 200, 200, 200}, 2},
        {"six doubled frames", {100, 200, 200, 200, 200, 200, 200, 100}, {100, 100, 100, 100, 100, 100, 100, 100}, 6},
        {"seven doubled frames", {100, 200, 200, 200, 200, 200, 200, 200, 100},
         {100, 200, 200, 200, 200, 200, 200, 200, 100}, 0},
        {"doubled run at the end", {100, 100, 200, 200}, {100, 100, 200, 200}, 0},
        {"jump to a new note", {100, 100, 200, 200, 210}, {100, 100, 200, 200, 210}, 0},
        {"two-frame gap", {100, 0, 0, 110}, {100, 103.2280f, 106.5602f, 110}, 2},
        {"four-frame gap", {100, 100, 0, 0, 0, 0, 100, 100}, {100, 100, 0, 0, 0, 0, 100, 100}, 0},
        {"gap across a leap", {100, 100, 0, 0, 130, 130}, {100, 100, 0, 0, 130, 130}, 0},
        {"gap to the end", {100, 100, 100, 0, 0}, {100, 100, 100, 0, 0}, 0},
        {"isolated frame", {0, 0, 0, 0, 0, 150, 0, 0, 0, 0, 0}, std::vector<float>(11, 0.0f), 1},
        {"isolated pair near the start", {0, 150, 150, 0, 0, 0, 0, 0}, std::vector<float>(8, 0.0f), 2},
        {"three frames stay", {0, 0, 150, 150, 150, 0, 0}, {0, 0, 150, 150, 150, 0, 0}, 0},
        {"blip with a neighbour five frames away",
         {0, 0, 0, 0, 0, 150, 0, 0, 0, 0, 140, 140, 140},
         {0, 0, 0, 0, 0, 150, 0, 0, 0, 0, 140, 140, 140}, 0},
        {"single voiced value", {150}, {0}, 1},
        {"empty", {}, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> track = c.in;
        // repairTrack edits the track in place and returns how many frames it changed; that count
        // is checked before the values.
        EXPECT_EQ(repairTrack(track), c.repaired) << c.what;
        ASSERT_EQ(track.size(), c.out.size()) << c.what;
        for (std::size_t i = 0; i < track.size(); ++i)
            EXPECT_NEAR(track[i], c.out[i], 1e-3) << c.what << ", frame " << i;
    }
}

TEST(PitchTracker, ConditioningHonoursTheSwitchAndReportsRepairs) {
    const std::vector<float> octave = {100, 100, 200, 200, 100};
    {
        // Even an empty value of the switch turns repair off: the count is zero and the octave run
        // is left as it was.
        test::ScopedEnv noClean("QUENDA_NO_F0_CLEAN", "");
        std::vector<float> track = octave;
        EXPECT_EQ(conditionTrack(track), 0);
        EXPECT_EQ(track, octave);
    }
    {
        test::ScopedEnv clean("QUENDA_NO_F0_CLEAN", std::nullopt);
        test::ScopedEnv profile("QUENDA_PROFILE", "1");
        std::vector<float> track = octave;
        testing::internal::CaptureStderr();
        // With profiling on, only the call that repaired frames writes a line; the steady track's
        // zero repairs add nothing to the captured text.
        EXPECT_EQ(conditionTrack(track), 2);
        std::vector<float> steady = {100, 100, 100};
        EXPECT_EQ(conditionTrack(steady), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cond] pitch track: 2 frame(s) repaired\n");
    }
    {
        test::ScopedEnv clean("QUENDA_NO_F0_CLEAN", std::nullopt);
        test::ScopedEnv quiet("QUENDA_PROFILE", std::nullopt);
        std::vector<float> track = octave;
        testing::internal::CaptureStderr();
        EXPECT_EQ(conditionTrack(track), 2);
        // Without profiling the repair still happens, but nothing is printed.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
}  // namespace talmera::f0
