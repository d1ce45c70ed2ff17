// Bakes one checkpoint through a skeleton, as the engine's BAKE job does, and
// prints the time and the peak memory of a bake. Each run bakes in a child
// process of its own, so the peak is that of one bake (the program's own few
// megabytes included) and no run inherits the pages of the one before.
//
//   bake_checkpoint --checkpoint C.pth --skeleton S.tlsk --out M.onnx [--runs N]

#include "BenchTable.h"
#include "pth/Bake.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string checkpoint, skeleton, out;
    int runs = 3;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--checkpoint") o.checkpoint = value;
        else if (flag == "--skeleton") o.skeleton = value;
        else if (flag == "--out") o.out = value;
        else if (flag == "--runs") o.runs = std::atoi(value.c_str());
        else throw std::runtime_error("unknown option " + flag);
    }
    if (o.checkpoint.empty() || o.skeleton.empty() || o.out.empty())
        throw std::runtime_error("usage: bake_checkpoint --checkpoint C --skeleton S --out M [--runs N]");
    return o;
}

struct BakeRun {
    double wallMs = 0;
    double cpuMs = 0;
    double peakMiB = 0;
};

// One bake in a child process: its wall and CPU time and its peak resident size.
BakeRun bakeInChild(const Options& o) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        try {
            talmera::pth::bake(o.checkpoint, o.skeleton, o.out);
            _exit(0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bake failed: %s\n", e.what());
            _exit(1);
        }
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the bake did not succeed");
    BakeRun run;
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        std::vector<double> wall, cpu, peak;
        for (int i = 0; i < std::max(o.runs, 1); ++i) {
            const BakeRun run = bakeInChild(o);
            wall.push_back(run.wallMs);
            cpu.push_back(run.cpuMs);
            peak.push_back(run.peakMiB);
        }
        using talmera::bench::median;
        char note[160];
        std::snprintf(note, sizeof note, "peak %.0f MiB resident; checkpoint %.1f MB, model %.1f MB",
                      median(peak), std::filesystem::file_size(o.checkpoint) / 1e6,
                      std::filesystem::file_size(o.out) / 1e6);
        talmera::bench::printRow("bake " + std::filesystem::path(o.skeleton).stem().string(),
                                 {median(wall), median(cpu)}, 0, note);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bake_checkpoint: %s\n", e.what());
        return 1;
    }
}
