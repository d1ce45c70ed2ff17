/*
 * Drives the pipeline's window step end to end with echo synthesizers, whose output reports, frame
 * by frame, the inputs they were fed, so each test reads those inputs back through `fed`. The
 * tests check pitch transposition and coarse pitch, the doubling of content frames, protection
 * blending, choosing between fixed-length and dynamic synthesizers, the noise input, the analysis
 * cache, windows too short for a frame, content-encoder layouts, synthesizer input checks, output
 * resampling and conditioned analysis. As read below, field 0 is pitchf, 1 coarse pitch, 2
 * phone_lengths, 3 speaker, 4 and 5 noise values, and 6 onward features.
 */
#include "ConversionTestSupport.h"
#include "ThrownText.h"

#include <random>
#include <sstream>

namespace talmera {
namespace {
using test::modelPath;
using test::ScopedEnv;

// At this rate one analysis frame is 160 samples, so `sineWindow(n)` yields exactly n frames and
// 16000 samples are 100 frames.
constexpr double kRate = 16000.0;  // the analysis rate: the window reaches the models unchanged
// 40000 Hz over 100 frames per second gives 400; tests at other rates pass their own `perFrame`,
// such as 480 at 48 kHz.
constexpr std::size_t kEcho = 400;  // echo samples per frame at 40 kHz

// Field j of frame f as an echo synthesizer reports it.
float fed(const std::vector<float>& out, std::size_t f, std::size_t j, std::size_t perFrame = kEcho) {
    // Fields are laid out frame after frame, so frame 37 field 1 is index 37 * 400 + 1 = 14801;
    // `at` throws rather than reading past a short output.
    return out.at(f * perFrame + j);
}

// A 220 Hz sine at 160 samples per frame; `offset` adds a constant level, which the
// conditioned-analysis test uses.
std::vector<float> sineWindow(std::size_t frames, float amplitude = 0.3f, float offset = 0.0f) {
    std::vector<float> x(frames * 160);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = offset + amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * double(i) / kRate));
    return x;
}

// The noise the synthesizer gets: 192 x M normal values scaled by 0.66666.
std::vector<float> expectedNoise(std::size_t frames) {
    // The fixed seed, the unit normal and the 0.66666 scale must match the pipeline's own draw,
    // value for value and in order, or every noise check below fails.
    std::mt19937 generator(1234);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> rnd(192 * frames);
    for (float& v : rnd) v = normal(generator) * 0.66666f;
    return rnd;
}

// The noise is laid out channel-major, channel c of frame f at c * frames + f (300 frames, channel
// 2, frame 3: index 603); the sum runs in double and is averaged over the 192 channels.
float meanSquareOfChannels(const std::vector<float>& rnd, std::size_t frames, std::size_t f) {
    double sum = 0.0;
    for (std::size_t c = 0; c < 192; ++c) sum += double(rnd[c * frames + f]) * rnd[c * frames + f];
    return static_cast<float>(sum / 192.0);
}

class WindowProcessor : public test::ConversionTest {
protected:
    // Tests built on these params compare fed values exactly; `transpose` is in semitones.
    Pipeline::Params legacy(int transpose = 0) {
        Pipeline::Params p;
        p.conditioned = false;  // no analysis high-pass, no track repair: the fed values are exact
        p.transpose = transpose;
        return p;
    }
};

