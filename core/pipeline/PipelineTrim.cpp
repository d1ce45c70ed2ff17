/*
 * Runs each loaded model once on a small all-zero input with ONNX Runtime's arena-shrinkage option
 * set for the CPU device, so the memory each model's arena grew to is handed back, then calls
 * releaseFreedHeap. A model is run only when it is loaded and its guard conditions hold. Failures
 * are swallowed because no run's output is used. The dummy inputs are kept small so the runs
 * themselves allocate little.
 */
#include "pipeline/Pipeline.h"

#include "FreedHeap.h"
#include "ort/TensorView.h"

#include <array>
#include <map>

namespace talmera {
namespace {

// Dummy input sizes: content samples, mel frames of 128 bins each, and synthesizer frames.
constexpr std::int64_t kTrimSamples = 4000;
constexpr std::int64_t kTrimMelFrames = 32;
constexpr std::int64_t kTrimSynthFrames = 16;

// A run whose only purpose is the arena shrink that comes with it.
void runIgnoringFailure(OrtModel& model, std::map<std::string, Ort::Value>& inputs, Ort::RunOptions& options) {
    // Exceptions are caught here so that one model's failure does not stop the remaining models
    // from being trimmed.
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
    const Ort::MemoryInfo memory = detail::cpuMemory();

    if (content && !content->inputNames.empty()) {
        std::vector<float> samples(kTrimSamples, 0.0f);
        std::vector<std::int64_t> mask(kTrimSamples, 1);
        const std::size_t rank = content->inputShapes[0].size();
        // The sample tensor's rank follows the model's first declared input: [1, N], [1, 1, N], or
        // [N] for any other rank.
        const std::vector<std::int64_t> shape = rank == 2   ? std::vector<std::int64_t>{1, kTrimSamples}
                                                : rank == 3 ? std::vector<std::int64_t>{1, 1, kTrimSamples}
                                                            : std::vector<std::int64_t>{kTrimSamples};
        std::map<std::string, Ort::Value> inputs;
        inputs.emplace(content->inputNames[0], detail::tensorOver(memory, samples, shape));
        // The mask is added only when the model declares it, and it marks every sample as valid
        // with ones.
        if (content->declaresInput("attention_mask"))
            inputs.emplace("attention_mask", detail::tensorOver(memory, mask, {1, kTrimSamples}));
        runIgnoringFailure(*content, inputs, options);
    }

    if (rmvpe && mel && !rmvpe->inputNames.empty()) {
        std::vector<float> spectrogram(128 * kTrimMelFrames, 0.0f);
        std::map<std::string, Ort::Value> inputs;
        inputs.emplace(rmvpe->inputNames[0], detail::tensorOver(memory, spectrogram, {1, 128, kTrimMelFrames}));
        runIgnoringFailure(*rmvpe, inputs, options);
    }

    // Only the dynamic-shape synthesizer with six inputs is exercised; a fixed-length variant is
    // skipped.
    if (synth && dynamicSynth && synthFixedFrames == 0 && synth->inputNames.size() == 6) {
        const std::int64_t n = kTrimSynthFrames;
        std::vector<float> phone(static_cast<std::size_t>(n * 768), 0.0f);
        std::vector<std::int64_t> lengths{n};
        std::vector<std::int64_t> pitch(static_cast<std::size_t>(n), 1);
        std::vector<float> pitchf(static_cast<std::size_t>(n), 0.0f);
        std::vector<std::int64_t> speaker{0};
        std::vector<float> rnd(static_cast<std::size_t>(192 * n), 0.0f);
        std::map<std::string, Ort::Value> inputs;
        inputs.emplace("phone", detail::tensorOver(memory, phone, {1, n, 768}));
        inputs.emplace("phone_lengths", detail::tensorOver(memory, lengths, {1}));
        inputs.emplace("pitch", detail::tensorOver(memory, pitch, {1, n}));
        inputs.emplace("pitchf", detail::tensorOver(memory, pitchf, {1, n}));
        inputs.emplace("ds", detail::tensorOver(memory, speaker, {1}));
        inputs.emplace("rnd", detail::tensorOver(memory, rnd, {1, 192, n}));
        runIgnoringFailure(*synth, inputs, options);
    }

    // The neighbour search runs on the real bank with a zero query, and only when the bank has at
    // least eight entries. It is called directly rather than through runIgnoringFailure, so it
    // needs its own catch.
    if (knn && bankCount >= 8) {
        try {
            std::vector<float> query(static_cast<std::size_t>(bankDim), 0.0f);
            std::array<Ort::Value, 3> inputs{detail::tensorOver(memory, query, {1, bankDim}),
                                             detail::tensorOver(memory, bankData, {bankCount, bankDim}),
                                             detail::tensorOver(memory, bankNorms, {bankCount})};
            const char* inputNames[] = {"q", "bank", "bank_norms"};
            const char* outputNames[] = {"dist", "idx"};
            knn.Run(options, inputNames, inputs.data(), inputs.size(), outputNames, 2);
        } catch (const std::exception&) {
        }
    }
    // What the arenas gave back lands on the C library's heaps first.
    releaseFreedHeap();
}

}  // namespace talmera
