/*
 * Tests the resampler. Polyphase designs from detail::designPoly are checked for their sizes, unit
 * DC gain per phase, passband flatness and stopband depth, and against stored scipy taps and
 * output. resample is checked for length, timing and tone over all common rate pairs, and for
 * which of detail::resamplePoly and detail::resampleSrc it routes to. It also checks the error
 * texts for bad rates and ratios, the once-per-process environment switch, and the design cache
 * under concurrent calls.
 */
#include "dsp/Resampler.h"

#include "ArrayFile.h"
#include "Fixtures.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>

namespace talmera {
namespace {

using detail::PolyDesign;

// The phase starts at zero at sample 0 for every rate, so ideal tones at two rates line up in
// time.
std::vector<float> sine(double hz, double rate, std::size_t n, double amplitude = 0.5) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return x;
}

// The prototype filter back from the reversed phase rows.
std::vector<double> prototype(const PolyDesign& d) {
    // The design holds up rows of phaseLen taps, each row reversed. Prototype tap p + up·j sits in
    // row p at column phaseLen − 1 − j. With up 2 and phaseLen 3, tap 5 is row 1, column 0.
    std::vector<double> h(static_cast<std::size_t>(d.up) * d.phaseLen);
    for (int p = 0; p < d.up; ++p)
        for (int j = 0; j < d.phaseLen; ++j)
            h[static_cast<std::size_t>(p + d.up * j)] =
                d.coeffs[static_cast<std::size_t>(p) * d.phaseLen + static_cast<std::size_t>(d.phaseLen - 1 - j)];
    return h;
}

// |H(f)| / up of the prototype at f cycles per upsampled sample.
double gainAt(const std::vector<double>& h, int up, double f) {
    // step is one sample's rotation at f, so the sum is the taps' frequency response at f.
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * f);
    std::complex<double> phasor(1.0, 0.0), sum(0.0, 0.0);
    for (double tap : h) {
        sum += tap * phasor;
        phasor *= step;
    }
    // Each of the up phases sums to 1, so H(0) = up and the division makes DC read as gain 1, that
    // is 0 dB.
    return std::abs(sum) / up;
}

// from and to only label the trace; the design is asked for by up, down and use. The other fields
// are compared with designPoly's own values.
struct DesignCase {
    double from, to;
    ResampleUse use;
    int up, down, phaseLen;
    std::int64_t halfLen;
    double stopbandDb;
};

// Reduced ratios: 44100 → 16000 is 160/441, 40000 → 44100 is 441/400, and 40000 → 48000 is 6/5.
// These rows expect 80 dB for Analysis and 110 dB for Output.
const DesignCase kDesigns[] = {
    {48000, 16000, ResampleUse::Analysis, 1, 3, 251, 125, 80},
    {44100, 16000, ResampleUse::Analysis, 160, 441, 231, 18443, 80},
    {40000, 44100, ResampleUse::Output, 441, 400, 178, 39183, 110},
    {40000, 48000, ResampleUse::Output, 6, 5, 178, 533, 110},
};

TEST(Resampler, DesignSizesForTheCommonRatios) {
    for (const DesignCase& c : kDesigns) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const auto design = detail::designPoly(c.up, c.down, c.use);
        // The design is tested as a boolean and dereferenced; ASSERT stops the case before a null
        // is used.
        ASSERT_TRUE(design);
        EXPECT_EQ(design->up, c.up);
        EXPECT_EQ(design->down, c.down);
        EXPECT_EQ(design->phaseLen, c.phaseLen);
        EXPECT_EQ(design->halfLen, c.halfLen);
        // For 160/441 this is 160 × 231 = 36960 coefficients.
        EXPECT_EQ(design->coeffs.size(), static_cast<std::size_t>(c.up) * c.phaseLen);
    }
}

