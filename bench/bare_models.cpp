// Runs the three models of a conversion (content encoder, pitch model,
// synthesizer) through ONNX Runtime alone, with the pipeline's session
// settings, on the inputs a window of the given length would give them, and
// prints load and run times. Against a full conversion this shows how much of
// a conversion's time is model inference.
//
//   bare_models --content M --pitch M --synth M [--seconds S] [--runs N] [--threads T]
//               [--profile PREFIX]
//
// --profile writes ONNX Runtime's own per-operator profile of each model's
// load and runs to PREFIX<model>_<time>.json.
//
// Exits with status 1 when a model's output does not have the shape the
// pipeline expects.

#include "BenchTable.h"
#include "ort/OrtApi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using talmera::bench::printRow;
using talmera::bench::Timing;
using talmera::bench::timeRuns;

// Sample rate of the waveform fed to the content encoder; it turns `--seconds` into a sample count
// and samples back into the seconds a run stands for.
constexpr int kContentRate = 16000;
constexpr int kHop = 160;         // samples per pitch frame at 16 kHz
constexpr int kMelBands = 128;
constexpr int kSalienceBins = 360;
// Synthesizer frames per second: `--seconds` sets the wanted frame count, and the rate printed for
// the output is derived from it.
constexpr int kSynthFrameRate = 100;  // synthesizer frames per second
constexpr int kLatent = 192;

// Command-line settings; an empty model path skips that model and an empty `profile` leaves
// profiling off.
struct Options {
    std::string content, pitch, synth;
    double seconds = 1.0;
    int runs = 5;
    int threads = 2;  // the pipeline's default per-session thread count
    std::string profile;
};

// A model with its input description; inputs are filled by name.
struct Model {
    // The session that every inference of this model goes through.
    std::unique_ptr<Ort::Session> session;
    std::vector<std::string> inputNames, outputNames;
    // Declared shape of each input, parallel to `inputNames`.
    std::vector<std::vector<int64_t>> inputShapes;

    // Looks up a declared input axis; returns -1 when no input has that name or the axis is beyond
    // its rank, so callers treat any non-positive result as "not fixed by the model".
    int64_t dim(const std::string& input, size_t axis) const {
        for (size_t i = 0; i < inputNames.size(); ++i)
            if (inputNames[i] == input && axis < inputShapes[i].size()) return inputShapes[i][axis];
        return -1;
    }
};

// Owns the buffers behind the tensors of one run.
struct Inputs {
    // The tensors created in runModel point into these vectors, so an Inputs must stay alive and
    // unchanged while a run uses it.
    std::map<std::string, std::vector<float>> floats;
    std::map<std::string, std::vector<int64_t>> ints;
    std::map<std::string, std::vector<int64_t>> shapes;
    // Passed to printRow as the audio length, giving the wall time per second of audio.
    double seconds = 0;  // audio the inputs stand for
};

// Session options match the pipeline's: the intra-op thread count plus full graph optimization;
// with a prefix, ONNX Runtime profiles the load and every later run of this session.
Model loadModel(Ort::Env& env, const std::string& path, int threads, const std::string& profilePrefix) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(threads);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    if (!profilePrefix.empty()) options.EnableProfiling(profilePrefix.c_str());
    Model model;
    model.session = std::make_unique<Ort::Session>(env, path.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    // Names and declared shapes are read once here so input builders can size their tensors
    // without querying the session again.
    for (size_t i = 0; i < model.session->GetInputCount(); ++i) {
        model.inputNames.emplace_back(model.session->GetInputNameAllocated(i, allocator).get());
        const Ort::TypeInfo info = model.session->GetInputTypeInfo(i);
        model.inputShapes.push_back(info.GetTensorTypeAndShapeInfo().GetShape());
    }
    for (size_t i = 0; i < model.session->GetOutputCount(); ++i)
        model.outputNames.emplace_back(model.session->GetOutputNameAllocated(i, allocator).get());
    return model;
}

// Runs the model once on all its inputs and returns the first output's shape.
std::vector<int64_t> runModel(Model& model, Inputs& inputs) {
    // Tensors wrap the caller's buffers in CPU memory rather than copying them, which is why
    // `inputs` is taken by non-const reference.
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    for (const std::string& name : model.inputNames) {
        // `at` throws std::out_of_range when the model declares an input the builder did not fill,
        // ending the program with status 2.
        std::vector<int64_t>& shape = inputs.shapes.at(name);
        if (auto f = inputs.floats.find(name); f != inputs.floats.end())
            values.push_back(Ort::Value::CreateTensor<float>(memory, f->second.data(), f->second.size(),
                                                             shape.data(), shape.size()));
        else
            values.push_back(Ort::Value::CreateTensor<int64_t>(memory, inputs.ints.at(name).data(),
                                                               inputs.ints.at(name).size(), shape.data(),
                                                               shape.size()));
        names.push_back(name.c_str());
    }
    // Only the first output is requested, so the others need not be computed or copied.
    const char* output = model.outputNames.at(0).c_str();
    std::vector<Ort::Value> outputs =
        model.session->Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output, 1);
    return outputs.at(0).GetTensorTypeAndShapeInfo().GetShape();
}

