/*
 * Tests Pipeline::convert end to end with small test synthesizers built through make(): output and
 * pitch track lengths, transposed pitch inside phrases and exact silence outside them, smooth
 * joins at window cuts, refusal of bad rates and lengths, cancel and abort, the plan printed under
 * QUENDA_PROFILE, and fixed overlapping windows with cross-fades. In conditioned mode the take is
 * split into phrases around its voiced stretches; with conditioned off it is cut into fixed
 * windows that overlap by the cross-fade. Progress goes through the first callback and ends at 1
 * on completion, and the second callback asks whether to cancel.
 */
#include "ConversionTestSupport.h"
#include "ThrownText.h"

#include <algorithm>
#include <cstdio>
#include <regex>

namespace talmera {
namespace {
using test::convertModelPath;
using test::modelPath;
using test::ScopedEnv;

// Frequency of a signal over [from, to) seconds from its rising zero crossings.
double measuredFrequency(const std::vector<float>& x, double rate, double from, double to) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    // from and to become sample indices; the loop starts one past from, so x[i - 1] stays inside
    // the span.
    const auto begin = static_cast<std::size_t>(from * rate), end = static_cast<std::size_t>(to * rate);
    for (std::size_t i = begin + 1; i < end && i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Linear interpolation of the crossing: with x[i - 1] = -0.1 and x[i] = 0.3, it lies a
            // quarter of a sample after i - 1.
            const double at = double(i - 1) + x[i - 1] / double(x[i - 1] - x[i]);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    // crossings - 1 full periods lie between the first and last crossing, so the frequency is
    // periods times rate over their distance in samples; fewer than two crossings give 0.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

struct Recorded {
    std::vector<float> progress;
    Pipeline::Callbacks callbacks() {
        // The second, empty member is the cancel check, so these runs never cancel.
        return {[this](float p) { progress.push_back(p); }, {}};
    }
};

class PipelineConvert : public test::ConversionTest {};

// Two phrases of a gliding voice in silence.
double voicePitch(double t) { return 140.0 + 20.0 * t; }
// The voice rises 20 Hz per second from 140 Hz, so it is at 170 Hz at 1.5 s and 260 Hz at 6.0 s,
// the end of the second phrase.
constexpr double kVoiceA[] = {1.5, 3.0};
constexpr double kVoiceB[] = {4.5, 6.0};
constexpr double kTake = 7.5;

std::vector<float> twoPhrases(double rate) {
    // A 0.3-amplitude tone over the whole take, with samples outside both phrases then zeroed.
    auto x = test::tone(static_cast<std::size_t>(kTake * rate), rate, 0.3f, voicePitch);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        const bool voiced = (t >= kVoiceA[0] && t < kVoiceA[1]) || (t >= kVoiceB[0] && t < kVoiceB[1]);
        if (!voiced) x[i] = 0.0f;
    }
    return x;
}

TEST_F(PipelineConvert, ToneFollowsTheTransposedPitchInsideThePhrasesAndSilenceElsewhere) {
    const double inRate = 44100.0;
    const auto input = twoPhrases(inRate);
    for (int transpose : {0, 7, -5, 12}) {
        Pipeline::Params params;
        params.transpose = transpose;
        params.windowSec = 1.2;
        params.outputRate = 48000.0;
        auto pipeline = make(modelPath("sine_dyn.onnx"), params);
        Recorded rec;
        const auto result = pipeline->convert(input, inRate, rec.callbacks());
        SCOPED_TRACE("transpose " + std::to_string(transpose));
        const double outRate = 48000.0;
        // 7.5 s at 44100 Hz is 330750 samples, scaled to 360000 at 48000 Hz; the pitch track has
        // one value per 10 ms, rounded up, giving 750.
        ASSERT_EQ(result.audio.size(), std::size_t(std::llround(input.size() * outRate / inRate)));
        ASSERT_EQ(result.pitch.size(), std::size_t(std::ceil(input.size() * 100.0 / inRate)));
        EXPECT_EQ(result.sampleRate, outRate);
        // The sine synthesizer reports 40000 Hz here and below, whatever the input and output
        // rates.
        EXPECT_EQ(result.modelRate, 40000.0);
        EXPECT_GE(result.windows, 2);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(rec.progress.back(), 1.0f);

        // Exactly zero outside the phrases (voice with a quarter second of margin).
        for (const auto& [from, to] : {std::pair{0.0, 1.2}, std::pair{3.3, 4.2}, std::pair{6.3, kTake}})
            for (auto i = std::size_t(from * outRate); i < std::size_t(to * outRate) && i < result.audio.size(); ++i)
                ASSERT_EQ(result.audio[i], 0.0f) << double(i) / outRate << " s";

        // The output pitch follows the input's, transposed: within 1.5 %.
        const double factor = std::pow(2.0, transpose / 12.0);
        for (double t = 1.7; t < 5.9; t += 0.1) {
            // Only times well inside a phrase are measured: 1.7 to 2.85 s and 4.65 to 5.9 s.
            if (t > 2.85 && t < 4.65) continue;
            // The 50 ms measure is centred 25 ms after t, so the expected pitch is taken there;
            // the pitch track is compared with the input's pitch, untransposed.
            const double expected = voicePitch(t + 0.025) * factor;
            EXPECT_NEAR(measuredFrequency(result.audio, outRate, t, t + 0.05), expected, expected * 0.015) << t;
            EXPECT_NEAR(result.pitch[std::size_t(t * 100)], voicePitch(t), voicePitch(t) * 0.015) << t;
        }
        // 0.5 s and 4.0 s lie in silence, where the pitch track reads 0.
        EXPECT_EQ(result.pitch[50], 0.0f);
        EXPECT_EQ(result.pitch[400], 0.0f);
    }
}

TEST_F(PipelineConvert, NoClickAtWindowCuts) {
    // Profiling writes the [cond] cut lines parsed below to stderr.
    const ScopedEnv profile("QUENDA_PROFILE", "1");
    struct Case { double inRate, outRate, windowSec; };
    for (const Case& c : {Case{44100, 44100, 1.0}, Case{44100, 48000, 2.5}, Case{48000, 40000, 1.7},
                          Case{22050, 44100, 0.8}, Case{16000, 16000, 3.0}}) {
        // Voice from the first sample to the last: one phrase, so the cuts in
        // the joined signal are cuts in the take.
        const auto input = test::tone(std::size_t(6.0 * c.inRate), c.inRate, 0.3f, voicePitch);
        Pipeline::Params params;
        params.windowSec = c.windowSec;
        params.outputRate = c.outRate;
        params.transpose = 3;
        auto pipeline = make(modelPath("sine_dyn.onnx"), params);
        testing::internal::CaptureStderr();
        const auto result = pipeline->convert(input, c.inRate, {});
        const std::string log = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(std::to_string(c.inRate) + " -> " + std::to_string(c.outRate) + ", window " +
                     std::to_string(c.windowSec));

        // Captures the cut time, its level in dB and the match score of each cut between windows.
        const std::regex cutLine(R"(\[cond\] cut at ([0-9.]+) s: level ([-0-9.]+) dB, match ([0-9.]+) at)");
        int cuts = 0;
        for (std::sregex_iterator it(log.begin(), log.end(), cutLine), end; it != end; ++it) {
            ++cuts;
            EXPECT_GE(std::stod((*it)[3]), 0.9) << (*it)[0];  // two windows of one tone line up
        }
        // One cut line per join: n windows give n - 1 cuts.
        EXPECT_EQ(cuts, result.windows - 1);
        ASSERT_GE(result.windows, 3);

        // The steepest step of a 0.5 sine at the highest pitch, with room for
        // a slight pitch difference between neighbouring windows.
        const double steepest = 0.5 * 2.0 * std::numbers::pi * voicePitch(6.0) * std::pow(2.0, 3.0 / 12.0) / c.outRate;
        // The first and last 50 ms are left out of the step search.
        const std::size_t edge = std::size_t(0.05 * c.outRate);
        double largest = 0.0;
        for (std::size_t i = edge; i + edge < result.audio.size(); ++i)
            largest = std::max(largest, double(std::abs(result.audio[i] - result.audio[i - 1])));
        EXPECT_LT(largest, 1.2 * steepest);
    }
}

TEST_F(PipelineConvert, SilentTakeRunsNoModel) {
    // This synthesizer fails whenever it runs.
    auto pipeline = make(convertModelPath("fails_when_run_dyn.onnx"), {});
    const double rate = 44100.0;
    // Neither two seconds of zeros nor a single zero sample may run the synthesizer, which would
    // throw; the single sample still gets ceil(100 / 44100) = 1 pitch value.
    for (const auto& input : {std::vector<float>(std::size_t(2 * rate), 0.0f), std::vector<float>(1, 0.0f)}) {
        Recorded rec;
        const auto result = pipeline->convert(input, rate, rec.callbacks());
        EXPECT_EQ(result.audio, std::vector<float>(input.size(), 0.0f));
        EXPECT_EQ(result.pitch, std::vector<float>(std::size_t(std::ceil(input.size() * 100.0 / rate)), 0.0f));
        EXPECT_EQ(result.windows, 0);
        EXPECT_EQ(result.modelRate, 0.0);
        EXPECT_FALSE(result.cancelled);
        // Progress is reported once, at 1, even though no window ran.
        EXPECT_EQ(rec.progress, std::vector<float>{1.0f});
    }
    Recorded rec;
    const auto empty = pipeline->convert({}, rate, rec.callbacks());
    EXPECT_TRUE(empty.audio.empty());
    EXPECT_TRUE(empty.pitch.empty());
    EXPECT_EQ(rec.progress, std::vector<float>{1.0f});

    // The same pipeline on an audible take does run the synthesizer, and fails.
    const auto voice = test::tone(std::size_t(2 * rate), rate, 0.3f, [](double) { return 200.0; });
    EXPECT_THROW(pipeline->convert(voice, rate, {}), Ort::Exception);
}

TEST_F(PipelineConvert, InvalidRatesAndLengthsAreRefusedBeforeAnyWork) {
    auto pipeline = make(convertModelPath("fails_when_run_dyn.onnx"), {});
    const std::vector<float> voice = test::tone(44100, 44100.0, 0.3f, [](double) { return 200.0; });
    // NaN fails every comparison and infinity passes a greater-than-zero test, so each must be
    // refused on its own.
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case { double inRate, outputRate, windowSec, crossfadeSec; bool conditioned; const char* message; };
    for (const Case& c : {Case{0.0, 0.0, 10.0, 1.0, true, "invalid input sample rate: 0"},
                          Case{-44100.0, 0.0, 10.0, 1.0, true, "invalid input sample rate: -44100"},
                          Case{nan, 0.0, 10.0, 1.0, true, "invalid input sample rate: nan"},
                          Case{inf, 0.0, 10.0, 1.0, false, "invalid input sample rate: inf"},
                          Case{44100.0, nan, 10.0, 1.0, true, "invalid output sample rate: nan"},
                          Case{44100.0, 0.0, inf, 1.0, true, "invalid window length: inf"},
                          Case{44100.0, 0.0, 10.0, -inf, false, "invalid cross-fade length: -inf"}}) {
        // Each case overwrites the four params fields in place, so nothing from the previous case
        // lingers.
        pipeline->params.outputRate = c.outputRate;
        pipeline->params.windowSec = c.windowSec;
        pipeline->params.crossfadeSec = c.crossfadeSec;
        pipeline->params.conditioned = c.conditioned;
        bool progressed = false;
        EXPECT_EQ(test::thrownText([&] {
            pipeline->convert(voice, c.inRate, {[&](float) { progressed = true; }, {}});
        }),
                  c.message);
        // The callback never fires, so each refusal comes before any window starts.
        EXPECT_FALSE(progressed);
    }
}

TEST_F(PipelineConvert, CancelAbortAndWindowErrors) {
    const double rate = 44100.0;
    const auto input = test::tone(std::size_t(5 * rate), rate, 0.3f, voicePitch);
    Pipeline::Params params;
    params.windowSec = 1.0;
    auto pipeline = make(modelPath("sine_dyn.onnx"), params);

    // Cancelled before the first window.
    Recorded rec;
    // Cancelling at once marks the result cancelled, with empty outputs, no window and not a
    // single progress call.
    auto result = pipeline->convert(input, rate, {[&](float p) { rec.progress.push_back(p); }, [] { return true; }});
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.audio.empty());
    EXPECT_TRUE(result.pitch.empty());
    EXPECT_EQ(result.windows, 0);
    EXPECT_TRUE(rec.progress.empty());

