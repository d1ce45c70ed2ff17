/*
 * Turns RMVPE salience output into Hz and joins the output of a fixed-length model run chunk by
 * chunk. decodeSalience maps each 360-bin row through decodeRow, and salienceRows checks the shape
 * of an output that covers the whole spectrogram. chunkedSalience copies overlapping windows of a
 * band-major log-mel into one zero-padded chunk buffer and passes each to the caller's runner. It
 * keeps only the rows each chunk owns, so the result has exactly `frames` rows.
 */
#include "pitch/SalienceDecoder.h"

#include "pitch/MelFrontend.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace talmera::rmvpe {
namespace {

constexpr float kVoicedThreshold = 0.03f;
constexpr double kCentsOffset = 1997.379408437619;
constexpr double kCentsPerBin = 20.0;
constexpr double kBaseHz = 10.0;
constexpr int kBinsBelowPeak = 4;
constexpr int kBinsAbovePeak = 4;

[[noreturn]] void throwBadShape() {
    throw std::runtime_error("unexpected RMVPE output shape");
}

bool hasSalienceShape(const std::vector<std::int64_t>& shape) {
    return !shape.empty() && shape.back() == kSalienceBins;
}

// Pitch of one row: the salience-weighted mean of the cents around the peak.
float decodeRow(const float* row) {
    // On a tie, the first maximum bin is taken as the peak.
    const int peak = static_cast<int>(std::max_element(row, row + kSalienceBins) - row);
    if (!(row[peak] > kVoicedThreshold))
        return 0.0f;
    // Up to nine bins around the peak are used, clipped at both edges; a peak at bin 2 uses bins 0
    // to 6.
    const int lo = std::max(peak - kBinsBelowPeak, 0);
    const int hi = std::min(peak + kBinsAbovePeak + 1, kSalienceBins);
    double weight = 0.0;
    double cents = 0.0;
    for (int i = lo; i < hi; ++i) {
        weight += row[i];
        cents += row[i] * (kCentsPerBin * i + kCentsOffset);
    }
    // Negative salience can cancel out the weight, and such a row is treated as unvoiced rather
    // than divided by.
    if (!(weight > 0.0))
        return 0.0f;
    // Converts cents above 10 Hz to Hz. A row whose weight sits entirely in bin 0 decodes to 10 *
    // 2^(1997.38/1200), about 31.7 Hz.
    return static_cast<float>(kBaseHz * std::pow(2.0, cents / weight / 1200.0));
}

}  // namespace

std::vector<float> decodeSalience(const std::vector<float>& salience, std::int64_t frames) {
    std::vector<float> track(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)), 0.0f);
    // A trailing partial row is ignored.
    const auto rows = static_cast<std::int64_t>(salience.size() / kSalienceBins);
    // When frames is negative, nothing is decoded and the track is empty.
    const std::int64_t decoded = std::min(frames, rows);
    for (std::int64_t t = 0; t < decoded; ++t)
        track[static_cast<std::size_t>(t)] = decodeRow(salience.data() + t * kSalienceBins);
    return track;
}

std::int64_t salienceRows(const std::vector<float>& output, const std::vector<std::int64_t>& shape) {
    if (!hasSalienceShape(shape))
        throwBadShape();
    return static_cast<std::int64_t>(output.size() / kSalienceBins);
}

std::vector<float> chunkedSalience(const std::vector<float>& logMel, int frames, int paddedFrames, int chunkFrames,
                                   const ChunkRunner& runChunk) {
    // Chunks start every chunkFrames - 128 frames, so a length of 128 or less would never move
    // forward.
    if (chunkFrames <= kChunkOverlap)
        throw std::runtime_error("pitch model chunk length must exceed the chunk overlap");
    // Band b begins at b * paddedFrames in logMel. Reads go only as far as column `frames`, so
    // paddedFrames must be at least frames.
    const auto columns = static_cast<std::size_t>(paddedFrames);
    const auto length = static_cast<std::size_t>(chunkFrames);
    const int edge = kChunkOverlap / 2;
    std::vector<float> salience(static_cast<std::size_t>(frames) * kSalienceBins, 0.0f);
    std::vector<float> chunk(static_cast<std::size_t>(kMelBands) * length);
    std::vector<std::int64_t> shape;

    // With chunks of 1120 frames and 2500 frames in all, chunks start at 0, 992 and 1984 and
    // supply rows 0-1056, 1056-2048 and 2048-2500.
    for (int start = 0;; start += chunkFrames - kChunkOverlap) {
        const int take = std::min(frames - start, chunkFrames);
        const bool last = start + chunkFrames >= frames;
        // Clearing the buffer leaves the unused tail of a short last chunk as zeros rather than
        // the previous chunk's columns.
        std::fill(chunk.begin(), chunk.end(), 0.0f);
        for (std::size_t b = 0; b < kMelBands; ++b)
            std::copy_n(logMel.begin() + static_cast<std::ptrdiff_t>(b * columns + static_cast<std::size_t>(start)),
                        take, chunk.begin() + static_cast<std::ptrdiff_t>(b * length));

        const std::vector<float> output = runChunk(chunk, shape);
        // The output must have a row for every column this chunk took.
        if (!hasSalienceShape(shape) || output.size() < static_cast<std::size_t>(take) * kSalienceBins)
            throwBadShape();

        // Each side of an overlap keeps its inner half, so the rows meet.
        const int firstRow = start == 0 ? 0 : edge;
        // A last chunk that does not start at 0 has more than 128 columns, so its endRow always
        // lies beyond its firstRow of 64.
        const int endRow = last ? take : chunkFrames - edge;
        std::copy(output.begin() + static_cast<std::ptrdiff_t>(firstRow) * kSalienceBins,
                  output.begin() + static_cast<std::ptrdiff_t>(endRow) * kSalienceBins,
                  salience.begin() + static_cast<std::ptrdiff_t>(start + firstRow) * kSalienceBins);
        if (last)
            break;
    }
    return salience;
}

}  // namespace talmera::rmvpe
