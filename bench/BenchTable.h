#pragma once
// Shared by the benchmark programs: timing of repeated runs and the one row
// format that scripts/bench.sh gathers into its table.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace talmera::bench {

struct Timing {
    double wallMs = 0;  // median over the runs
    double cpuMs = 0;   // median process CPU time (all threads) over the runs
};

inline double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// Runs `work` `runs` times (at least once) and returns the medians; machines
// here are shared, so single runs say little.
inline Timing timeRuns(int runs, const std::function<void()>& work) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < std::max(runs, 1); ++i) {
        const double cpuStart = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        work();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(processCpuMs() - cpuStart);
    }
    return {median(wall), median(cpu)};
}

// One table row: figure, wall ms, CPU ms, wall time per second of audio
// (0 prints "-"), note. Tab-separated so the driver script can align rows of
// several programs into one table.
inline void printRow(const std::string& figure, const Timing& t, double audioSeconds, const std::string& note) {
    char perSecond[32] = "-";
    if (audioSeconds > 0) std::snprintf(perSecond, sizeof perSecond, "%.3f", t.wallMs / 1e3 / audioSeconds);
    std::printf("%s\t%.1f\t%.1f\t%s\t%s\n", figure.c_str(), t.wallMs, t.cpuMs, perSecond, note.c_str());
    std::fflush(stdout);
}

// A row that carries only a note (counts, stage totals).
inline void printNote(const std::string& figure, const std::string& note) {
    std::printf("%s\t-\t-\t-\t%s\n", figure.c_str(), note.c_str());
    std::fflush(stdout);
}

}  // namespace talmera::bench
