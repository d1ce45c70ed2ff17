#pragma once
// A talmera-convd for CONVERT tests: its standard error in a log of the
// test's scratch folder, its model cache there too, jobs sent as lines and
// their replies read up to the job's final line.

#include "EngineProcess.h"
#include "Fixtures.h"
#include "ScopedEnv.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace talmera::test {

using Lines = std::vector<std::string>;

inline const std::string kReady = "READY\t1";
// Written by every pipeline built with an index amount but no bank: the
// engine's standard error shows each build.
inline const std::string kBuildNote = "talmera: note";

inline std::string model(const std::string& name) { return fixtureFile("make_models.py", name).string(); }

inline std::vector<float> tone(double seconds, double rate, double hz) {
    std::vector<float> x(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / rate) +
                            0.5 * std::sin(4.0 * std::numbers::pi * hz * double(i) / rate));
    return x;
}

// The samples of a mono WAV file the engine wrote.
inline std::vector<float> samplesOf(const std::string& file) {
    std::vector<float> out;
    double rate = 0.0;
    EXPECT_TRUE(loadWavMono(file, out, rate)) << file;
    return out;
}

struct Job {
    std::string id, input, output;
    std::string voice = model("sine_dyn.onnx");
    std::string content = model("contentvec_768.onnx");
    std::string pitch = "-", bank = "-";
    std::string transpose = "0";
    std::string indexRate = "0.5";  // no bank: each build notes it on standard error
    std::string window = "1.0";
    std::string outputRate = "0";
    std::string threads = "1";

    std::string line() const {
        return "CONVERT\t" + id + "\t" + input + "\t" + output + "\t" + content + "\t" + voice + "\t" + pitch + "\t" +
               bank + "\t" + transpose + "\t" + indexRate + "\t0.33\t0\t0\t" + window + "\t0.2\t" + outputRate + "\t" +
               threads;
    }
};

class ConvdSession : public ::testing::Test {
protected:
    ConvdSession() { engine_ = startEngine(); }

    // Another engine logging to the same file; `prelude` is shell text run
    // before it starts (limits, signal dispositions).
    std::unique_ptr<EngineProcess> startEngine(const std::string& prelude = "") {
        const std::filesystem::path wrapper = dir_ / ("convd" + std::to_string(engines_++) + ".sh");
        std::ofstream(wrapper) << "#!/bin/sh\n"
                               << prelude << "\nexec '" << convdPath().string() << "' 2>>'"
                               << (dir_ / "stderr.log").string() << "'\n";
        ::chmod(wrapper.c_str(), 0755);
        auto engine = std::make_unique<EngineProcess>(wrapper);
        EXPECT_EQ(engine->readLine(), kReady);
        return engine;
    }

    std::string wav(const std::string& name, const std::vector<float>& samples, double rate) {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(saveWavMono(path, samples, rate));
        return path;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    int builds() const {
        std::ifstream log(dir_ / "stderr.log");
        std::string line;
        int count = 0;
        while (std::getline(log, line)) count += line.rfind(kBuildNote, 0) == 0;
        return count;
    }

    // Sends the job and returns its lines up to and including its final one.
    static Lines run(EngineProcess& engine, const Job& job) {
        EXPECT_TRUE(engine.send(job.line()));
        Lines lines;
        while (auto line = engine.readLine()) {
            lines.push_back(*line);
            if (line->rfind("D\t" + job.id + "\t", 0) == 0 || line->rfind("E\t" + job.id + "\t", 0) == 0) return lines;
        }
        ADD_FAILURE() << "no final line for job " << job.id << " after " << ::testing::PrintToString(lines);
        return lines;
    }
    Lines run(const Job& job) { return run(*engine_, job); }

    static void quit(EngineProcess& engine) {
        ASSERT_TRUE(engine.send("QUIT"));
        EXPECT_EQ(engine.readToEnd(), Lines{});
        EXPECT_EQ(engine.waitForExit(), 0);
    }
    void quit() { quit(*engine_); }

    ScratchDir dir_;
    ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
    ScopedEnv profile_{"QUENDA_PROFILE", std::nullopt};
    int engines_ = 0;
    std::unique_ptr<EngineProcess> engine_;
};

}  // namespace talmera::test
