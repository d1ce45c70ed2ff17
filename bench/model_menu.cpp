// The model menu's first opening: the models folder listed and every
// checkpoint in it summarised for its badge, as the editor does on the
// message thread. Every run gives the checkpoints a new modification time, so
// that the summary cache misses as on a first opening; "evicted" runs also
// drop the files from the page cache first, as after a reboot. For
// comparison, the same summaries from whole-file reads of the checkpoints.
//
//   model_menu --checkpoints DIR [--count 10] [--runs 5]
//
// DIR holds real-size checkpoints (tests/fixtures/make_voice_checkpoints.py
// makes one per configuration); they are copied, round robin, into a scratch
// models folder under the temporary folder ($TMPDIR, else /tmp) until it
// holds `count` of them; the folder goes when the program ends, also on a
// failure.

#include "BenchTable.h"
#include "ScratchFolder.h"
#include "conversion/ModelManager.h"
#include "editor/ModelMenu.h"
#include "pth/Checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
    fs::path checkpoints;
    int count = 10;
    int runs = 5;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--checkpoints") o.checkpoints = value;
        else if (flag == "--count") o.count = std::atoi(value.c_str());
        else if (flag == "--runs") o.runs = std::atoi(value.c_str());
        else throw std::runtime_error("unknown option " + flag);
    }
    if (o.checkpoints.empty() || o.count < 1)
        throw std::runtime_error("usage: model_menu --checkpoints DIR [--count N] [--runs N]");
    return o;
}

// A scratch models folder holding `count` copies of the checkpoints in `source`.
std::vector<fs::path> fillModelsFolder(const fs::path& source, const fs::path& folder, int count) {
    std::vector<fs::path> originals;
    for (const auto& entry : fs::directory_iterator(source))
        if (entry.path().extension() == ".pth") originals.push_back(entry.path());
    if (originals.empty()) throw std::runtime_error("no .pth files in " + source.string());
    std::sort(originals.begin(), originals.end());
    std::vector<fs::path> copies;
    for (int i = 0; i < count; ++i) {
        const fs::path& original = originals[static_cast<std::size_t>(i) % originals.size()];
        const std::string number = std::to_string(i + 1);
        const std::string prefix = "voice" + std::string(number.size() < 2 ? 1 : 0, '0') + number + "_";
        copies.push_back(folder / (prefix + original.filename().string()));
        fs::copy_file(original, copies.back(), fs::copy_options::overwrite_existing);
    }
    return copies;
}

// A new modification time, so that the summary cache holds no entry for the file.
void touch(const fs::path& file, int run) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + run, 0}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("cannot touch " + file.string());
}

// Drops the file's pages from the page cache (clean pages go without privileges).
void evict(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        const juce::ScopedJuceInitialiser_GUI juce;
        const talmera::bench::ScratchFolder scratch("quenda-model-menu");
        const fs::path& folder = scratch.path();
        const auto copies = fillModelsFolder(o.checkpoints, folder, o.count);
        std::uintmax_t bytes = 0;
        for (const auto& copy : copies) bytes += fs::file_size(copy);
        const std::string note = std::to_string(copies.size()) + " checkpoints, " +
                                 std::to_string(bytes / (1024 * 1024)) + " MiB in the models folder";

        int run = 0;
        int badges = 0;
        const auto openMenu = [&] {
            const auto files = talmera::ui::modelMenuFiles(juce::File(folder.string()), {});
            badges = talmera::ui::modelMenu(files, {}).getNumItems();
        };
        // Each run prepares the files outside the timed part: new modification
        // times, and for the second figure no pages in the page cache.
        std::vector<double> wall[2], cpu[2];
        for (int r = 0; r < std::max(o.runs, 1); ++r) {
            for (const int evicted : {0, 1}) {
                ++run;
                for (const auto& copy : copies) {
                    touch(copy, run);
                    if (evicted) evict(copy);
                }
                const auto t = talmera::bench::timeRuns(1, openMenu);
                wall[evicted].push_back(t.wallMs);
                cpu[evicted].push_back(t.cpuMs);
            }
        }
        using talmera::bench::median;
        talmera::bench::printRow("model menu first opening", {median(wall[0]), median(cpu[0])}, 0,
                                 note + ", files in the page cache, " + std::to_string(badges) + " menu items");
        talmera::bench::printRow("model menu first opening, evicted", {median(wall[1]), median(cpu[1])}, 0,
                                 note + ", files dropped from the page cache before each run");

        for (const auto& copy : copies)
            if (talmera::ModelManager::badge(juce::File(copy.string())) == "UNREADABLE")
                throw std::runtime_error("unreadable checkpoint " + copy.string());

        const auto whole = talmera::bench::timeRuns(o.runs, [&] {
            for (const auto& copy : copies) {
                const talmera::pth::Checkpoint checkpoint(copy.string(), true);
                (void)checkpoint;
            }
        });
        talmera::bench::printRow("whole-file summaries", whole, 0, note + ", each checkpoint read whole (for comparison)");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "model_menu: %s\n", e.what());
        return 1;
    }
}