    // Aborted after the first window: no final progress.
    rec.progress.clear();
    // abort() inside the first progress call stops the conversion before its next window; the
    // result is empty and the final 1 is never reported.
    result = pipeline->convert(input, rate, {[&](float p) {
                                                 rec.progress.push_back(p);
                                                 pipeline->abort();
                                             },
                                             {}});
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.audio.empty());
    EXPECT_EQ(result.modelRate, 0.0);
    ASSERT_FALSE(rec.progress.empty());
    EXPECT_LT(rec.progress.back(), 1.0f);

    // The abort does not outlast its conversion.
    result = pipeline->convert(input, rate, {});
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.audio.size(), input.size());
}

TEST_F(PipelineConvert, DiagnosticLinesDescribeThePlan) {
    // Set but empty still turns profiling on: the log starts with the prof: line.
    const ScopedEnv profile("QUENDA_PROFILE", "");
    const double rate = 44100.0;
    auto pipeline = make(modelPath("sine_dyn.onnx"), {});
    testing::internal::CaptureStderr();
    const auto result = pipeline->convert(twoPhrases(rate), rate, {});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.windows, 1);
    EXPECT_EQ(log.rfind("prof: denoise=", 0), 0u) << log;
    // The phrases at 1.5 to 3.0 s and 4.5 to 6.0 s widen to roughly 1.2x to 3.2x s and 4.2x to
    // 6.2x s, about 4.0x s of 7.50 s, converted in one window at the default length.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\n\[cond\] live above -[0-9.]+ dBFS, dead below -[0-9.]+ dBFS; )"
                                                  R"(2 piece\(s\), 4\.[0-9]{2} s of 7\.50 s converted in 1 window\(s\)\n)"
                                                  R"(\[cond\]   piece 1\.2[0-9] - 3\.2[0-9] s\n)"
                                                  R"(\[cond\]   piece 4\.2[0-9] - 6\.2[0-9] s\n)")))
        << log;
    // With a single window there is no cut to log.
    EXPECT_EQ(log.find("cut at"), std::string::npos);
}