// Every phase has unit DC gain; the passband (up to the transition) is flat to
// 0.01 dB; the stopband (from the lower Nyquist on) lies at least the design's
// attenuation minus 3 dB down, measured on a frequency grid.
TEST(Resampler, FilterMeetsItsDesignBounds) {
    for (const DesignCase& c : kDesigns) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const auto design = detail::designPoly(c.up, c.down, c.use);
        for (int p = 0; p < design->up; ++p) {
            double sum = 0.0;
            for (int j = 0; j < design->phaseLen; ++j)
                sum += design->coeffs[static_cast<std::size_t>(p) * design->phaseLen + static_cast<std::size_t>(j)];
            // A unit sum in every phase lets a constant input pass unchanged whichever phase
            // produces an output sample.
            ASSERT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
        }

        const std::vector<double> h = prototype(*design);
        // The passband ends 8 % (Output) or 12 % (Analysis) below the cutoff.
        const double factor = c.use == ResampleUse::Output ? 0.08 : 0.12;
        // The lower Nyquist in cycles per upsampled sample: for 160/441, 0.5 / 441 ≈ 0.001134.
        const double cutoff = 0.5 / std::max(c.up, c.down);
        const double passEnd = cutoff * (1.0 - factor);
        // The grid size falls as taps grow, keeping each sweep near 60 million multiply-adds, held
        // to 200…4000 points. For 160/441, 60000000 / 36960 gives 1623.
        const int points = static_cast<int>(std::clamp<std::size_t>(60'000'000 / h.size(), 200, 4000));
        double ripple = 0.0;
        // The passband sweep uses a quarter of the grid, from DC to passEnd.
        for (int i = 0; i <= points / 4; ++i) {
            const double gain = gainAt(h, c.up, passEnd * i / (points / 4));
            ripple = std::max(ripple, std::abs(20.0 * std::log10(gain)));
        }
        EXPECT_LT(ripple, 0.01);
        double worst = 0.0;
        for (int i = 0; i <= points; ++i) {
            // Dense just past the edge, where the first sidelobes are.
            const double u = static_cast<double>(i) / points;
            // Squaring u puts half the points in the first quarter of the span above the cutoff.
            worst = std::max(worst, gainAt(h, c.up, cutoff + (0.5 - cutoff) * u * u));
        }
        // For an 80 dB design, the worst stopband gain must be under −77 dB.
        EXPECT_LT(20.0 * std::log10(worst), -(c.stopbandDb - 3.0));
    }
}

struct ReferenceCase {
    int up, down, db;
    ResampleUse use;
};

// Prototype taps and filtered output against scipy's firwin / resample_poly,
// which compensate the delay the same way: taps to 1e-6 of the peak, samples to 2e-5.
TEST(Resampler, MatchesIndependentPolyphaseReference) {
    const ReferenceCase cases[] = {{1, 3, 80, ResampleUse::Analysis},
                                   {160, 441, 80, ResampleUse::Analysis},
                                   {6, 5, 110, ResampleUse::Output},
                                   {441, 400, 110, ResampleUse::Output},
                                   {2, 1, 110, ResampleUse::Output}};
    // The reference input is stored as doubles and narrowed to float, the type resample takes.
    const auto dir = test::fixtureDir("make_resample_reference.py");
    const std::vector<double> in64 = test::readArray<double>(dir / "signal.in");
    const std::vector<float> in(in64.begin(), in64.end());
    for (const ReferenceCase& c : cases) {
        // For example "case_160_441_80".
        const std::string stem = "case_" + std::to_string(c.up) + "_" + std::to_string(c.down) + "_" +
                                 std::to_string(c.db);
        SCOPED_TRACE(stem);
        const auto design = detail::designPoly(c.up, c.down, c.use);
        const std::vector<double> expectedTaps = test::readArray<double>(dir / (stem + ".proto"));
        const std::vector<double> taps = prototype(*design);
        // The design may be longer than the reference; its extra taps must be near 0.
        ASSERT_GE(taps.size(), expectedTaps.size());
        double peak = 0.0;
        for (double v : expectedTaps)
            peak = std::max(peak, std::abs(v));
        for (std::size_t k = 0; k < taps.size(); ++k)
            ASSERT_NEAR(taps[k], k < expectedTaps.size() ? expectedTaps[k] : 0.0, 1e-6 * peak) << "tap " << k;

        const std::vector<double> expected = test::readArray<double>(dir / (stem + ".out"));
        const std::vector<float> out = detail::resamplePoly(in, *design);
        // The output length is floor(in · up / down) in integer arithmetic.
        ASSERT_EQ(out.size(), in.size() * static_cast<std::size_t>(c.up) / static_cast<std::size_t>(c.down));
        // The reference may run longer; only the first out.size() samples are compared.
        ASSERT_LE(out.size(), expected.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 2e-5) << "sample " << i;
    }
}

// Every ordered pair of these five rates, 20 pairs, is run for each purpose.
const double kRates[] = {44100, 48000, 40000, 32000, 16000};

