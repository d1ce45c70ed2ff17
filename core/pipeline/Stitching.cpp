/*
 * Lays window outputs onto one output-rate timeline in plan order. For each window, stitchWindows
 * first copies its pitch frames. At a planned cut it aligns the new output to what the previous
 * window already wrote past that cut, cross-fades the two over a short span centred on the cut,
 * and copies the rest. Before a following cut it runs on into the after-context, so the next
 * window has material to compare and fade against. placePhrases then copies slices of that
 * timeline, with edge fades, to each phrase's place in the take.
 */
#include "pipeline/Stitching.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talmera::detail {
namespace {

constexpr float kHalfPi = 1.5707963f;

struct Rates {
    double in, out;
    std::int64_t toOut(std::int64_t x) const { return toOutput(x, in, out); }
    // Converts input samples to pitch frames at 100 per second; 48000 samples at 48 kHz is frame
    // 100.
    std::int64_t toFrames(std::int64_t x) const { return std::llround(static_cast<double>(x) * 100.0 / in); }
};

// Cross-fade and comparison lengths at the output rate.
struct Lengths {
    std::int64_t fadeIn, fadeOut, fade, compare, maxLag, extra;

    // At 48 kHz: fadeIn 480, fadeOut 1440, fade and compare 960, maxLag 312 and extra 1928
    // samples. The floors keep very low rates usable.
    explicit Lengths(double outRate) {
        const std::int64_t P = std::llround(0.02 * outRate);
        fadeIn = std::max<std::int64_t>(std::llround(0.01 * outRate), 1);
        fadeOut = std::max<std::int64_t>(std::llround(0.03 * outRate), 1);
        fade = std::max<std::int64_t>(P, 2);
        compare = std::max<std::int64_t>(P, 4);
        maxLag = std::llround(0.0065 * outRate);
        extra = fade + compare + 8;
    }
};

// One window's output placed on the stitched timeline, moved by `shift`.
struct PlacedOutput {
    const std::vector<float>& out;
    std::int64_t offset;  // out index of stitched position 0

    // A positive shift delays the output by that many samples. Indices outside the output read as
    // 0, so a shifted window contributes silence at its ends.
    float at(std::int64_t p, std::int64_t shift) const {
        const std::int64_t i = p + offset - shift;
        return i >= 0 && i < static_cast<std::int64_t>(out.size()) ? out[static_cast<std::size_t>(i)] : 0.0f;
    }
};

struct Alignment {
    std::int64_t lag = 0;
    double match = 0.0;
    double energy = 0.0;  // of the previous output around the cut
    std::int64_t compared = 0;
};

// Finds the lag at which the new window's output best continues the previous
// one around the cut (normalised correlation, slightly favouring small lags).
Alignment align(const std::vector<float>& stitched, const PlacedOutput& next, std::int64_t sOut, std::int64_t R,
                std::int64_t lagRaw) {
    Alignment a;
    // The comparison range is [sOut - R, sOut + R), clipped to the timeline.
    const std::int64_t lo = std::max<std::int64_t>(0, sOut - R);
    const std::int64_t hi = std::min<std::int64_t>(sOut + R, static_cast<std::int64_t>(stitched.size()));
    a.compared = std::max<std::int64_t>(hi - lo, 0);
    for (std::int64_t p = lo; p < hi; ++p) a.energy += double(stitched[std::size_t(p)]) * stitched[std::size_t(p)];
    // With no previous signal there, lag and match stay 0, which the caller treats as not aligned.
    if (a.compared == 0 || !(a.energy > 0.0)) return a;

    const std::int64_t maxLag = std::max<std::int64_t>(lagRaw, 0);
    // The penalty reaches 0.02 at the largest lag; with lagRaw 312, lag 156 loses 0.01. Below two
    // samples den is 1.
    const double den = lagRaw >= 2 ? static_cast<double>(lagRaw) : 1.0;
    double bestScore = -2.0;
    for (std::int64_t lag = -maxLag; lag <= maxLag; ++lag) {
        double xy = 0.0, yy = 0.0;
        for (std::int64_t p = lo; p < hi; ++p) {
            const double y = next.at(p, lag);
            xy += double(stitched[std::size_t(p)]) * y;
            yy += y * y;
        }
        const double corr = yy > 0.0 ? xy / std::sqrt(yy * a.energy) : 0.0;
        const double score = corr - 0.02 * static_cast<double>(std::abs(lag)) / den;
        // Lags are scanned from -maxLag upwards and only a strictly better score wins, so ties go
        // to the earliest lag.
        if (score > bestScore) {
            bestScore = score;
            a.lag = lag;
            a.match = corr;
        }
    }
    return a;
}

void stitchPitch(const CondWin& w, const std::vector<float>& windowPitch, const Rates& r, std::vector<float>& pitch) {
    const std::int64_t first = r.toFrames(w.start);
    const std::int64_t last = std::min<std::int64_t>(r.toFrames(w.end), static_cast<std::int64_t>(pitch.size()));
    // Window pitch starts at the window input's first sample, so the frames of before-context and
    // padding are skipped. Each window writes only the frames of its own [start, end).
    const std::int64_t lead = r.toFrames(w.ctxBefore + w.padBefore);
    for (std::int64_t l = first; l < last; ++l) {
        const std::int64_t m = lead + (l - first);
        if (m >= 0 && m < static_cast<std::int64_t>(windowPitch.size()))
            pitch[static_cast<std::size_t>(l)] = windowPitch[static_cast<std::size_t>(m)];
    }
}

}  // namespace

