/*
 * Mixes a window's content features with features retrieved from an index bank. loadIndexBank
 * reads the bank once, precomputes each row's squared norm and a cache identity, and tries to open
 * the embedded nearest-neighbour session. blendWithIndex looks the retrieved matrix up in the
 * shared feature cache, under the window key mixed with that identity. On a miss it computes the
 * matrix with searchNeighbours, which runs the session in blocks of rows. searchNeighbours falls
 * back to the plain loop of searchNeighboursScalar when the session is absent, the bank is too
 * small, an environment variable asks for it or a run fails. Both searches hand each frame's
 * neighbour rows to accumulateNeighbours, which writes that frame's output row.
 */
#include "pipeline/Pipeline.h"

#include "FileStamp.h"
#include "Fnv.h"
#include "index/KnnModel.h"
#include "index/NeighbourAverage.h"
#include "pth/IndexBankFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace talmera {
namespace {

constexpr std::uint64_t kRetrievedKeyMix = 0x9E3779B97F4A7C15ULL;
constexpr std::int64_t kSearchValuesPerRun = 8388608;  // bounds one run's distance matrix to 32 MiB

// Throws unless the features are exactly as wide as the bank rows and hold at least frames x dim
// values. A longer vector is accepted, and only its first frames x dim values are read.
void checkShapes(const std::vector<float>& features, std::int64_t frames, std::int64_t dim, std::int64_t bankDim) {
    if (dim != bankDim || frames < 0 || features.size() < static_cast<std::size_t>(frames * dim))
        throw std::runtime_error("features do not match the index bank");
}

}  // namespace

void Pipeline::loadIndexBank(const std::string& path) {
    // Stamped before the read: a bank replaced meanwhile is never cached
    // under the new file's identity with the old rows.
    const FileStamp stamp = fileStamp(path);
    pth::IndexBank bank = pth::readBank(path);
    bankData = std::move(bank.data);
    bankDim = bank.dim;
    bankCount = bank.count;

    // Squared norms are summed in double and kept, so each search needs only one dot product per
    // query and bank row to get a squared distance.
    bankNorms.resize(static_cast<std::size_t>(bankCount));
    for (std::int64_t j = 0; j < bankCount; ++j) {
        const float* row = bankData.data() + j * bankDim;
        double sum = 0.0;
        for (std::int64_t i = 0; i < bankDim; ++i) sum += static_cast<double>(row[i]) * row[i];
        bankNorms[static_cast<std::size_t>(j)] = static_cast<float>(sum);
    }

    // Path, row count and width are folded in one after another with the FNV prime, then size and
    // modification time. The result, bankHash, is mixed into every retrieved-matrix key.
    std::uint64_t hash = fnv1a(path);
    hash = (hash ^ static_cast<std::uint64_t>(bankCount)) * kFnvPrime;
    hash = (hash ^ static_cast<std::uint64_t>(bankDim)) * kFnvPrime;
    // A bank rewritten under the same path with the same shape is another bank.
    hash = fnv1aValue(stamp.size, hash);
    bankHash = fnv1aValue(stamp.mtimeNs, hash);

    // Without the session the plain loop searches the bank.
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(params.threads);
        // Planned as one block, a run would hold every intermediate matrix of
        // a block at once; allocated one by one, each distance matrix is
        // freed as soon as the next step has read it.
        options.DisableMemPattern();
        // Built from the embedded bytes of kKnnModel; any exception leaves knn empty, and every
        // search then uses the plain loop.
        knn = Ort::Session(*env, kKnnModel.data(), kKnnModel.size(), options);
    } catch (const std::exception&) {
        knn = Ort::Session{nullptr};
    }
}

void Pipeline::blendWithIndex(std::vector<float>& features, std::int64_t frames, std::int64_t dim,
                              std::uint64_t windowKey) {
    // The same window blended against another bank gets another key, so retrieved matrices of
    // different banks never meet in the shared cache.
    const std::uint64_t key = windowKey ^ (bankHash * kRetrievedKeyMix);
    const std::size_t values = static_cast<std::size_t>(frames * dim);
    std::vector<float> retrieved;
    // A hit needs exactly frames x dim floats, so a stored matrix of another shape is searched
    // again and replaced.
    if (auto cached = featureCache->findRetrieved(key, values)) {
        retrieved = std::move(*cached);
    } else {
        retrieved = searchNeighbours(features, frames, dim);
        featureCache->storeRetrieved(key, retrieved);
    }
    // A NaN rate means no blend; any other rate is clamped to 0..1. Example: amount 0.75 gives
    // 0.75 x retrieved + 0.25 x original for each value. Amount 0 leaves the features as they
    // were, though a cache miss still runs the search.
    const float amount = std::isnan(params.indexRate) ? 0.0f : std::clamp(params.indexRate, 0.0f, 1.0f);
    for (std::size_t i = 0; i < values; ++i) features[i] = retrieved[i] * amount + features[i] * (1.0f - amount);
}

