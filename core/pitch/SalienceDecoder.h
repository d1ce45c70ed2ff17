#pragma once
// Turning RMVPE pitch-model output into a pitch track. The model gives one row
// of 360 salience values per 10 ms frame, bin i standing for 20 i + 1997.38
// cents above 10 Hz. A model of fixed frame length runs over overlapping
// chunks of the spectrogram whose rows are joined here.
//
// Pure functions over arrays; safe on several threads at once.

#include <cstdint>
#include <functional>
#include <vector>

namespace talmera::rmvpe {

inline constexpr int kSalienceBins = 360;
inline constexpr int kChunkOverlap = 128;  // frames shared by adjacent chunks

// Hz per frame for `frames` frames (0 = unvoiced): the first
// min(frames, salience rows) are decoded from the rows, the rest stay 0.
// `salience` holds rows of 360 values.
std::vector<float> decodeSalience(const std::vector<float>& salience, std::int64_t frames);

// Runs one chunk: `chunk` is a band-major [128, chunkFrames] spectrogram;
// returns the model's output and sets `shape` to its dimensions.
using ChunkRunner = std::function<std::vector<float>(std::vector<float>& chunk, std::vector<std::int64_t>& shape)>;

// Salience of `frames` rows for a band-major log-mel of `paddedFrames`
// columns, made by a model whose time axis is fixed at chunkFrames (more than
// 128). Chunks start every chunkFrames - 128 frames; each keeps the inner half
// of its overlaps. Throws "unexpected RMVPE output shape" for an output
// without a last dimension of 360 or with fewer rows than the chunk's columns.
std::vector<float> chunkedSalience(const std::vector<float>& logMel, int frames, int paddedFrames, int chunkFrames,
                                   const ChunkRunner& runChunk);

// Checks a whole-spectrogram output and returns its row count; throws
// "unexpected RMVPE output shape" when the shape is empty or its last
// dimension is not 360.
std::int64_t salienceRows(const std::vector<float>& output, const std::vector<std::int64_t>& shape);

}  // namespace talmera::rmvpe