TEST_F(WindowProcessor, FeedsTransposedAndCoarsePitchWithDoubledFrames) {
    struct Case { int transpose; float hz; std::int64_t coarse; };
    // Each case scales 220 Hz by 2^(transpose / 12): +24 gives 880, -36 gives 27.5, +36 gives
    // 1760. The lowest and highest cases land on coarse values 1 and 255.
    for (const Case& c : {Case{0, 220.0f, 60}, Case{24, 880.0f, 217}, Case{-36, 27.5f, 1}, Case{36, 1760.0f, 255}}) {
        auto pipeline = make(modelPath("echo_dyn.onnx"), legacy(c.transpose), "rmvpe_wave1d.onnx");
        double modelRate = 0.0;
        std::vector<float> pitch;
        // `modelRate` is filled in by the call, and the pitch pointer receives the detected track.
        const auto out = pipeline->processWindow(sineWindow(100), kRate, 40000.0, modelRate, &pitch);
        ASSERT_EQ(out.size(), 100 * kEcho);
        EXPECT_EQ(modelRate, 40000.0);
        // The reported track stays at 220 Hz for every transpose; only the values fed to the
        // synthesizer move.
        EXPECT_EQ(pitch, std::vector<float>(100, 220.0f));  // untransposed
        for (std::size_t f : {0u, 37u, 99u}) {
            // The tolerance is relative, one part in a million of the expected frequency.
            EXPECT_NEAR(fed(out, f, 0), c.hz, c.hz * 1e-6f) << c.transpose;
            EXPECT_EQ(fed(out, f, 1), float(c.coarse)) << c.transpose;
            EXPECT_EQ(fed(out, f, 2), 100.0f);  // phone_lengths
            EXPECT_EQ(fed(out, f, 3), 0.0f);    // speaker
        }
    }
    // Unvoiced frames: pitchf 0 and coarse pitch 1.
    auto pipeline = make(modelPath("echo_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx");
    double modelRate = 0.0;
    // 1600 samples of silence make 10 frames, none of them voiced.
    const auto out = pipeline->processWindow(std::vector<float>(1600, 0.0f), kRate, 40000.0, modelRate, nullptr);
    ASSERT_EQ(out.size(), 10 * kEcho);
    EXPECT_EQ(fed(out, 4, 0), 0.0f);
    EXPECT_EQ(fed(out, 4, 1), 1.0f);

    // Two synthesizer frames per content frame: frames 2k and 2k + 1 share
    // their features; an odd count ends on a single frame.
    const auto tone = pipeline->processWindow(sineWindow(7, 0.3f), kRate, 40000.0, modelRate, nullptr);
    ASSERT_EQ(tone.size(), 7 * kEcho);
    // Fields 6 to 19 are feature values; they match within each pair of frames (0 and 1, 4 and 5).
    for (std::size_t j = 6; j < 20; ++j) {
        EXPECT_EQ(fed(tone, 0, j), fed(tone, 1, j));
        EXPECT_EQ(fed(tone, 4, j), fed(tone, 5, j));
    }
    // Seven frames make four content frames (0–1, 2–3, 4–5, 6), so frame 2 starts new features and
    // frame 6 stands alone.
    EXPECT_NE(fed(tone, 0, 7), fed(tone, 2, 7));
    EXPECT_NE(fed(tone, 5, 7), fed(tone, 6, 7));
}

// Both banks hold the constant 0.5. Only the 768-wide one matches the 768-wide content encoder
// loaded below.
TEST_F(WindowProcessor, ProtectionLeansUnvoicedFramesBackOnlyWhenTheBlendRan) {
    test::ScratchDir dir;
    test::writeConstantBank(dir / "voice768.bank", 768, 16, 0.5f);
    test::writeConstantBank(dir / "voice256.bank", 256, 16, 0.5f);
    std::vector<float> window(16000, 0.0f);  // 100 unvoiced frames of silence, then 100 voiced
    const auto voiced = sineWindow(100);
    window.insert(window.end(), voiced.begin(), voiced.end());

    struct Case { std::string bank; float protect; float unvoiced; float voiced; };
    // With `indexRate` 1, voiced frames take the bank's 0.5 outright. Unvoiced frames give 0 at
    // protect 0 or below, 0.125 at 0.25, and 0.5 at 0.5. The 256-wide bank gives no expected
    // voiced value, which selects the mismatch check below.
    for (const Case& c : {Case{"voice768.bank", 0.0f, 0.0f, 0.5f}, Case{"voice768.bank", 0.25f, 0.125f, 0.5f},
                          Case{"voice768.bank", 0.5f, 0.5f, 0.5f}, Case{"voice768.bank", -1.0f, 0.0f, 0.5f},
                          Case{"voice256.bank", 0.0f, 0.0f, -1.0f}}) {
        Pipeline::Params params = legacy();
        params.indexRate = 1.0f;
        params.protect = c.protect;
        auto pipeline = make(modelPath("echo_dyn.onnx"), params, "rmvpe_wave1d.onnx", "", "contentvec_768.onnx",
                             (dir / c.bank).string());
        double modelRate = 0.0;
        const auto out = pipeline->processWindow(window, kRate, 40000.0, modelRate, nullptr);
        ASSERT_EQ(out.size(), 200 * kEcho);
        SCOPED_TRACE(c.bank + " protect " + std::to_string(c.protect));
        // Frame 10 lies in the leading silence and frame 150 in the tone; 200 frames of input give
        // 200 output frames.
        EXPECT_NEAR(fed(out, 10, 6), c.unvoiced, 1e-6f);  // mean of the fed features
        if (c.voiced >= 0.0f) {
            EXPECT_NEAR(fed(out, 150, 6), c.voiced, 1e-6f);
        } else {
            // A bank of another width is not blended: the voice's own features.
            EXPECT_NE(fed(out, 150, 7), 0.5f);
        }
    }
}

// Variant paths are joined with ';'. The main model takes 1000 fixed frames, and the two variants
// take 300 frames (at 48 kHz) and 600.
TEST_F(WindowProcessor, FixedLengthVariantOrMainSynthesizerByFrameCount) {
    const std::string variants = modelPath("echo48k_b300.onnx") + ";" + modelPath("echo_b600.onnx");
    auto pipeline = make(modelPath("echo_b1000.onnx"), legacy(), "rmvpe_wave1d.onnx", variants);
    ASSERT_EQ(pipeline->synthFixedFrames, 1000);
    struct Case { std::size_t frames; double modelRate; std::size_t modelFrames; };
    // 250 frames fit the 300-frame variant, 450 the 600-frame one, and 700 only the 1000-frame
    // main model; the reported rate follows the model that ran.
    for (const Case& c : {Case{250, 48000.0, 300}, Case{450, 40000.0, 600}, Case{700, 40000.0, 1000}}) {
        double modelRate = 0.0;
        // Output samples per frame at the chosen model's rate: 480 at 48 kHz, 400 at 40 kHz.
        const std::size_t perFrame = static_cast<std::size_t>(c.modelRate / 100.0);
        const auto out = pipeline->processWindow(sineWindow(c.frames), kRate, c.modelRate, modelRate, nullptr);
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(modelRate, c.modelRate);
        ASSERT_EQ(out.size(), c.frames * perFrame);  // the padded frames' output is cut off
        // phone_lengths counts the real frames, not the padded model length.
        EXPECT_EQ(fed(out, 0, 2, perFrame), float(c.frames));  // phone_lengths: the real frames
        // The noise input spans the model's whole frame count.
        const auto rnd = expectedNoise(c.modelFrames);
        // The expected noise is drawn for the model's full frame count, so its channel stride is
        // `modelFrames`, not `frames`.
        EXPECT_NEAR(fed(out, 3, 5, perFrame), meanSquareOfChannels(rnd, c.modelFrames, 3), 1e-5f);
    }
    EXPECT_EQ(pipeline->shortSynths[0].modelFrames, 300);
    EXPECT_EQ(pipeline->shortSynths[1].modelFrames, 600);
}

// The same dynamic model is passed as both main model and variant; windows under 16 frames are
// padded to 16 before synthesis, and the output is cut back to the real frames.
TEST_F(WindowProcessor, DynamicSynthesizerGetsAtLeastSixteenFrames) {
    auto pipeline = make(modelPath("echo_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx", modelPath("echo_dyn.onnx"));
    ASSERT_TRUE(pipeline->dynamicSynth);
    for (std::size_t frames : {10u, 16u, 20u}) {
        double modelRate = 0.0;
        const auto out = pipeline->processWindow(sineWindow(frames), kRate, 40000.0, modelRate, nullptr);
        const std::size_t fedFrames = std::max<std::size_t>(frames, 16);
        ASSERT_EQ(out.size(), frames * kEcho);
        EXPECT_EQ(modelRate, 40000.0);
        EXPECT_EQ(fed(out, 0, 2), float(frames));
        const auto rnd = expectedNoise(fedFrames);
        EXPECT_NEAR(fed(out, 1, 5), meanSquareOfChannels(rnd, fedFrames, 1), 1e-5f) << frames;
    }
}

// Two runs on the same window must feed identical noise. Field 4 of frame f equals rnd[f], which
// is channel 0 of that frame.
TEST_F(WindowProcessor, NoiseInputIsTheSameForEveryRunAndZeroOnRequest) {
    auto pipeline = make(modelPath("echo_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx");
    double modelRate = 0.0;
    const auto first = pipeline->processWindow(sineWindow(50), kRate, 40000.0, modelRate, nullptr);
    const auto again = pipeline->processWindow(sineWindow(50), kRate, 40000.0, modelRate, nullptr);
    EXPECT_EQ(first, again);
    const auto rnd = expectedNoise(50);
    for (std::size_t f : {0u, 17u, 49u}) EXPECT_EQ(fed(first, f, 4), rnd[f]);

    // With `zeroRnd` set, both field 4 and the mean square in field 5 become 0.
    pipeline->params.zeroRnd = true;
    const auto quiet = pipeline->processWindow(sineWindow(50), kRate, 40000.0, modelRate, nullptr);
    for (std::size_t f : {0u, 17u, 49u}) {
        EXPECT_EQ(fed(quiet, f, 4), 0.0f);
        EXPECT_EQ(fed(quiet, f, 5), 0.0f);
    }
}

// Reads a profile line such as "prof: hash=1 rs16=2" into its stage names. With no ':', `find`
// gives npos, and npos + 1 wraps to 0, so the whole line is read.
std::vector<std::string> stageNames(const std::string& line) {
    std::vector<std::string> names;
    std::istringstream in(line.substr(line.find(':') + 1));
    std::string entry;
    while (in >> entry) names.push_back(entry.substr(0, entry.find('=')));
    return names;
}

// The profile variable makes each window print one stage line to stderr. The second run on the
// same audio skips resampling, content and pitch analysis, because they come from the cache.
TEST_F(WindowProcessor, RepeatedWindowTakesItsAnalysisFromTheCache) {
    const ScopedEnv profile("QUENDA_PROFILE", "1");
    auto pipeline = make(modelPath("echo_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx");
    double modelRate = 0.0;
    std::vector<float> pitch;
    testing::internal::CaptureStderr();
    const auto first = pipeline->processWindow(sineWindow(40), kRate, 40000.0, modelRate, &pitch);
    // Changing the transpose between runs shows that cached analysis still gets the new transpose
    // (440 Hz below) with unchanged features.
    pipeline->params.transpose = 12;
    const auto second = pipeline->processWindow(sineWindow(40), kRate, 40000.0, modelRate, &pitch);
    const std::string log = testing::internal::GetCapturedStderr();

    const auto lineEnd = log.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << log;
    EXPECT_EQ(stageNames(log.substr(0, lineEnd)),
              (std::vector<std::string>{"hash", "rs16", "content", "f0", "index", "prep", "synth", "rsOut"}));
    EXPECT_EQ(stageNames(log.substr(lineEnd + 1)),
              (std::vector<std::string>{"hash", "index", "prep", "synth", "rsOut"}));
    EXPECT_EQ(log.rfind("prof: hash=", 0), 0u);
    EXPECT_EQ(pipeline->featureCache->windowCount(), 1u);
    // The track is appended on each run, so two 40-frame runs give 80 values.
    EXPECT_EQ(pitch.size(), 80u);  // both runs report the window's track
    EXPECT_EQ(fed(second, 5, 0), 440.0f);
    EXPECT_EQ(fed(second, 5, 7), fed(first, 5, 7));
}

// Windows shorter than 160 samples give no frame. The output is empty, `modelRate` keeps its
// sentinel -1, no pitch is reported and nothing enters the cache.
TEST_F(WindowProcessor, WindowTooShortForAFrameGivesNothing) {
    auto pipeline = make(modelPath("echo_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx");
    for (std::size_t length : {0u, 1u, 159u}) {
        double modelRate = -1.0;
        std::vector<float> pitch;
        EXPECT_TRUE(pipeline->processWindow(std::vector<float>(length, 0.1f), kRate, 40000.0, modelRate, &pitch).empty());
        EXPECT_EQ(modelRate, -1.0);
        EXPECT_TRUE(pitch.empty());
    }
    EXPECT_EQ(pipeline->featureCache->windowCount(), 0u);
}

// Every encoder layout must give the reference features for fields 6 onward, to 1e-5. A rank-4
// output throws and leaves the cache empty.
TEST_F(WindowProcessor, EveryContentLayoutGivesTheSameFeatures) {
    double modelRate = 0.0;
    const auto reference = make(modelPath("echo_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx")
                               ->processWindow(sineWindow(30), kRate, 40000.0, modelRate, nullptr);
    for (const char* content : {"contentvec_768_mask.onnx", "contentvec_768_3d.onnx", "contentvec_768_1d.onnx",
                                "contentvec_768_dt.onnx", "contentvec_768_2d.onnx"}) {
        auto pipeline = make(modelPath("echo_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx", "", content);
        const auto out = pipeline->processWindow(sineWindow(30), kRate, 40000.0, modelRate, nullptr);
        ASSERT_EQ(out.size(), reference.size()) << content;
        for (std::size_t j = 6; j < kEcho; ++j) ASSERT_NEAR(fed(out, 9, j), fed(reference, 9, j), 1e-5f) << content;
    }
    auto rank4 = make(modelPath("echo_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx", "", "contentvec_rank4.onnx");
    EXPECT_EQ(test::thrownText([&] { rank4->processWindow(sineWindow(30), kRate, 40000.0, modelRate, nullptr); }),
              "unexpected content-encoder output rank");
    EXPECT_EQ(rank4->featureCache->windowCount(), 0u);
}

// A synthesizer lacking the rnd input still runs. One with an input beyond the standard six
// throws, and the message lists the model's inputs.
TEST_F(WindowProcessor, SynthesizerInputsMustBeTheStandardOnes) {
    double modelRate = 0.0;
    auto noRnd = make(modelPath("synth_no_rnd_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx");
    EXPECT_EQ(noRnd->processWindow(sineWindow(20), kRate, 40000.0, modelRate, nullptr).size(), 20 * kEcho);

    auto extra = make(modelPath("synth_extra_input_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx");
    EXPECT_EQ(test::thrownText([&] { extra->processWindow(sineWindow(20), kRate, 40000.0, modelRate, nullptr); }),
              "synthesizer inputs don't match the standard RVC export (phone, phone_lengths, pitch, pitchf, ds, "
              "rnd); this model has: phone, phone_lengths, pitch, pitchf, ds, rnd, extra");
}

// The sine model renders at 40 kHz; asking for 44.1 kHz gives 441 samples per frame, while
// `modelRate` still reports 40000.
TEST_F(WindowProcessor, OutputComesAtTheRequestedRate) {
    auto pipeline = make(modelPath("sine_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx");
    double modelRate = 0.0;
    const auto out = pipeline->processWindow(sineWindow(100), kRate, 44100.0, modelRate, nullptr);
    EXPECT_EQ(modelRate, 40000.0);
    EXPECT_EQ(out.size(), 100u * 441u);
    // A 220 Hz sine of amplitude 0.5, away from the filter's edges.
    float peak = 0.0f;
    // The peak is taken from 0.1 s to 40000 samples, away from the resampler's edge effects.
    for (std::size_t i = 4410; i < 40000; ++i) peak = std::max(peak, std::abs(out[i]));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
}

// Default params turn on conditioning, so a 0.2 offset changes features by no more than 2e-3. The
// legacy pipeline below differs by more than 0.05.
TEST_F(WindowProcessor, ConditionedAnalysisIgnoresAnOffset) {
    Pipeline::Params conditioned;
    auto pipeline = make(modelPath("echo_dyn.onnx"), conditioned, "rmvpe_wave1d.onnx");
    double modelRate = 0.0;
    const auto plain = pipeline->processWindow(sineWindow(60), kRate, 40000.0, modelRate, nullptr);
    const auto offset = pipeline->processWindow(sineWindow(60, 0.3f, 0.2f), kRate, 40000.0, modelRate, nullptr);
    for (std::size_t j = 7; j < 40; ++j) EXPECT_NEAR(fed(offset, 30, j), fed(plain, 30, j), 2e-3f) << j;

    auto raw = make(modelPath("echo_dyn.onnx"), legacy(), "rmvpe_wave1d.onnx");
    const auto rawPlain = raw->processWindow(sineWindow(60), kRate, 40000.0, modelRate, nullptr);
    const auto rawOffset = raw->processWindow(sineWindow(60, 0.3f, 0.2f), kRate, 40000.0, modelRate, nullptr);
    float largest = 0.0f;
    for (std::size_t j = 7; j < 40; ++j) largest = std::max(largest, std::abs(fed(rawOffset, 30, j) - fed(rawPlain, 30, j)));
    EXPECT_GT(largest, 0.05f);
}

}  // namespace
}  // namespace talmera
