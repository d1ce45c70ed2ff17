// Runs conversion jobs through one talmera-convd process over its line
// protocol and prints, per job, the wall time from the CONVERT line to its
// Done line, the engine's CPU time over the same span, its peak memory so far,
// what it holds at the job's end, and (when QUENDA_PROFILE is passed in the
// environment) the seconds of audio its windows covered and the totals of the
// "prof:" stage lines it wrote.
//
//   convd_jobs --engine E --content M --voice M [--pitch M] [--variants V]
//              [--threads 2] [--window 11] [--env NAME=VALUE]... [--name N] --out DIR
//              [--jobs FILE]
//
// One job per line of FILE (standard input by default), tab-separated: label, input WAV, transpose,
// index bank ("-" for none), index amount. Jobs run in order in the same
// engine, so later jobs find its loaded models and its feature cache.
// Exits with status 1 when a job fails.

#include "BenchTable.h"
#include "ChildProcess.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using talmera::test::ChildProcess;
using talmera::bench::printNote;
using talmera::bench::printRow;
using talmera::bench::Timing;

struct Options {
    std::string engine, content, voice, pitch = "-", variants = "-", out, name = "convd", jobs;
    int threads = 2;
    double windowSeconds = 11.0;  // what the plug-in sends
    std::vector<std::string> env;
};

struct Job {
    std::string label, input, bank;
    int transpose = 0;
    std::string indexRate;
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') fields.emplace_back();
        else fields.back() += c;
    }
    return fields;
}

std::vector<std::string> splitSpaces(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while ((start = text.find_first_not_of(' ', start)) != std::string::npos) {
        const size_t end = text.find(' ', start);
        words.push_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

double audioSeconds(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path);
    sf_close(file);
    return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

// Sums the " name=ms" entries of "prof:" lines per stage, in first-seen order.
std::string stageTotals(const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, double>> totals;
    for (const std::string& line : lines) {
        if (line.rfind("prof:", 0) != 0) continue;
        for (const std::string& entry : splitSpaces(line.substr(5))) {
            const size_t eq = entry.find('=');
            if (eq == std::string::npos) continue;
            const std::string stage = entry.substr(0, eq);
            const double ms = std::atof(entry.c_str() + eq + 1);
            auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == stage; });
            if (it == totals.end()) totals.emplace_back(stage, ms);
            else it->second += ms;
        }
    }
    std::string text;
    for (const auto& [stage, ms] : totals) {
        if (!text.empty()) text += ' ';
        text += stage + "=" + std::to_string(std::lround(ms));
    }
    return text;
}

// Seconds of audio the conversion ran through its windows, from the
// "[cond] ... piece(s), X s of Y s converted ..." line; 0 when there is none.
double convertedSeconds(const std::vector<std::string>& lines) {
    double total = 0;
    for (const std::string& line : lines) {
        const size_t at = line.find("piece(s), ");
        double seconds = 0;
        if (line.rfind("[cond]", 0) == 0 && at != std::string::npos &&
            std::sscanf(line.c_str() + at + 10, "%lf s of", &seconds) == 1)
            total += seconds;
    }
    return total;
}

std::string convertLine(const Options& o, const std::string& id, const Job& job, const std::string& output) {
    const std::vector<std::string> fields = {
        "CONVERT", id, job.input, output, o.content, o.voice, o.pitch, job.bank,
        std::to_string(job.transpose), job.indexRate, "0.33", "0", "0",
        std::to_string(o.windowSeconds), "1", "0", std::to_string(o.threads), o.variants};
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty()) line += '\t';
        line += field;
    }
    return line;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    const std::map<std::string, std::string*> texts = {
        {"--engine", &o.engine}, {"--content", &o.content}, {"--voice", &o.voice},   {"--pitch", &o.pitch},
        {"--variants", &o.variants}, {"--out", &o.out},     {"--name", &o.name}, {"--jobs", &o.jobs}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (auto it = texts.find(key); it != texts.end()) *it->second = value;
        else if (key == "--threads") o.threads = std::atoi(value.c_str());
        else if (key == "--window") o.windowSeconds = std::atof(value.c_str());
        else if (key == "--env") o.env.push_back(value);
        else throw std::runtime_error("unknown option " + key);
    }
    if (argc % 2 == 0) throw std::runtime_error("every option takes a value");
    if (o.engine.empty() || o.content.empty() || o.voice.empty() || o.out.empty())
        throw std::runtime_error("--engine, --content, --voice and --out are required");
    return o;
}

