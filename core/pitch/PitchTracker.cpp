/*
 * Estimates pitch by autocorrelation and cleans a finished pitch track in place. trackAcf builds
 * one Hann window and one scratch buffer, then calls trackFrame for each frame; the buffer is
 * overwritten on every call. repairTrack runs octave repair, then dropout filling, then blip
 * removal, and adds up the frames each pass changed. The order matters: gaps are filled only after
 * octave errors are corrected, so a gap's ends are compared at their corrected pitches.
 * conditionTrack wraps repairTrack with an environment switch and a profiling report.
 */
#include "pitch/PitchTracker.h"

#include "StageProf.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace talmera::f0 {
namespace {

constexpr int kWindow = 1024;
constexpr int kHop = 160;
constexpr double kRate = 16000.0;
constexpr int kMinLag = 15;   // above 1000 Hz
constexpr int kMaxLag = 320;  // 50 Hz
constexpr double kSilentEnergy = 1e-8;
constexpr double kVoicedCorrelation = 0.3;

// Octave repair: a jump of 12 +- 2 semitones, runs of at most 6 frames that
// stay within 3 semitones and return to within 3 semitones of the frame before.
constexpr float kOctave = 12.0f;
constexpr float kOctaveTolerance = 2.0f;
constexpr float kRunTolerance = 3.0f;
constexpr std::size_t kMaxOctaveRun = 6;
// Gap filling: at most 3 unvoiced frames between pitches less than 2 semitones apart.
constexpr std::size_t kMaxGap = 3;
constexpr double kGapTolerance = 2.0;
// Blips: voiced runs of 1 or 2 frames with 5 unvoiced frames on either side.
constexpr std::size_t kMaxBlip = 2;
constexpr std::size_t kBlipContext = 5;

// Signed distance in semitones, positive when `to` is higher: semitones(220, 110) is 12. Both
// arguments must be positive, so every caller checks voicing first.
float semitones(float to, float from) {
    return kOctave * std::log2(to / from);
}

float trackFrame(const std::vector<float>& samples, std::int64_t t, const std::vector<double>& window,
                 std::vector<double>& x) {
    const auto len = static_cast<std::int64_t>(samples.size());
    // The frame is centred on sample t * 160, so frame 0 starts at -512. Samples outside the
    // signal read as zero, which pads both ends.
    const std::int64_t start = t * kHop - kWindow / 2;
    double energy = 0.0;
    for (int k = 0; k < kWindow; ++k) {
        const std::int64_t i = start + k;
        const double sample = (i >= 0 && i < len) ? samples[static_cast<std::size_t>(i)] : 0.0;
        x[static_cast<std::size_t>(k)] = sample * window[static_cast<std::size_t>(k)];
        energy += x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)];
    }
    // Silence is unvoiced, and this test also keeps the next division away from a near-zero
    // energy.
    if (energy < kSilentEnergy)
        return 0.0f;

    // Only lags 15 to 320 are filled in. The accepted peak lies strictly inside that range, so
    // both neighbours read below were computed.
    double r[kMaxLag + 2] = {};
    double best = 0.0;
    int bestLag = 0;
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
        double sum = 0.0;
        for (int m = 0; m + lag < kWindow; ++m)
            sum += x[static_cast<std::size_t>(m)] * x[static_cast<std::size_t>(m + lag)];
        r[lag] = sum / energy;
        if (r[lag] > best) {
            best = r[lag];
            bestLag = lag;
        }
    }
    // A peak at either end of the lag range is rejected, because parabolic interpolation needs a
    // computed lag on both sides. bestLag stays 0 when no lag correlates positively, so that case
    // also ends here.
    if (!(best >= kVoicedCorrelation && bestLag > kMinLag && bestLag < kMaxLag))
        return 0.0f;

    // Parabolic interpolation of the peak between the neighbouring lags.
    const double a = r[bestLag - 1], b = r[bestLag], c = r[bestLag + 1];
    const double curvature = a - 2.0 * b + c;
    // The vertex of the parabola through the three points. For a=0.5, b=0.9, c=0.7 the curvature
    // is -0.6 and the offset is +0.167, so lag 100 becomes 100.167, which is about 159.7 Hz.
    const double offset = std::abs(curvature) > 1e-12 ? 0.5 * (a - c) / curvature : 0.0;
    return static_cast<float>(kRate / (bestLag + offset));
}