StitchedSignal stitchWindows(const std::vector<CondWin>& plan, const WindowOutputs& outputs,
                             std::int64_t joinedLength, double inRate, double outRate, bool diagnostics) {
    const Rates r{inRate, outRate};
    const Lengths len(outRate);
    StitchedSignal result;
    result.audio.assign(static_cast<std::size_t>(r.toOut(joinedLength) + 1), 0.0f);
    result.pitch.assign(static_cast<std::size_t>(std::ceil(double(joinedLength) * 100.0 / inRate)) + 1, 0.0f);
    std::vector<float>& stitched = result.audio;
    const auto size = static_cast<std::int64_t>(stitched.size());

    for (std::size_t k = 0; k < plan.size(); ++k) {
        const CondWin& w = plan[k];
        stitchPitch(w, outputs.pitch[k], r, result.pitch);
        const std::vector<float>& out = outputs.audio[k];
        if (out.empty()) continue;  // its stretch stays silent

        const std::int64_t base = r.toOut(w.start - w.ctxBefore);
        const std::int64_t padOut = r.toOut(w.padBefore);
        const std::int64_t sOut = r.toOut(w.start);
        const std::int64_t eOut = std::min(r.toOut(w.end), size);
        const std::int64_t eCtx = std::min(r.toOut(w.end + w.ctxAfter), size);
        // Output index 0 is the first sample of the window input, which lies padOut samples before
        // the context start at base. Stitched position p therefore reads out[p - base + padOut].
        const PlacedOutput next{out, padOut - base};

        std::int64_t shift = 0;
        std::int64_t copyStart = sOut;
        if (w.cutBefore) {
            // The previous window already wrote past this cut: fade into it.
            const std::int64_t d = sOut - base;
            // Fade and comparison spans are capped at half the before-context d, with floors of 2
            // and 4 when d is very short. At 48 kHz with 2 s of context, d is 96000, so F and R
            // are both 960 and lagRaw is 312.
            std::int64_t F = std::min(d / 2, len.fade);
            if (F < 3) F = 2;
            std::int64_t R = std::min(d / 2, len.compare);
            if (R < 5) R = 4;
            const std::int64_t lagRaw = std::min(d / 4, len.maxLag);
            const Alignment a = align(stitched, next, sOut, R, lagRaw);
            // The output is shifted only when the correlation is at least 0.5.
            const bool aligned = a.match >= 0.5;
            if (aligned) shift = a.lag;
            if (diagnostics) {
                std::fprintf(stderr, "[cond] cut at %.3f s: level %.1f dB, match %.2f at %+.2f ms%s\n",
                             static_cast<double>(w.start) / inRate,
                             10.0 * std::log10(a.energy / static_cast<double>(std::max<std::int64_t>(a.compared, 1)) +
                                               1e-20),
                             a.match, static_cast<double>(a.lag) * 1000.0 / outRate, aligned ? "" : " (not aligned)");
            }
            // The fade spans F samples starting at sOut - F/2, weighted at sample midpoints. For F
            // = 960 that covers sOut - 480 to sOut + 479, and copying resumes at sOut + 480.
            for (std::int64_t i = 0; i < F; ++i) {
                const std::int64_t p = sOut - F / 2 + i;
                if (p < 0 || p >= size) continue;
                const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(F);
                // Aligned outputs add coherently (linear fade); others keep their power.
                const float newWeight = aligned ? t : std::sin(t * kHalfPi);
                const float oldWeight = aligned ? 1.0f - t : std::cos(t * kHalfPi);
                float& sample = stitched[static_cast<std::size_t>(p)];
                sample = sample * oldWeight + next.at(p, shift) * newWeight;
            }
            copyStart = sOut - F / 2 + F;
        }

        // Run on into the after-context so the next window can compare and fade against it.
        const std::int64_t copyEnd = w.cutAfter ? std::min(eOut + len.extra, eCtx) : eOut;
        for (std::int64_t p = std::max<std::int64_t>(copyStart, 0); p < copyEnd; ++p)
            stitched[static_cast<std::size_t>(p)] = next.at(p, shift);

        if (outputs.modelRate[k] > 0.0) result.modelRate = outputs.modelRate[k];
    }
    return result;
}