// The engine's next reply line; a realistic job may take minutes.
std::string nextLine(ChildProcess& engine) {
    std::optional<std::string> line = engine.readLine(std::chrono::hours(1));
    if (!line) throw std::runtime_error("the engine ended without a reply");
    return *line;
}

void send(ChildProcess& engine, const std::string& line) {
    if (!engine.send(line)) throw std::runtime_error("the engine stopped reading its input");
}

// Sends one job and waits for its final line; returns the Done line's fields.
std::vector<std::string> runJob(ChildProcess& engine, const std::string& id, const std::string& command) {
    send(engine, command);
    for (;;) {
        std::vector<std::string> fields = splitTabs(nextLine(engine));
        if (fields.size() < 2 || fields[1] != id) continue;
        if (fields[0] == "D" && fields.size() >= 5) return fields;
        if (fields[0] == "E") throw std::runtime_error("job " + id + " failed: " + (fields.size() > 2 ? fields[2] : ""));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a dead engine shows as a failed write
    try {
        const Options o = parseOptions(argc, argv);
        ChildProcess engine(o.engine, {o.env, true});
        if (!engine.started()) throw std::runtime_error("cannot start " + o.engine);
        while (splitTabs(nextLine(engine))[0] != "READY") {
        }
        std::ifstream jobFile;
        if (!o.jobs.empty()) {
            jobFile.open(o.jobs);
            if (!jobFile) throw std::runtime_error("cannot read " + o.jobs);
        }
        std::istream& jobs = o.jobs.empty() ? std::cin : jobFile;
        int counter = 0;
        for (std::string line; std::getline(jobs, line);) {
            const std::vector<std::string> f = splitTabs(line);
            if (line.empty() || f.size() != 5) continue;
            const Job job{f[0], f[1], f[3], std::atoi(f[2].c_str()), f[4]};
            const std::string id = std::to_string(++counter);
            const std::string output = o.out + "/" + o.name + "-" + job.label + ".wav";
            engine.takeErrorLines();
            const double cpuStart = engine.cpuMs();
            const auto start = std::chrono::steady_clock::now();
            const std::vector<std::string> done = runJob(engine, id, convertLine(o, id, job, output));
            Timing t;
            t.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            t.cpuMs = engine.cpuMs() - cpuStart;
            char note[160];
            std::snprintf(note, sizeof note, "peak %.0f MiB, resident %.0f MiB, %s windows, %s, model rate %.0f Hz",
                          engine.peakMiB(), engine.residentMiB(), done[4].c_str(), done[3].c_str(),
                          std::atof(done[2].c_str()));
            // Diagnostic lines written during the job; the reply may overtake
            // the last of them on the other pipe, so give them a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::vector<std::string> diagnostics = engine.takeErrorLines();
            std::string text = note;
            if (const double converted = convertedSeconds(diagnostics); converted > 0) {
                std::snprintf(note, sizeof note, ", converted %.2f s", converted);
                text += note;
            }
            const std::string figure = o.name + " " + job.label;
            printRow(figure, t, audioSeconds(job.input), text);
            if (const std::string stages = stageTotals(diagnostics); !stages.empty())
                printNote("prof " + figure, stages);
        }
        send(engine, "QUIT");
        engine.closeInput();
        engine.waitForExit(std::chrono::minutes(1));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "convd_jobs: %s\n", e.what());
        return 1;
    }
}