int repairOctaves(std::vector<float>& f) {
    int repaired = 0;
    const std::size_t n = f.size();
    std::size_t i = 1;
    while (i < n) {
        const float prev = f[i - 1];
        const float cur = f[i];
        // Only a step between two voiced frames that measures 10 to 14 semitones in either
        // direction starts a candidate octave run.
        if (!(prev > 0.0f && cur > 0.0f) || std::abs(std::abs(semitones(cur, prev)) - kOctave) > kOctaveTolerance) {
            ++i;
            continue;
        }
        const float jump = semitones(cur, prev);
        std::size_t k = i + 1;
        // The run continues while frames stay voiced and within 3 semitones of its first frame.
        while (k < n && f[k] > 0.0f && std::abs(semitones(f[k], cur)) < kRunTolerance)
            ++k;
        // A run is repaired only if it is at most 6 frames long and is followed by a voiced frame
        // near the pitch before the jump. For example, 110, 220, 221, 219, 111 halves the middle
        // three frames to about 110.
        const bool returns = k <= i + kMaxOctaveRun && k < n && f[k] > 0.0f &&
                             std::abs(semitones(f[k], prev)) <= kRunTolerance;
        if (!returns) {
            ++i;
            continue;
        }
        const float factor = jump > 0.0f ? 0.5f : 2.0f;
        for (std::size_t m = i; m < k; ++m)
            f[m] *= factor;
        repaired += static_cast<int>(k - i);
        // The frame after the run already agrees with the pitch before the jump, so scanning
        // resumes past it.
        i = k + 1;
    }
    return repaired;
}

int fillDropouts(std::vector<float>& f) {
    int repaired = 0;
    const std::size_t n = f.size();
    std::size_t i = 1;
    while (i < n) {
        // A gap can only start where a voiced frame is followed by an unvoiced one.
        if (!(f[i] <= 0.0f && f[i - 1] > 0.0f)) {
            ++i;
            continue;
        }
        std::size_t gap = 0;
        while (i + gap < n && f[i + gap] <= 0.0f)
            ++gap;
        // A gap that runs to the end of the track has no right-hand pitch, and nothing after it
        // can start a gap, so the scan stops.
        if (i + gap == n)
            break;
        const double before = std::log(f[i - 1]);
        const double after = std::log(f[i + gap]);
        // The ends of the gap must differ by less than 2 semitones; 12 times the log ratio divided
        // by ln 2 is that distance.
        if (gap <= kMaxGap && std::abs(12.0 * (after - before) / std::numbers::ln2) < kGapTolerance) {
            // Fills the gap with points evenly spaced in log frequency. A one-frame gap between
            // 200 and 210 gets their geometric mean, about 204.9.
            for (std::size_t m = 1; m <= gap; ++m)
                f[i + m - 1] = static_cast<float>(
                    std::exp(before + static_cast<double>(m) * (after - before) / static_cast<double>(gap + 1)));
            repaired += static_cast<int>(gap);
        }
        // The frame at i + gap is voiced, so it cannot start a gap. An unvoiced frame right after
        // it is still examined on the next step.
        i += gap + 1;
    }
    return repaired;
}

bool allUnvoiced(const std::vector<float>& f, std::size_t from, std::size_t to) {
    return std::all_of(f.begin() + static_cast<std::ptrdiff_t>(from), f.begin() + static_cast<std::ptrdiff_t>(to),
                       [](float v) { return v <= 0.0f; });
}

int removeBlips(std::vector<float>& f) {
    int repaired = 0;
    const std::size_t n = f.size();
    std::size_t a = 0;
    while (a < n) {
        if (f[a] <= 0.0f) {
            ++a;
            continue;
        }
        std::size_t b = a;
        while (b < n && f[b] > 0.0f)
            ++b;
        // The context window is clipped at the ends of the track. A blip in frames 0 and 1
        // therefore needs only frames 2 to 6 to be unvoiced.
        const std::size_t before = a >= kBlipContext ? a - kBlipContext : 0;
        const std::size_t after = std::min(n, b + kBlipContext);
        if (b - a <= kMaxBlip && allUnvoiced(f, before, a) && allUnvoiced(f, b, after)) {
            std::fill(f.begin() + static_cast<std::ptrdiff_t>(a), f.begin() + static_cast<std::ptrdiff_t>(b), 0.0f);
            repaired += static_cast<int>(b - a);
        }
        // f[b] is unvoiced or past the end, so the scan skips it.
        a = b + 1;
    }
    return repaired;
}

}  // namespace

std::vector<float> trackAcf(const std::vector<float>& samples16k, std::int64_t frames) {
    std::vector<double> window(kWindow);
    for (int k = 0; k < kWindow; ++k)
        window[static_cast<std::size_t>(k)] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / (kWindow - 1)));
    // A negative frame count gives an empty track.
    std::vector<float> track(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)), 0.0f);
    std::vector<double> x(kWindow);
    for (std::size_t t = 0; t < track.size(); ++t)
        track[t] = trackFrame(samples16k, static_cast<std::int64_t>(t), window, x);
    return track;
}

int repairTrack(std::vector<float>& track) {
    int repaired = 0;
    // The octave and gap passes start by reading f[i - 1] at i = 1, so they need at least two
    // frames. Blip removal handles any length, including an empty track.
    if (track.size() >= 2) {
        repaired += repairOctaves(track);
        repaired += fillDropouts(track);
    }
    repaired += removeBlips(track);
    return repaired;
}

int conditionTrack(std::vector<float>& track) {
    // Any value of the variable, even an empty one, turns the repair off.
    if (std::getenv("QUENDA_NO_F0_CLEAN") != nullptr)
        return 0;
    const int repaired = repairTrack(track);
    if (repaired >= 1 && profilingOn())
        std::fprintf(stderr, "[cond] pitch track: %d frame(s) repaired\n", repaired);
    return repaired;
}

}  // namespace talmera::f0