void placePhrases(const StitchedSignal& stitched, const std::vector<Phrase>& phrases,
                  const std::vector<std::int64_t>& offsets, std::int64_t takeLength, double inRate,
                  double outRate, std::vector<float>& audio, std::vector<float>& pitch) {
    const Rates r{inRate, outRate};
    const Lengths len(outRate);
    const auto stitchedSize = static_cast<std::int64_t>(stitched.audio.size());
    const auto outLen = static_cast<std::int64_t>(audio.size());
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const Phrase& phrase = phrases[i];
        // src is where the phrase begins in the stitched signal, and dst is where it belongs in
        // the take's output.
        const std::int64_t src = r.toOut(offsets[i]);
        const std::int64_t dst = r.toOut(phrase.start);
        // n is the smallest of what the stitched signal has left, the phrase's output length and
        // the room left in audio. Nothing is copied unless n is positive.
        const std::int64_t n = std::min({stitchedSize - src, r.toOut(phrase.end) - dst, outLen - dst});
        if (n <= 0) continue;

        float* target = audio.data() + dst;
        std::copy_n(stitched.audio.begin() + src, n, target);
        if (!(phrase.start == 0 && phrase.atStart)) {
            // Each ramp is 0 at the outer sample. A phrase shorter than the fade never reaches
            // full level at that end; for example, at 48 kHz the fade-in takes 480 samples.
            const std::int64_t count = std::max<std::int64_t>(1, std::min(n, len.fadeIn));
            for (std::int64_t j = 0; j < count; ++j)
                target[j] *= static_cast<float>(j) / static_cast<float>(len.fadeIn);
        }
        if (!(phrase.end == takeLength && phrase.atEnd)) {
            const std::int64_t count = std::max<std::int64_t>(1, std::min(n, len.fadeOut));
            for (std::int64_t j = 0; j < count; ++j)
                target[n - 1 - j] *= static_cast<float>(j) / static_cast<float>(len.fadeOut);
        }

        // Pitch frames follow the same mapping at 100 frames per second, stopping at the end of
        // either track.
        const std::int64_t from = r.toFrames(offsets[i]);
        const std::int64_t to = r.toFrames(phrase.start);
        const std::int64_t count = r.toFrames(phrase.end - phrase.start);
        for (std::int64_t j = 0; j < count; ++j) {
            if (from + j >= static_cast<std::int64_t>(stitched.pitch.size())) break;
            if (to + j < 0 || to + j >= static_cast<std::int64_t>(pitch.size())) break;
            pitch[static_cast<std::size_t>(to + j)] = stitched.pitch[static_cast<std::size_t>(from + j)];
        }
    }
}

}  // namespace talmera::detail
