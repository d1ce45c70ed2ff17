#pragma once
// The pitch track of one window through the pipeline's pitch model: a mel
// model reads the 128-band log-mel spectrogram (in fixed chunks when the
// pipeline has a fixed-size copy of it) and its salience is decoded; a
// waveform model reads the 16 kHz samples and gives Hz directly.
//
// May run on a thread of its own beside the window's content encoder, and on
// several windows at once: it only reads the signal and the pipeline's models.

#include <cstdint>
#include <vector>

namespace talmera {
class Pipeline;
}

namespace talmera::detail {

// `frames` values for a mel model (frame t from 160 t on, 0 = unvoiced); for
// a waveform model whatever it returns. Runs with the pipeline's run options,
// so an abort stops it. Throws "unexpected RMVPE output shape" and ONNX
// Runtime's errors.
std::vector<float> runPitchModel(Pipeline& pipeline, std::vector<float>& samples16k, std::int64_t frames);

}  // namespace talmera::detail
