#pragma once
// Running the pipeline's RMVPE pitch model on one window's 16 kHz signal. A
// model whose first input is [1, 128, frames] reads the log-mel spectrogram
// and answers with salience rows, decoded here; any other model reads the
// waveform and answers with the pitch track itself. A fixed-size copy of a mel
// model (the form CoreML accepts) runs over overlapping chunks instead.
//
// estimatePitch may run on several threads at once over the same models
// (ONNX Runtime sessions accept concurrent runs); each call has its own buffers.

#include "pitch/MelFrontend.h"
#include "ort/OrtModel.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace talmera::rmvpe {

inline constexpr int kStaticFrames = 1120;

// The pitch models of a pipeline as the pitch task reads them.
struct PitchModels {
    std::shared_ptr<OrtModel> model;        // the pitch model on the CPU
    std::shared_ptr<OrtModel> fixedSize;    // fixed-size copy, or null
    int fixedFrames = 0;                    // its frame count (1120), or 0
    const MelFrontend* mel = nullptr;       // the pipeline's front end, or null (one is then made per call)
};

// True when the model's first input has rank 3 with 128 as dimension 1.
bool takesMel(const OrtModel& model);

// The pitch track in Hz (0 = unvoiced) for the 16 kHz signal: exactly
// `frames` values from a mel model, the model's own output (any length) from a
// waveform model. Throws "unexpected RMVPE output shape" and ONNX Runtime's
// errors (a run stopped through `runOptions` included). `runOptions` may be null.
std::vector<float> estimatePitch(const PitchModels& models, const std::vector<float>& samples16k,
                                 std::int64_t frames, Ort::RunOptions* runOptions);

// estimatePitch on a thread of its own. `samples16k` must stay alive and
// unchanged until the result has been taken; the returned future waits for
// the thread when it is destroyed, so an early return cannot outrun it.
std::future<std::vector<float>> startPitchTask(const PitchModels& models, const std::vector<float>& samples16k,
                                               std::int64_t frames, Ort::RunOptions* runOptions);

// The fixed-size copy of a mel pitch model: loaded again from `path` for
// CoreML with its frame dimension fixed at 1120, when `accel` asks for CoreML,
// QUENDA_NO_RMVPE_ACCEL is not set and the model's first input has three
// dimensions, the third named. It is kept when CoreML took it or
// QUENDA_FORCE_RMVPE_STATIC is set (so the chunked path runs on the CPU too);
// otherwise, and on any failure, the result is null.
std::shared_ptr<OrtModel> loadFixedSizeCopy(Ort::Env& env, const std::string& path, const OrtModel& model,
                                            int threads, Accel accel);

}  // namespace talmera::rmvpe
