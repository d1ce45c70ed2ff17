/*
 * Chooses how an RMVPE model gets its input from the model's first declared input. Models taking
 * rank 3 with 128 in the second dimension get the log-mel: either the whole padded spectrogram in
 * one run, or chunks through a fixed-frame copy. Both outputs are then decoded from salience into
 * a pitch track. Other models get the 16 kHz waveform, and their output is returned as it is.
 * startPitchTask runs the same choice on a separate thread.
 */
#include "pitch/PitchTask.h"

#include "pitch/SalienceDecoder.h"

#include <cstdlib>
#include <map>
#include <optional>

namespace talmera::rmvpe {
namespace {

Ort::Value floatTensor(std::vector<float>& data, const std::vector<std::int64_t>& shape) {
    // CreateTensor over an existing pointer wraps data's buffer, so data must stay alive until the
    // run ends.
    const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return Ort::Value::CreateTensor<float>(cpu, data.data(), data.size(), shape.data(), shape.size());
}

std::vector<float> runOn(OrtModel& model, std::vector<float>& data, const std::vector<std::int64_t>& shape,
                         std::vector<std::int64_t>& outShape, Ort::RunOptions* runOptions) {
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace(model.inputNames.at(0), floatTensor(data, shape));
    return model.run(inputs, outShape, runOptions);
}

std::vector<float> pitchFromMel(const PitchModels& models, const std::vector<float>& samples16k,
                                std::int64_t frames, Ort::RunOptions* runOptions) {
    std::optional<MelFrontend> ownFrontend;
    // Without a shared frontend, one is built for this call alone, and its tables are computed
    // each time. The optional keeps it alive while the reference is used.
    const MelFrontend& frontend = models.mel ? *models.mel : ownFrontend.emplace();
    int melFrames = 0, paddedFrames = 0;
    std::vector<float> logMel = frontend.computeLogMel(samples16k, melFrames, paddedFrames);

    if (models.fixedSize && models.fixedFrames > 0) {
        const int length = models.fixedFrames;
        const std::vector<float> salience = chunkedSalience(
            logMel, melFrames, paddedFrames, length,
            [&](std::vector<float>& chunk, std::vector<std::int64_t>& shape) {
                // Each chunk is shaped [1, 128, length] to match the copy's fixed frame count.
                return runOn(*models.fixedSize, chunk, {1, kMelBands, length}, shape, runOptions);
            });
        return decodeSalience(salience, frames);
    }

    std::vector<std::int64_t> shape;
    std::vector<float> salience = runOn(*models.model, logMel, {1, kMelBands, paddedFrames}, shape, runOptions);
    // The salience is cut to the whole rows the output shape reports.
    salience.resize(static_cast<std::size_t>(salienceRows(salience, shape)) * kSalienceBins);
    return decodeSalience(salience, frames);
}

// The waveform is shaped by its sample count: shaping it by the frame count
// would let the model read only the first 1/160 of the window.
std::vector<float> pitchFromWaveform(OrtModel& model, const std::vector<float>& samples16k,
                                     Ort::RunOptions* runOptions) {
    // The copy exists because the tensor needs a mutable buffer while the input is const.
    std::vector<float> waveform = samples16k;
    const auto count = static_cast<std::int64_t>(waveform.size());
    const bool flat = model.inputShapes.at(0).size() == 1;
    std::vector<std::int64_t> shape;
    // A rank-1 input gets [count] and any other rank gets [1, count]. frames plays no part on this
    // path.
    return runOn(model, waveform, flat ? std::vector<std::int64_t>{count} : std::vector<std::int64_t>{1, count},
                 shape, runOptions);
}

}  // namespace

bool takesMel(const OrtModel& model) {
    return !model.inputShapes.empty() && model.inputShapes[0].size() == 3 && model.inputShapes[0][1] == kMelBands;
}

std::vector<float> estimatePitch(const PitchModels& models, const std::vector<float>& samples16k,
                                 std::int64_t frames, Ort::RunOptions* runOptions) {
    if (takesMel(*models.model))
        return pitchFromMel(models, samples16k, frames, runOptions);
    return pitchFromWaveform(*models.model, samples16k, runOptions);
}

std::future<std::vector<float>> startPitchTask(const PitchModels& models, const std::vector<float>& samples16k,
                                               std::int64_t frames, Ort::RunOptions* runOptions) {
    // samples16k is captured by reference, so the caller's vector must outlive the future. models
    // is captured by value.
    return std::async(std::launch::async, [models, &samples16k, frames, runOptions] {
        return estimatePitch(models, samples16k, frames, runOptions);
    });
}

std::shared_ptr<OrtModel> loadFixedSizeCopy(Ort::Env& env, const std::string& path, const OrtModel& model,
                                            int threads, Accel accel) {
    // A copy is attempted only under CoreML, for a mel-taking model, and when
    // QUENDA_NO_RMVPE_ACCEL is unset.
    if (accel != Accel::CoreML || !takesMel(model) || std::getenv("QUENDA_NO_RMVPE_ACCEL") != nullptr)
        return nullptr;
    const std::vector<std::string>& dims = model.inputSymbolicDims.at(0);
    // The time axis must be a named symbolic dimension, which is then fixed to kStaticFrames.
    if (dims.size() != 3 || dims[2].empty())
        return nullptr;
    try {
        auto copy = std::make_shared<OrtModel>(env, path, threads, Accel::CoreML, "",
                                               OrtModel::DimOverrides{{dims[2], kStaticFrames}});
        // The copy is kept only when CoreML rather than the CPU provider took it, or when
        // QUENDA_FORCE_RMVPE_STATIC is set.
        if (copy->provider != "CPU" || std::getenv("QUENDA_FORCE_RMVPE_STATIC") != nullptr)
            return copy;
    } catch (const std::exception&) {
        // A copy that cannot be made is simply absent: the whole-window run serves.
    }
    return nullptr;
}

}  // namespace talmera::rmvpe