// Lengths, delay and fidelity for every pair of the common rates, both ways
// and for both purposes: floor(N * to / from) samples, an impulse lands at its
// own time, and a 997 Hz tone matches the ideal tone at the new rate.
TEST(Resampler, CommonRatePairsKeepLengthTimingAndTone) {
    // The floor drops a fraction here: 44100 → 16000 gives 20011 · 16000 / 44100 = 7260.18, so
    // 7260 samples.
    constexpr std::size_t kLength = 20011;
    for (double from : kRates) {
        for (double to : kRates) {
            if (from == to)
                continue;
            for (ResampleUse use : {ResampleUse::Analysis, ResampleUse::Output}) {
                SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to) + " use " +
                             std::to_string(static_cast<int>(use)));
                const auto expectedLength = static_cast<std::size_t>(kLength * static_cast<std::int64_t>(to) /
                                                                     static_cast<std::int64_t>(from));
                const std::vector<float> tone = resample(sine(997.0, from, kLength), from, to, use);
                ASSERT_EQ(tone.size(), expectedLength);
                const std::vector<float> ideal = sine(997.0, to, expectedLength);
                // 5 % of a second at the new rate (800 samples at 16000) is skipped at each end,
                // where the filter meets the zero-padded edges.
                const std::size_t margin = static_cast<std::size_t>(to * 0.05);
                double error = 0.0;
                for (std::size_t i = margin; i + margin < tone.size(); ++i)
                    error = std::max(error, static_cast<double>(std::abs(tone[i] - ideal[i])));
                EXPECT_LT(error, 1e-3);

                std::vector<float> impulse(kLength, 0.0f);
                // For 44100 → 16000 the impulse belongs at 8000 · 16000 / 44100 = 2902.49, so only
                // a peak at index 2902 is within 0.5.
                impulse[8000] = 1.0f;
                const std::vector<float> response = resample(impulse, from, to, use);
                // max_element finds the largest positive sample, the main lobe of the response.
                const auto peak = std::max_element(response.begin(), response.end()) - response.begin();
                EXPECT_LE(std::abs(static_cast<double>(peak) - 8000.0 * to / from), 0.5);
            }
        }
    }
}

// Non-integer rates, and ratios that reduce beyond 1024 / 4096, take
// libsamplerate; odd small ratios stay on the polyphase path.
TEST(Resampler, RoutesOddRatios) {
    const std::vector<float> x = sine(440.0, 44100.0, 44100);
    struct Route {
        double from, to;
        bool viaSrc;
    };
    // The polyphase cases reduce to 320/441, 640/441, 441/80 and 640/147. 44100 → 16001 shares no
    // factor, so it stays 16001/44100.
    const Route routes[] = {{44100.5, 16000, true}, {44100, 16001, true},  {16000, 44100.25, true},
                            {22050, 16000, false},  {11025, 16000, false}, {8000, 44100, false},
                            {11025, 48000, false}};
    for (const Route& r : routes) {
        SCOPED_TRACE(std::to_string(r.from) + " -> " + std::to_string(r.to));
        const std::vector<float> out = resample(x, r.from, r.to, ResampleUse::Analysis);
        const double exact = static_cast<double>(x.size()) * r.to / r.from;
        if (r.viaSrc) {
            // Routing is shown by bit-for-bit equality with a direct resampleSrc call. Its length
            // is only required to be within 2 samples of exact.
            EXPECT_EQ(out, detail::resampleSrc(x, r.from, r.to));
            EXPECT_NEAR(static_cast<double>(out.size()), exact, 2.0);
        } else {
            // On the polyphase path the length is the floor: 22050 → 16000 on 44100 samples gives
            // exactly 32000.
            EXPECT_EQ(out.size(), static_cast<std::size_t>(std::floor(exact)));
        }
    }
}

TEST(Resampler, EqualRatesCopyExactlyAndEmptyStaysEmpty) {
    const std::vector<float> x = {0.1f, -0.25f, 1e-30f, 3.0f};
    // A target 1e-10 Hz away counts as the same rate, and the input comes back unchanged,
    // including the tiny 1e-30.
    EXPECT_EQ(resample(x, 44100.0, 44100.0 + 1e-10, ResampleUse::Output), x);
    EXPECT_TRUE(resample({}, 44100.0, 16000.0, ResampleUse::Analysis).empty());
    // Empty input stays empty on the polyphase path and on the non-integer path.
    EXPECT_TRUE(resample({}, 44100.5, 16000.0, ResampleUse::Analysis).empty());
}

TEST(Resampler, ConstantStaysConstantAwayFromTheEnds) {
    const std::vector<float> x(44100, 0.5f);
    const std::vector<float> y = resample(x, 44100.0, 16000.0, ResampleUse::Output);
    for (std::size_t i = 200; i + 200 < y.size(); ++i)
        ASSERT_NEAR(y[i], 0.5f, 1e-5f) << i;
    // The first output sits on the first input: the half of the filter before
    // it meets zeros, so it comes out at about two thirds of the level.
    EXPECT_GT(y.front(), 0.2f);
    EXPECT_LT(y.front(), 0.4f);
}

