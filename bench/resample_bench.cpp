// Resampler and noise-reduction timings: throughput of the polyphase path for
// the conversions a window goes through, the cold filter design, the same
// conversions through libsamplerate's best sinc, and the noise reduction of a
// minute of 48 kHz audio.

#include "dsp/Resampler.h"
#include "dsp/SteadyNoise.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Length of each test signal; the "x RT" columns divide it by the best time, so 20 s converted in
// 0.1 s prints 200.
constexpr double kSignalSeconds = 20.0;
constexpr int kRepeats = 3;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Best of a few runs, in seconds.
double bestTime(const std::function<void()>& work) {
    // The start value exceeds any real time, so the first run always replaces it; the result is
    // the shortest of kRepeats runs.
    double best = 1e30;
    for (int i = 0; i < kRepeats; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, seconds(start));
    }
    return best;
}

// A voice-like test signal: harmonics of a gliding pitch over a noise floor.
std::vector<float> testSignal(double rate, double length) {
    // A fixed seed gives every conversion and every program run the same noise.
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 0.01);
    // The length is truncated to whole samples: 20 s at 44100 Hz gives 882000.
    std::vector<float> x(static_cast<std::size_t>(length * rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase accumulates an instantaneous frequency of 150 + 50 sin(t) Hz, so the pitch
        // glides between 100 and 200 Hz over a period of about 6.3 s.
        phase += 2.0 * std::numbers::pi * (150.0 + 50.0 * std::sin(t)) / rate;
        double value = noise(rng);
        // Ten harmonics at 0.2/k sum to at most about 0.59, which keeps the signal inside ±1 apart
        // from rare noise peaks.
        for (int k = 1; k <= 10; ++k)
            value += 0.2 / k * std::sin(k * phase);
        x[i] = static_cast<float>(value);
    }
    return x;
}

// up/down is the reduced ratio to/from, for example 16000/44100 = 160/441, and is passed to
// designPoly.
struct Conversion {
    double from, to;
    talmera::ResampleUse use;
    int up, down;
};

}  // namespace

int main() {
    const Conversion conversions[] = {
        {44100, 16000, talmera::ResampleUse::Analysis, 160, 441},
        {48000, 16000, talmera::ResampleUse::Analysis, 1, 3},
        {40000, 44100, talmera::ResampleUse::Output, 441, 400},
        {40000, 48000, talmera::ResampleUse::Output, 6, 5},
    };

    std::printf("resampling %.0f s of audio, best of %d (x real time = audio seconds per second)\n",
                kSignalSeconds, kRepeats);
    std::printf("%-18s %10s %12s %12s %12s %8s\n", "conversion", "design ms", "own x RT", "src x RT", "own/src",
                "taps/ph");
    for (const Conversion& c : conversions) {
        const std::vector<float> x = testSignal(c.from, kSignalSeconds);
        // The design is timed once, outside bestTime.
        const auto designStart = Clock::now();
        const auto design = talmera::detail::designPoly(c.up, c.down, c.use);
        const double designMs = seconds(designStart) * 1e3;

        // Output sizes accumulate here so the results are used; a trailing "!" is printed when
        // every run returned empty output.
        std::size_t sink = 0;
        const double own = bestTime([&] { sink += talmera::resample(x, c.from, c.to, c.use).size(); });
        const double src = bestTime([&] { sink += talmera::detail::resampleSrc(x, c.from, c.to).size(); });
        char name[32];
        std::snprintf(name, sizeof name, "%.1fk -> %.1fk", c.from / 1000, c.to / 1000);
        // own/src is the src time divided by the own time, so a value above 1 means the polyphase
        // path is faster.
        std::printf("%-18s %10.1f %12.0f %12.0f %12.1f %8d%s\n", name, designMs, kSignalSeconds / own,
                    kSignalSeconds / src, src / own, design->phaseLen, sink == 0 ? "!" : "");
    }

    const std::vector<float> minute = testSignal(48000.0, 60.0);
    // The result is discarded; 60 s divided by the best time gives the real-time factor.
    const double denoise = bestTime([&] { (void)talmera::reduceSteadyNoise(minute, 48000.0, 12.0); });
    std::printf("noise reduction, 60 s at 48 kHz: %.0f ms (%.0fx real time)\n", denoise * 1e3, 60.0 / denoise);
    return 0;
}