// Deterministic filler, so that every run and every machine sees the same data.
float noise(uint32_t& state) {
    // Each call advances the 32-bit state; the top 24 bits are scaled to [0, 1) and then mapped
    // onto [-1, 1).
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f * 2.0f - 1.0f;
}

// A 150 Hz tone with a weaker 300 Hz harmonic and slight noise, so the encoder sees something
// voice-like rather than silence.
Inputs contentInputs(const Model& model, int64_t samples) {
    Inputs in;
    std::vector<float> wave(static_cast<size_t>(samples));
    uint32_t state = 1;
    double phase = 0;
    for (size_t i = 0; i < wave.size(); ++i) {
        phase += 2 * M_PI * 150.0 / kContentRate;
        wave[i] = static_cast<float>(0.2 * std::sin(phase) + 0.1 * std::sin(2 * phase)) + 0.01f * noise(state);
    }
    const std::string& name = model.inputNames.at(0);
    // The waveform's shape follows the rank the model declares for its first input: rank 2 gives
    // [1, samples], rank 3 gives [1, 1, samples] and any other rank gives [samples].
    const size_t rank = model.inputShapes.at(0).size();
    in.shapes[name] = rank == 2 ? std::vector<int64_t>{1, samples}
                      : rank == 3 ? std::vector<int64_t>{1, 1, samples}
                                  : std::vector<int64_t>{samples};
    in.floats[name] = std::move(wave);
    in.seconds = static_cast<double>(samples) / kContentRate;
    for (const std::string& input : model.inputNames)
        if (input == "attention_mask") {
            in.ints[input].assign(static_cast<size_t>(samples), 1);
            in.shapes[input] = {1, samples};
        }
    return in;
}

Inputs pitchInputs(const Model& model, int64_t samples, int64_t& paddedFrames) {
    // For 1 s at 16 kHz, 16000 / 5120 = 3 with integer division, so 32 * 3 + 32 = 128 frames; the
    // check in main expects the output's axis 1 to match this value.
    paddedFrames = 32 * (samples / 5120) + 32;  // the mel front end's rounding
    Inputs in;
    const std::string& name = model.inputNames.at(0);
    std::vector<float> mel(static_cast<size_t>(kMelBands * paddedFrames));
    uint32_t state = 2;
    // Fills the mel bins with values in [-7, -3].
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = -5.0f + 2.0f * noise(state);
    in.floats[name] = std::move(mel);
    in.shapes[name] = {1, kMelBands, paddedFrames};
    in.seconds = static_cast<double>(samples) / kContentRate;
    return in;
}

Inputs synthInputs(const Model& model, int64_t wanted, int64_t& frames) {
    // A model with a fixed frame axis gets exactly that many frames, padded beyond the wanted
    // length; otherwise frames equals wanted.
    const int64_t fixed = model.dim("phone", 1);
    frames = fixed > 0 ? fixed : wanted;
    // Example: a fixed 200 frames with 100 wanted gives phone_lengths 100 while the tensors stay
    // 200 frames long, and seconds is 200 / 100 = 2.
    const int64_t real = std::min(frames, wanted);
    const int64_t width = model.dim("phone", 2) > 0 ? model.dim("phone", 2) : 768;
    Inputs in;
    uint32_t state = 3;
    auto& phone = in.floats["phone"];
    phone.resize(static_cast<size_t>(frames * width));
    for (float& v : phone) v = noise(state);
    in.floats["pitchf"].assign(static_cast<size_t>(frames), 150.0f);
    // One constant pitch on every frame, matching the constant 150 Hz in pitchf.
    in.ints["pitch"].assign(static_cast<size_t>(frames), 60);  // coarse pitch of about 150 Hz
    auto& rnd = in.floats["rnd"];
    rnd.resize(static_cast<size_t>(kLatent * frames));
    for (float& v : rnd) v = 0.66666f * noise(state);
    in.ints["phone_lengths"] = {real};
    in.ints["ds"] = {0};
    // Replaces the whole shape map, so every synthesizer input has a shape entry even though no
    // per-input name lookup is done here.
    in.shapes = {{"phone", {1, frames, width}}, {"phone_lengths", {1}}, {"pitch", {1, frames}},
                 {"pitchf", {1, frames}},       {"ds", {1}},            {"rnd", {1, kLatent, frames}}};
    in.seconds = static_cast<double>(frames) / kSynthFrameRate;
    return in;
}