TEST_F(PipelineConvert, WithoutSilenceSkipTheWholeTakeIsOnePhrase) {
    // With silence skipping off, two seconds of zeros become one phrase and go through the model:
    // one window, a model rate of 40000 and output as long as the input.
    const ScopedEnv skip("QUENDA_NO_SILENCE_SKIP", "1");
    const double rate = 16000.0;
    auto pipeline = make(modelPath("sine_dyn.onnx"), {});
    const auto result = pipeline->convert(std::vector<float>(32000, 0.0f), rate, {});
    EXPECT_EQ(result.windows, 1);
    EXPECT_EQ(result.modelRate, 40000.0);
    EXPECT_EQ(result.audio.size(), 32000u);
}

TEST_F(PipelineConvert, FixedWindowsWholeTakeInOneCall) {
    Pipeline::Params params;
    params.conditioned = false;
    // A window length of 0 in fixed mode converts the whole take in one window; progress reads 0
    // then 1, unlike the per-window fractions of the overlap test.
    params.windowSec = 0.0;
    const double rate = 44100.0;
    auto pipeline = make(modelPath("sine_dyn.onnx"), params);
    Recorded rec;
    const auto input = test::tone(std::size_t(3 * rate), rate, 0.3f, voicePitch);
    const auto result = pipeline->convert(input, rate, rec.callbacks());
    EXPECT_EQ(result.windows, 1);
    EXPECT_EQ(rec.progress, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(result.audio.size(), input.size());
    // At 1.0 to 1.1 s the pitch should be voicePitch(1.05) = 161 Hz within 3 Hz, with no transpose
    // set.
    EXPECT_NEAR(measuredFrequency(result.audio, rate, 1.0, 1.1), voicePitch(1.05), 3.0);
}

TEST_F(PipelineConvert, FixedWindowsOverlapAndCrossFade) {
    Pipeline::Params params;
    params.conditioned = false;
    params.windowSec = 2.0;
    params.crossfadeSec = 0.5;
    const double rate = 44100.0;
    auto pipeline = make(modelPath("sine_dyn.onnx"), params);
    const auto input = test::tone(std::size_t(5 * rate), rate, 0.3f, voicePitch);
    Recorded rec;
    // Window starts step by the window minus the cross-fade, 2.0 - 0.5 = 1.5 s.
    const auto result = pipeline->convert(input, rate, rec.callbacks());
    EXPECT_EQ(result.windows, 3);  // 0 - 2, 1.5 - 3.5 and 3 - 5 s
    EXPECT_EQ(result.audio.size(), input.size());
    // One value after each of the three windows, then the final 1.
    EXPECT_EQ(rec.progress, (std::vector<float>{1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 1.0f}));
    // The tracks of the windows are joined, overlaps included.
    EXPECT_EQ(result.pitch.size(), 3u * 200u);
    // Cross-faded with equal power over each overlap: no dip, no jump.
    double largest = 0.0;
    for (std::size_t i = 1000; i + 1000 < result.audio.size(); ++i)
        largest = std::max(largest, double(std::abs(result.audio[i] - result.audio[i - 1])));
    // voicePitch(5.0) = 240 Hz is the highest pitch in this 5 s take: 0.5 * 2π * 240 / 44100 is
    // about 0.0171, allowed 1.2 times.
    EXPECT_LT(largest, 0.5 * 2.0 * std::numbers::pi * voicePitch(5.0) / rate * 1.2);

    pipeline->params.crossfadeSec = 2.0;
    // A cross-fade as long as the window is refused.
    EXPECT_EQ(test::thrownText([&] { pipeline->convert(input, rate, {}); }), "xfade must be shorter than the window");
}

TEST_F(PipelineConvert, FixedWindowsNeverWritePastTheTake) {
    // A synthesizer whose output runs 1.25 % longer than its frames, on a
    // take whose last loud stretch reaches its end: the last window's output
    // is longer than the space left and must be cut.
    Pipeline::Params params;
    params.conditioned = false;
    params.windowSec = 1.5;
    params.crossfadeSec = 0.2;
    const double rate = 44100.0;
    auto pipeline = make(convertModelPath("overlong_dyn.onnx"), params);
    auto input = test::tone(std::size_t(6 * rate), rate, 0.3f, [](double) { return 200.0; });
    // The first 3 s are silent and the tone runs to the end.
    std::fill(input.begin(), input.begin() + std::ptrdiff_t(3 * rate), 0.0f);
    const auto result = pipeline->convert(input, rate, {});
    ASSERT_EQ(result.audio.size(), input.size());
    EXPECT_EQ(result.modelRate, 40000.0);
    // Silence left as silence; the loud stretch (from 0.25 s before the voice) converted.
    for (std::size_t i = 0; i < std::size_t(2.7 * rate); ++i) ASSERT_EQ(result.audio[i], 0.0f) << i;
    EXPECT_NEAR(result.audio[std::size_t(4.0 * rate)], 0.25f, 0.01f);
    // The last sample is still converted tone at about 0.25, and the length still matches the
    // input: the overlong last window was cut, not dropped.
    EXPECT_NEAR(result.audio.back(), 0.25f, 0.01f);
}

}  // namespace
}  // namespace talmera
