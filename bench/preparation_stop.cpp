// How long closing a plug-in instance waits while its conversion thread
// prepares a checkpoint for the first time. A conversion engine selects the
// checkpoint, and its engine program bakes it (then the fixed-length or
// dynamic variant, the index and the warm-up conversion); after each delay of
// --at the engine is destroyed as the processor's destructor destroys it
// (the thread's stop, then the engine program's), and only that is timed:
// it is the host's message thread that waits. The goal: at most 0.5 s at
// any step.
//
//   preparation_stop --checkpoint C.pth --skeletons DIR [--index I.index]
//                    [--content M.onnx] [--engine PROGRAM] [--at 0.5,2,5] [--runs 5]
//
// DIR holds the skeletons (the build's `skeletons` folder);
// tests/fixtures/make_voice_checkpoints.py makes real-size checkpoints. The
// engine program is the build's talmera-convd unless --engine names another.
// Every run happens in a new scratch home folder, so the checkpoint is
// prepared anew each time.

#include "BenchTable.h"
#include "ScratchFolder.h"
#include "conversion/ConversionEngine.h"
#include "regions/RegionStore.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
    fs::path checkpoint, skeletons, index, content;
    std::string engine = QUENDA_CONVD_PATH;
    std::vector<double> at{0.5, 2.0, 5.0};
    int runs = 5;
};

std::vector<double> parseSeconds(const std::string& text) {
    std::vector<double> seconds;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        seconds.push_back(std::stod(text.substr(start, comma - start)));
        start = comma + 1;
    }
    return seconds;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--checkpoint") o.checkpoint = value;
        else if (flag == "--skeletons") o.skeletons = value;
        else if (flag == "--index") o.index = value;
        else if (flag == "--content") o.content = value;
        else if (flag == "--engine") o.engine = value;
        else if (flag == "--at") o.at = parseSeconds(value);
        else if (flag == "--runs") o.runs = std::atoi(value.c_str());
        else throw std::runtime_error("unknown option " + flag);
    }
    if (o.checkpoint.empty() || o.skeletons.empty())
        throw std::runtime_error("usage: preparation_stop --checkpoint C.pth --skeletons DIR [--index I.index] "
                                 "[--content M.onnx] [--engine PROGRAM] [--at 0.5,2,5] [--runs 5]");
    return o;
}

// A home folder of its own, laid out as a musician's: the checkpoint (and its
// index) in the models folder beside a content encoder, the skeletons in the
// application-support folder. Removed with the object.
class ScratchHome {
public:
    explicit ScratchHome(const Options& o) : folder_("quenda-preparation-stop"), home_(folder_.path()) {
        ::setenv("HOME", home_.c_str(), 1);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_CACHE_HOME"})
            ::unsetenv(name);
        const fs::path models = home_ / "Documents" / "QUENDA" / "Models";
        fs::create_directories(models);
        checkpoint_ = models / "voice.pth";
        fs::copy_file(o.checkpoint, checkpoint_);
        if (!o.index.empty()) fs::copy_file(o.index, models / "added_IVF256_Flat_voice_v2.index");
        const fs::path content = models / "contentvec_768l12.onnx";
        if (o.content.empty())
            std::ofstream(content) << "stand-in";  // the bakes never read it; the warm-up fails on it
        else
            fs::create_symlink(fs::absolute(o.content), content);
        const fs::path support = home_ / ".local" / "share" / "QUENDA";
        fs::create_directories(support);
        fs::create_directory_symlink(fs::absolute(o.skeletons), support / "skeletons");
    }
    juce::File checkpoint() const { return juce::File(juce::String(checkpoint_.string())); }

private:
    talmera::bench::ScratchFolder folder_;
    const fs::path& home_;
    fs::path checkpoint_;
};

struct Stop {
    double wallMs = 0, cpuMs = 0;
    juce::String status;  // the status line when the stop came
};

// One first preparation, stopped `seconds` after the checkpoint was selected.
Stop stopAfter(const Options& o, double seconds) {
    const ScratchHome home(o);
    talmera::RegionStore store;
    auto engine = std::make_unique<talmera::ConversionEngine>(&store);
    engine->setModelFile(home.checkpoint());
    engine->startThread();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Stop stop;
    stop.status = engine->getEngineInfo();
    const auto t = talmera::bench::timeRuns(1, [&] { engine.reset(); });
    stop.wallMs = t.wallMs;
    stop.cpuMs = t.cpuMs;
    return stop;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        ::setenv("QUENDA_CONVD", o.engine.c_str(), 1);
        for (const double seconds : o.at) {
            std::vector<double> wall, cpu;
            double longest = 0;
            juce::StringArray statuses;
            for (int r = 0; r < std::max(o.runs, 1); ++r) {
                const Stop stop = stopAfter(o, seconds);
                wall.push_back(stop.wallMs);
                cpu.push_back(stop.cpuMs);
                longest = std::max(longest, stop.wallMs);
                statuses.addIfNotAlreadyThere(stop.status);
            }
            char figure[64], longestText[32];
            std::snprintf(figure, sizeof figure, "stop %.1f s into preparation", seconds);
            std::snprintf(longestText, sizeof longestText, "%.1f", longest);
            using talmera::bench::median;
            talmera::bench::printRow(figure, {median(wall), median(cpu)}, 0,
                                     "longest " + std::string(longestText) + " ms of " + std::to_string(wall.size()) +
                                         " runs (goal at most 500); status then: " +
                                         statuses.joinIntoString(" / ").toStdString());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "preparation_stop: %s\n", e.what());
        return 1;
    }
}
