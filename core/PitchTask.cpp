/*
 * Runs the pipeline's pitch model on one window's 16 kHz samples, choosing between a mel path and
 * a waveform path from the shape of the model's first input. A mel model is given the log-mel
 * spectrogram, cut into fixed chunks when a fixed-frame copy of the model exists, and its salience
 * is decoded to `frames` values. Otherwise the raw samples go in as a rank-1 or rank-2 tensor, and
 * the output is returned undecoded.
 */
#include "PitchTask.h"

#include "MelFrontend.h"
#include "Pipeline.h"
#include "SalienceDecoder.h"
#include "TensorView.h"

#include <map>

namespace talmera::detail {
namespace {

// A mel model is one whose first input has rank 3 with kMelBands in the middle dimension, for
// example {1, kMelBands, T}.
bool takesMel(const OrtModel& model) {
    const auto& shape = model.inputShapes.at(0);
    return shape.size() == 3 && shape[1] == rmvpe::kMelBands;
}

std::vector<float> runOne(OrtModel& model, Ort::Value input, std::vector<std::int64_t>& shape,
                          Ort::RunOptions& runOptions) {
    // Only one input is fed, keyed by the model's first input name.
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace(model.inputNames.at(0), std::move(input));
    return model.run(inputs, shape, &runOptions);
}

}  // namespace

std::vector<float> runPitchModel(Pipeline& pipeline, std::vector<float>& samples16k, std::int64_t frames) {
    OrtModel& model = *pipeline.rmvpe;
    const Ort::MemoryInfo memory = cpuMemory();
    std::vector<std::int64_t> shape;

    // A mel-shaped model with no mel frontend falls through to the waveform path below.
    if (takesMel(model) && pipeline.mel) {
        int melFrames = 0, padded = 0;
        std::vector<float> logMel = pipeline.mel->computeLogMel(samples16k, melFrames, padded);
        // The chunked path needs both the fixed copy and a positive frame count; chunkedSalience
        // calls the lambda once per chunk.
        if (pipeline.rmvpeStatic && pipeline.rmvpeStaticFrames > 0) {
            OrtModel& fixed = *pipeline.rmvpeStatic;
            const int chunkFrames = pipeline.rmvpeStaticFrames;
            const auto salience = rmvpe::chunkedSalience(
                logMel, melFrames, padded, chunkFrames,
                [&](std::vector<float>& chunk, std::vector<std::int64_t>& chunkShape) {
                    return runOne(fixed, tensorOver(memory, chunk, {1, rmvpe::kMelBands, chunkFrames}), chunkShape,
                                  pipeline.runOptions);
                });
            return rmvpe::decodeSalience(salience, frames);
        }
        const std::vector<float> salience =
            runOne(model, tensorOver(memory, logMel, {1, rmvpe::kMelBands, padded}), shape, pipeline.runOptions);
        // Called only for its shape check; its result is discarded.
        rmvpe::salienceRows(salience, shape);  // checks the shape
        return rmvpe::decodeSalience(salience, frames);
    }

    const auto n = static_cast<std::int64_t>(samples16k.size());
    // A rank-1 input takes {n}; any other rank gets {1, n}.
    const std::vector<std::int64_t> waveShape =
        model.inputShapes.at(0).size() == 1 ? std::vector<std::int64_t>{n} : std::vector<std::int64_t>{1, n};
    return runOne(model, tensorOver(memory, samples16k, waveShape), shape, pipeline.runOptions);
}

}  // namespace talmera::detail