TEST(Resampler, DesignsAreCachedPerRatioAndPurpose) {
    const auto analysis = detail::designPoly(3, 7, ResampleUse::Analysis);
    const auto output = detail::designPoly(3, 7, ResampleUse::Output);
    // A second request for the same ratio and purpose compares equal to the first result.
    EXPECT_EQ(detail::designPoly(3, 7, ResampleUse::Analysis), analysis);
    EXPECT_NE(analysis->phaseLen, output->phaseLen);
    // A purpose value that is not Output gets the Analysis design.
    EXPECT_EQ(detail::designPoly(3, 7, static_cast<ResampleUse>(5)), analysis);
}

TEST(Resampler, RejectsInvalidRates) {
    const std::vector<float> x(100, 0.0f);
    // The expected texts show how rates are printed: 0, -16000, nan, inf and -inf, with no
    // decimals.
    const double bad[] = {0.0, -16000.0, std::nan(""), INFINITY, -INFINITY};
    const char* texts[] = {"invalid sample rate: 0", "invalid sample rate: -16000", "invalid sample rate: nan",
                           "invalid sample rate: inf", "invalid sample rate: -inf"};
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        // Each bad value is tried as the source and as the target, with the same message either
        // way.
        for (const bool asSource : {true, false}) {
            EXPECT_EQ(test::thrownText([&] {
                resample(x, asSource ? bad[i] : 16000.0, asSource ? 16000.0 : bad[i], ResampleUse::Analysis);
            }),
                      texts[i]);
        }
    }
}

// Ratios libsamplerate cannot handle fail with its message before any buffer
// is sized from the ratio (a 1 Hz -> 1e300 Hz request must not allocate).
TEST(Resampler, ExtremeRatiosFailInsteadOfAllocating) {
    const std::vector<float> x(1000, 0.25f);
    // Each pair must throw; if resample returns, the test records a failure.
    const std::pair<double, double> pairs[] = {{1.0, 1e300}, {1e300, 16000.0}, {0.5, 48000.0}, {1.5, 48000.0}};
    for (const auto& [from, to] : pairs) {
        try {
            resample(x, from, to, ResampleUse::Output);
            ADD_FAILURE() << from << " -> " << to;
        } catch (const std::runtime_error& e) {
            // rfind with position 0 returns 0 only when what() begins with "libsamplerate: ".
            EXPECT_EQ(std::string(e.what()).rfind("libsamplerate: ", 0), 0u) << e.what();
        }
    }
}

// The libsamplerate switch is read once per process: these run in a fresh
// child process each (threadsafe death-test style re-executes the binary).
TEST(ResamplerDeathTest, EnvironmentSwitchIsReadOncePerProcess) {
    // Re-running the binary for each death test means the child starts without having made any
    // resample call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<float> x = sine(300.0, 48000.0, 4800);
    const std::vector<float> viaSrc = detail::resampleSrc(x, 48000.0, 16000.0);
    const std::vector<float> viaPoly = detail::resamplePoly(x, *detail::designPoly(1, 3, ResampleUse::Analysis));
    // The two paths must give different output, or the children below could not tell which one
    // ran.
    ASSERT_NE(viaSrc, viaPoly);
    // Setting the variable, even to the empty string, before the first call selects libsamplerate.
    // Equal rates still copy.
    EXPECT_EXIT(
        {
            setenv("QUENDA_RESAMPLE_SRC", "", 1);
            const bool same = resample(x, 48000.0, 16000.0, ResampleUse::Analysis) == viaSrc;
            const bool copy = resample(x, 48000.0, 48000.0, ResampleUse::Analysis) == x;
            std::exit(same && copy ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The first call, made with the variable unset, fixes the polyphase path; setting it
    // afterwards changes nothing.
    EXPECT_EXIT(
        {
            unsetenv("QUENDA_RESAMPLE_SRC");
            resample(x, 48000.0, 16000.0, ResampleUse::Analysis);
            setenv("QUENDA_RESAMPLE_SRC", "1", 1);
            std::exit(resample(x, 48000.0, 16000.0, ResampleUse::Analysis) == viaPoly ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Several threads missing the cache on one key at once all get the same filter.
TEST(ResamplerThreads, ConcurrentCallsShareOneDesign) {
    const std::vector<float> x = sine(1000.0, 22050.0, 22050);
    // Each thread writes its own element, so no two threads write the same vector.
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] { result = resample(x, 22050.0, 16000.0, ResampleUse::Output); });
    for (auto& t : threads)
        t.join();
    // 22050 → 16000 reduces to 320/441; every thread's output must equal this design's output bit
    // for bit.
    const std::vector<float> expected = detail::resamplePoly(x, *detail::designPoly(320, 441, ResampleUse::Output));
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace talmera
