/*
 * Tests two steps: decoding per-frame salience rows into a pitch track, and running a model chunk
 * by chunk over a band-major spectrogram. decodeSalience is checked on hand-built rows for its
 * peak window, threshold and output frame count. chunkedSalience is checked two ways: against one
 * whole run of a frame-local model, where chunk seams must change nothing, and against a model
 * that tags each row with its call and row index, so the seam positions can be read off. Both
 * salienceRows and chunkedSalience must reject wrongly shaped model outputs.
 */
#include "pitch/SalienceDecoder.h"

#include "pitch/MelFrontend.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace talmera::rmvpe {
namespace {

// Hz of a (fractional) salience bin.
double binHz(double bin) {
    // Bins are 20 cents apart: each step multiplies the frequency by 2^(20/1200), so 60 bins span
    // an octave.
    return 10.0 * std::pow(2.0, (20.0 * bin + 1997.379408437619) / 1200.0);
}

double cents(double a, double b) {
    return 1200.0 * std::log2(a / b);
}

// Builds a row of kSalienceBins zeros with the listed bins set.
std::vector<float> row(std::initializer_list<std::pair<int, float>> bins) {
    std::vector<float> r(kSalienceBins, 0.0f);
    for (const auto& [bin, value] : bins)
        r[static_cast<std::size_t>(bin)] = value;
    return r;
}

TEST(SalienceDecoder, DecodesRowsAsTheWeightedMeanAroundThePeak) {
    struct Case {
        const char* what;
        std::vector<float> salience;
        double hz;
    };
    // A peak counts only when above 0.03, so exactly 0.03 decodes as unvoiced. The result is the
    // salience-weighted mean of bins from the peak minus four to plus four, clipped to the row.
    // Bins 100 and 104 at 0.9 give 102. A peak at 2, with bins 0 and 6 at 0.45, gives (1.8 + 2.7)
    // / 1.8 = 2.5. At 358 the window stops at 359: (106.2 + 322.2 + 107.7) / 1.5 = 357.4. Of equal
    // peaks, the first wins.
    const Case cases[] = {
        {"single bin", row({{100, 0.9f}}), binHz(100)},
        {"symmetric neighbours", row({{99, 0.5f}, {100, 0.9f}, {101, 0.5f}}), binHz(100)},
        {"peak exactly at the threshold", row({{100, 0.03f}}), 0.0},
        {"peak just above the threshold", row({{100, 0.0301f}}), binHz(100)},
        {"bins beyond the nine ignored", row({{100, 0.9f}, {95, 0.8f}, {106, 0.8f}}), binHz(100)},
        {"window reaches a + 5 exclusive", row({{100, 0.9f}, {104, 0.9f}}), binHz(102)},
        {"peak at bin 2 averages bins 0 to 6", row({{2, 0.9f}, {0, 0.45f}, {6, 0.45f}}), binHz(2.5)},
        {"peak at bin 358 averages bins 354 to 359", row({{358, 0.9f}, {354, 0.3f}, {359, 0.3f}}), binHz(357.4)},
        {"first of equal peaks", row({{50, 0.5f}, {300, 0.5f}}), binHz(50)},
        {"all zero", row({}), 0.0},
    };
    for (const Case& c : cases) {
        const std::vector<float> track = decodeSalience(c.salience, 1);
        ASSERT_EQ(track.size(), 1u);
        if (c.hz == 0.0)
            EXPECT_EQ(track[0], 0.0f) << c.what;
        else
            EXPECT_NEAR(cents(track[0], c.hz), 0.0, 0.01) << c.what;
    }
}

// A bell over fractional bin 227.7 (about 440 Hz) decodes within 5 cents.
TEST(SalienceDecoder, SmoothPeakGivesItsCentre) {
    std::vector<float> salience(kSalienceBins);
    for (int i = 0; i < kSalienceBins; ++i)
        salience[static_cast<std::size_t>(i)] = static_cast<float>(std::exp(-0.5 * std::pow((i - 227.7) / 1.5, 2)));
    // The highest bin is 228 while the bell is centred at 227.7, so the window around 228 cuts the
    // bell's tails unequally. The bound is 5 cents, a quarter of a bin.
    EXPECT_NEAR(cents(decodeSalience(salience, 1)[0], binHz(227.7)), 0.0, 5.0);
}

TEST(SalienceDecoder, TrackHasTheWindowsFrameCount) {
    const std::vector<float> three = [] {
        std::vector<float> s;
        for (int bin : {100, 150, 200}) {
            const auto r = row({{bin, 0.9f}});
            s.insert(s.end(), r.begin(), r.end());
        }
        return s;
    }();
    // A longer requested track gets unvoiced frames after the three decoded ones; a shorter one
    // keeps only the first rows.
    const std::vector<float> longer = decodeSalience(three, 5);
    ASSERT_EQ(longer.size(), 5u);
    EXPECT_GT(longer[2], 0.0f);
    EXPECT_EQ(longer[3], 0.0f);
    EXPECT_EQ(longer[4], 0.0f);
    const std::vector<float> shorter = decodeSalience(three, 2);
    ASSERT_EQ(shorter.size(), 2u);
    EXPECT_NEAR(cents(shorter[1], binHz(150)), 0.0, 0.01);
}

// A stand-in model without context across frames: salience row t bin i is
// spectrogram band i % 128 at frame t, for any frame count.
std::vector<float> frameLocalModel(const std::vector<float>& mel, int columns, std::vector<std::int64_t>& shape) {
    // Output row t starts at t·kSalienceBins. The spectrogram is band-major, so band b of frame t
    // sits at b·columns + t.
    std::vector<float> out(static_cast<std::size_t>(columns) * kSalienceBins);
    for (int t = 0; t < columns; ++t)
        for (int i = 0; i < kSalienceBins; ++i)
            out[static_cast<std::size_t>(t) * kSalienceBins + i] =
                mel[static_cast<std::size_t>(i % kMelBands) * columns + t];
    shape = {1, columns, kSalienceBins};
    return out;
}

std::vector<float> rampSpectrogram(int padded, int frames) {
    // Band-major with a stride of padded; columns from frames up to padded stay zero.
    std::vector<float> mel(static_cast<std::size_t>(kMelBands) * padded, 0.0f);
    for (int b = 0; b < kMelBands; ++b)
        for (int t = 0; t < frames; ++t)
            mel[static_cast<std::size_t>(b) * padded + t] = static_cast<float>(std::sin(0.01 * t * (b + 1)));
    return mel;
}

TEST(SalienceDecoder, ChunkedEqualsWholeForFrameLocalModel) {
    for (const int frames : {1, 500, 1120, 1121, 2000, 3100}) {
        SCOPED_TRACE(frames);
        // Rounds up to a multiple of 32: 1121 becomes 1152, 2000 becomes 2016 and 1 becomes 32.
        const int padded = (frames + 31) / 32 * 32;
        const std::vector<float> mel = rampSpectrogram(padded, frames);
        std::vector<std::int64_t> shape;
        std::vector<float> whole = frameLocalModel(mel, padded, shape);
        ASSERT_EQ(salienceRows(whole, shape), padded);
        // Only the first frames rows are compared; the padding rows are dropped.
        whole.resize(static_cast<std::size_t>(frames) * kSalienceBins);
        const std::vector<float> chunked =
            chunkedSalience(mel, frames, padded, 1120, [](std::vector<float>& chunk, std::vector<std::int64_t>& s) {
                return frameLocalModel(chunk, 1120, s);
            });
        // This is exact equality. A frame-local model gives the same row wherever a frame falls in
        // a chunk, so any lost or shifted frame fails the test.
        EXPECT_EQ(chunked, whole);
    }
}

// 2000 frames with 1120-frame chunks: rows 0-1055 from the first chunk, rows
// 1056-1999 from the second (its rows 64-1007); the second chunk's columns
// past its 1008 frames are zeros.
TEST(SalienceDecoder, ChunksKeepTheInnerHalfOfTheirOverlap) {
    const int frames = 2000, padded = 2016;
    const std::vector<float> mel = rampSpectrogram(padded, frames);
    int calls = 0;
    const std::vector<float> salience =
        chunkedSalience(mel, frames, padded, 1120, [&](std::vector<float>& chunk, std::vector<std::int64_t>& shape) {
            const int index = calls++;
            // The second chunk starts at frame 992, so its columns from 1008 on would be frames
            // 2000 and later, past the signal; they must arrive as zeros.
            if (index == 1) {
                for (int b = 0; b < kMelBands; ++b)
                    for (int t = 1008; t < 1120; ++t)
                        EXPECT_EQ(chunk[static_cast<std::size_t>(b) * 1120 + t], 0.0f);
            }
            std::vector<float> out(1120 * kSalienceBins);
            for (int r = 0; r < 1120; ++r)
                std::fill_n(out.begin() + r * kSalienceBins, kSalienceBins, static_cast<float>(index * 10000 + r));
            shape = {1, 1120, kSalienceBins};
            return out;
        });
    EXPECT_EQ(calls, 2);
    for (int t = 0; t < frames; ++t) {
        // The chunks overlap on frames 992 to 1119, and the seam sits in the middle at 1056. Frame
        // t ≥ 1056 comes from second-chunk row t − 992, so frame 1056 reads row 64 and frame 1999
        // reads row 1007.
        const float expected = t < 1056 ? static_cast<float>(t) : static_cast<float>(10000 + t - 992);
        ASSERT_EQ(salience[static_cast<std::size_t>(t) * kSalienceBins], expected) << "row " << t;
    }
}

TEST(SalienceDecoder, RejectsUnexpectedOutputShapes) {
    std::vector<std::int64_t> shape;
    // An empty shape and a last dimension of 359 are both refused.
    EXPECT_THROW(salienceRows({}, shape), std::runtime_error);
    shape = {1, 10, 359};
    EXPECT_THROW(salienceRows(std::vector<float>(3590), shape), std::runtime_error);

    const std::vector<float> mel(kMelBands * 1024, 0.0f);
    struct Bad {
        std::vector<std::int64_t> shape;
        std::size_t values;
    };
    // A wrong bin count, an empty shape, and 999 rows for a 1120-column chunk must all give the
    // same message.
    for (const Bad& bad : {Bad{{1, 1120, 359}, 1120 * 359}, Bad{{}, 0}, Bad{{1, 999, 360}, 999 * 360}}) {
        EXPECT_EQ(test::thrownText([&] {
            chunkedSalience(mel, 1000, 1024, 1120, [&](std::vector<float>&, std::vector<std::int64_t>& s) {
                s = bad.shape;
                return std::vector<float>(bad.values, 0.5f);
            });
        }), "unexpected RMVPE output shape");
    }
}

}  // namespace
}  // namespace talmera::rmvpe