std::vector<float> Pipeline::searchNeighbours(const std::vector<float>& features, std::int64_t frames,
                                              std::int64_t dim) {
    checkShapes(features, frames, dim, bankDim);
    // The session path needs at least kNeighbours bank rows; setting QUENDA_KNN_SCALAR forces the
    // plain loop.
    if (!knn || bankCount < kNeighbours || std::getenv("QUENDA_KNN_SCALAR") != nullptr)
        return searchNeighboursScalar(features, frames, dim);

    std::vector<float> result(static_cast<std::size_t>(frames * dim), 0.0f);
    // Keeps rows x bankCount distances per run near kSearchValuesPerRun. Example: 10000 bank rows
    // give 838 rows per run, so 2000 frames take runs of 838, 838 and 324. A bank so large that
    // the quotient falls below kNeighbours still gets kNeighbours rows per run.
    const std::int64_t rowsPerRun = std::max<std::int64_t>(kNeighbours, std::min(frames, kSearchValuesPerRun / bankCount));
    try {
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        const std::array<std::int64_t, 2> bankShape{bankCount, dim};
        const std::array<std::int64_t, 1> normsShape{bankCount};
        const char* inputNames[] = {"q", "bank", "bank_norms"};
        const char* outputNames[] = {"dist", "idx"};
        for (std::int64_t start = 0; start < frames; start += rowsPerRun) {
            const std::int64_t rows = std::min(rowsPerRun, frames - start);
            // The model only reads its inputs; the tensors lie over our buffers.
            float* query = const_cast<float*>(features.data()) + start * dim;
            const std::array<std::int64_t, 2> queryShape{rows, dim};
            std::array<Ort::Value, 3> inputs{
                Ort::Value::CreateTensor<float>(memory, query, static_cast<std::size_t>(rows * dim), queryShape.data(), 2),
                Ort::Value::CreateTensor<float>(memory, bankData.data(), bankData.size(), bankShape.data(), 2),
                Ort::Value::CreateTensor<float>(memory, bankNorms.data(), bankNorms.size(), normsShape.data(), 1)};
            auto outputs = knn.Run(runOptions, inputNames, inputs.data(), inputs.size(), outputNames, 2);
            const auto info = outputs[1].GetTensorTypeAndShapeInfo();
            // The idx output must be int64 with kNeighbours entries per query row, and each entry
            // must name an existing bank row, before any bank row is read through it.
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 ||
                info.GetElementCount() != static_cast<std::size_t>(rows * kNeighbours))
                throw std::runtime_error("kNN index out of range");
            const std::int64_t* idx = outputs[1].GetTensorMutableData<std::int64_t>();
            for (std::int64_t r = 0; r < rows; ++r) {
                const std::int64_t* neighbours = idx + r * kNeighbours;
                for (int k = 0; k < kNeighbours; ++k)
                    if (neighbours[k] < 0 || neighbours[k] >= bankCount) throw std::runtime_error("kNN index out of range");
                accumulateNeighbours(query + r * dim, bankData.data(), dim, neighbours,
                                     result.data() + (start + r) * dim);
            }
        }
    } catch (...) {
        // An aborted conversion must stop here; anything else is searched again by the plain loop.
        if (abortFlag.load()) throw;
        // The plain loop redoes the whole search and drops rows written by earlier runs. Shape
        // errors are thrown before the try and still reach the caller.
        return searchNeighboursScalar(features, frames, dim);
    }
    return result;
}

std::vector<float> Pipeline::searchNeighboursScalar(const std::vector<float>& features, std::int64_t frames,
                                                    std::int64_t dim) const {
    checkShapes(features, frames, dim, bankDim);
    std::vector<float> result(static_cast<std::size_t>(frames * dim), 0.0f);
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* query = features.data() + t * dim;
        double queryNorm = 0.0;
        for (std::int64_t i = 0; i < dim; ++i) queryNorm += static_cast<double>(query[i]) * query[i];
        // The 8 nearest so far, ascending; of equal distances the earlier row stays ahead.
        std::array<float, kNeighbours> distances;
        std::array<std::int64_t, kNeighbours> rows{};
        // Large start values let the first rows found fill the slots. A NaN distance fails the <
        // test below and is never kept.
        distances.fill(3.4e38f);
        for (std::int64_t j = 0; j < bankCount; ++j) {
            const float* row = bankData.data() + j * dim;
            float dot = 0.0f;
            for (std::int64_t i = 0; i < dim; ++i) dot += query[i] * row[i];
            // Squared Euclidean distance from the precomputed norms: |b|^2 + |q|^2 - 2 q.b.
            const float distance = bankNorms[static_cast<std::size_t>(j)] + static_cast<float>(queryNorm) - 2.0f * dot;
            if (!(distance < distances[kNeighbours - 1])) continue;
            // The scan stops at the first entry farther than this row, which exists because
            // distance is below the last entry; the shift then drops the last entry. Example:
            // distances {1,2,2,5,...} and a new 2 give slot 3, behind both earlier 2s.
            int slot = 0;
            while (distances[static_cast<std::size_t>(slot)] <= distance) ++slot;
            for (int k = kNeighbours - 1; k > slot; --k) {
                distances[static_cast<std::size_t>(k)] = distances[static_cast<std::size_t>(k - 1)];
                rows[static_cast<std::size_t>(k)] = rows[static_cast<std::size_t>(k - 1)];
            }
            distances[static_cast<std::size_t>(slot)] = distance;
            rows[static_cast<std::size_t>(slot)] = j;
        }
        accumulateNeighbours(query, bankData.data(), dim, rows.data(), result.data() + t * dim);
    }
    return result;
}

}  // namespace talmera