std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// The environment is a member so that it outlives every session created from it.
struct Bench {
    Options options;
    Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "bench"};

    // Loads a model, times it on `inputs`, prints the rows; `check` validates
    // the output shape and returns a note (empty when it is wrong).
    template <typename Check>
    bool measure(const std::string& label, const std::string& path,
                 const std::function<Inputs(const Model&)>& makeInputs, Check check) {
        Model model;
        const std::string stem = std::filesystem::path(path).stem().string();
        const std::string figure = "bare " + label + " " + stem;
        // Each model gets its own profile file name, built from the prefix and the model file's
        // stem.
        const std::string profile = options.profile.empty() ? "" : options.profile + stem;
        // The load is timed once: a second load would find the file already cached.
        const Timing load = timeRuns(1, [&] { model = loadModel(env, path, options.threads, profile); });
        printRow(figure + " load", load, 0, std::to_string(options.threads) + " threads");
        // Inputs are built after loading because their shapes depend on the model's declared
        // inputs; makeInputs also sets the padded or frame counts that `check` reads next.
        Inputs inputs = makeInputs(model);
        std::vector<int64_t> shape = runModel(model, inputs);  // warm-up, also the shape check
        const std::string note = check(shape);
        // On a wrong shape the model is not timed and false is returned, so main can exit with
        // status 1.
        if (note.empty()) {
            std::fprintf(stderr, "bare_models: %s: unexpected output shape %s\n", label.c_str(),
                         shapeText(shape).c_str());
            return false;
        }
        // Every timed run reuses the same input buffers, so only inference is measured.
        const Timing run = timeRuns(options.runs, [&] { runModel(model, inputs); });
        printRow(figure + " run", run, inputs.seconds, note + " -> " + shapeText(shape));
        if (!profile.empty()) {
            Ort::AllocatorWithDefaultOptions allocator;
            // Ending profiling writes the file, and its name is reported on standard error.
            std::fprintf(stderr, "profile: %s\n", model.session->EndProfilingAllocated(allocator).get());
        }
        return true;
    }
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--content") options.content = value;
        else if (key == "--pitch") options.pitch = value;
        else if (key == "--synth") options.synth = value;
        else if (key == "--seconds") options.seconds = std::atof(value.c_str());
        else if (key == "--runs") options.runs = std::atoi(value.c_str());
        else if (key == "--threads") options.threads = std::atoi(value.c_str());
        else if (key == "--profile") options.profile = value;
        else throw std::runtime_error("unknown option " + key);
    }
    // An even argc means an odd count of arguments, so the last flag has no value; for example
    // `bare_models --runs` has argc 2, skips the loop and throws here.
    if (argc % 2 == 0) throw std::runtime_error("every option takes a value");
    if (options.seconds <= 0 || options.runs < 1 || options.threads < 1)
        throw std::runtime_error("--seconds, --runs and --threads must be positive");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        talmera::ensureOrtApi();
        Bench bench{parseOptions(argc, argv)};
        const Options& o = bench.options;
        // Rounded to whole samples: 0.5 s gives 8000 samples.
        const int64_t samples = std::llround(o.seconds * kContentRate);
        bool ok = true;
        if (!o.content.empty()) {
            // `ok &=` keeps measuring the remaining models after a failure but still reports it in
            // the exit status.
            ok &= bench.measure("content", o.content,
                                [&](const Model& m) { return contentInputs(m, samples); },
                                [&](const std::vector<int64_t>& s) {
                                    // Content encoder output must be [1, T, 768] for some positive
                                    // T.
                                    const bool good = s.size() == 3 && s[0] == 1 && s[1] > 0 && s[2] == 768;
                                    return good ? std::to_string(samples) + " samples" : std::string();
                                });
        }
        if (!o.pitch.empty()) {
            int64_t padded = 0;
            ok &= bench.measure("pitch", o.pitch,
                                [&](const Model& m) { return pitchInputs(m, samples, padded); },
                                [&](const std::vector<int64_t>& s) {
                                    // Axis 0 of the pitch output is not checked; axis 1 must equal
                                    // the padded mel frame count and axis 2 the salience bin
                                    // count.
                                    const bool good = s.size() == 3 && s[1] == padded && s[2] == kSalienceBins;
                                    return good ? std::to_string(padded) + " mel frames" : std::string();
                                });
        }
        if (!o.synth.empty()) {
            int64_t frames = 0;
            const int64_t wanted = std::llround(o.seconds * kSynthFrameRate);
            ok &= bench.measure("synth", o.synth,
                                [&](const Model& m) { return synthInputs(m, wanted, frames); },
                                [&](const std::vector<int64_t>& s) {
                                    const int64_t length = s.empty() ? 0 : s.back();
                                    // The output length must be a whole multiple of the input
                                    // frames, so each frame maps to a fixed count of samples.
                                    const bool good = s.size() == 3 && length > 0 && length % frames == 0;
                                    // For example, 200 frames giving 96000 samples is 480 samples
                                    // per frame, printed as 48000 Hz.
                                    const int64_t rate = length / frames * kSynthFrameRate;
                                    return good ? std::to_string(frames) + " frames at " + std::to_string(rate) + " Hz"
                                                : std::string();
                                });
        }
        // Status 0 when every requested model passed its shape check, 1 when any failed; an
        // exception gives status 2.
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bare_models: %s\n", e.what());
        return 2;
    }
}
