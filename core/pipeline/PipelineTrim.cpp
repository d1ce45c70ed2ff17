#include "pipeline/Pipeline.h"

#include <algorithm>
#include <array>
#include <map>

namespace talmera {
namespace {

constexpr std::int64_t kTrimSamples = 4000;
constexpr std::int64_t kTrimMelFrames = 32;
constexpr std::int64_t kTrimSynthFrames = 16;

template <typename T>
Ort::Value tensorOver(const Ort::MemoryInfo& memory, std::vector<T>& data, const std::vector<std::int64_t>& shape) {
    return Ort::Value::CreateTensor<T>(memory, data.data(), data.size(), shape.data(), shape.size());
}

bool hasInput(const OrtModel& model, const std::string& name) {
    return std::find(model.inputNames.begin(), model.inputNames.end(), name) != model.inputNames.end();
}

// A run whose only purpose is the arena shrink that comes with it.
void runIgnoringFailure(OrtModel& model, std::map<std::string, Ort::Value>& inputs, Ort::RunOptions& options) {
    try {
        std::vector<std::int64_t> shape;
        model.run(inputs, shape, &options);
    } catch (const std::exception&) {
    }
}

}  // namespace

void Pipeline::trimMemory() {
    Ort::RunOptions options;
    options.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

    if (content && !content->inputNames.empty()) {
        std::vector<float> samples(kTrimSamples, 0.0f);
        std::vector<std::int64_t> mask(kTrimSamples, 1);
        const std::size_t rank = content->inputShapes[0].size();
        const std::vector<std::int64_t> shape = rank == 2   ? std::vector<std::int64_t>{1, kTrimSamples}
                                                : rank == 3 ? std::vector<std::int64_t>{1, 1, kTrimSamples}
                                                            : std::vector<std::int64_t>{kTrimSamples};
        std::map<std::string, Ort::Value> inputs;
        inputs.emplace(content->inputNames[0], tensorOver(memory, samples, shape));
        if (hasInput(*content, "attention_mask"))
            inputs.emplace("attention_mask", tensorOver(memory, mask, {1, kTrimSamples}));
        runIgnoringFailure(*content, inputs, options);
    }

    if (rmvpe && mel && !rmvpe->inputNames.empty()) {
        std::vector<float> spectrogram(128 * kTrimMelFrames, 0.0f);
        std::map<std::string, Ort::Value> inputs;
        inputs.emplace(rmvpe->inputNames[0], tensorOver(memory, spectrogram, {1, 128, kTrimMelFrames}));
        runIgnoringFailure(*rmvpe, inputs, options);
    }

    if (synth && dynamicSynth && synthFixedFrames == 0 && synth->inputNames.size() == 6) {
        const std::int64_t n = kTrimSynthFrames;
        std::vector<float> phone(static_cast<std::size_t>(n * 768), 0.0f);
        std::vector<std::int64_t> lengths{n};
        std::vector<std::int64_t> pitch(static_cast<std::size_t>(n), 1);
        std::vector<float> pitchf(static_cast<std::size_t>(n), 0.0f);
        std::vector<std::int64_t> speaker{0};
        std::vector<float> rnd(static_cast<std::size_t>(192 * n), 0.0f);
        std::map<std::string, Ort::Value> inputs;
        inputs.emplace("phone", tensorOver(memory, phone, {1, n, 768}));
        inputs.emplace("phone_lengths", tensorOver(memory, lengths, {1}));
        inputs.emplace("pitch", tensorOver(memory, pitch, {1, n}));
        inputs.emplace("pitchf", tensorOver(memory, pitchf, {1, n}));
        inputs.emplace("ds", tensorOver(memory, speaker, {1}));
        inputs.emplace("rnd", tensorOver(memory, rnd, {1, 192, n}));
        runIgnoringFailure(*synth, inputs, options);
    }

    if (knn && bankCount >= 8) {
        try {
            std::vector<float> query(static_cast<std::size_t>(bankDim), 0.0f);
            std::array<Ort::Value, 3> inputs{tensorOver(memory, query, {1, bankDim}),
                                             tensorOver(memory, bankData, {bankCount, bankDim}),
                                             tensorOver(memory, bankNorms, {bankCount})};
            const char* inputNames[] = {"q", "bank", "bank_norms"};
            const char* outputNames[] = {"dist", "idx"};
            knn.Run(options, inputNames, inputs.data(), inputs.size(), outputNames, 2);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace talmera
