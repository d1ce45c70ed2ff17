/*
 * Tests the index bank of Pipeline: loading a bank file into rows, squared norms and an identity
 * hash, finding eight neighbours per feature frame with the knn model or a plain loop, averaging
 * them by distance weight, and mixing that average into the features by the clamped index rate.
 * Averages are cached in the pipeline's FeatureCache under a key built from the window key and the
 * bank hash. Reference files from a fixture script hold the expected bank, queries, neighbours and
 * averages.
 */
#include "pipeline/Pipeline.h"

#include "ArrayFile.h"
#include "BankFiles.h"
#include "FileStamp.h"
#include "Fnv.h"
#include "index/NeighbourAverage.h"
#include "OrtTestSupport.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace talmera {
namespace {
namespace fs = std::filesystem;
using test::readArray;
using test::ScopedEnv;

// Deterministic values in [-1, 1) without a library generator.
std::vector<float> pseudoRandom(std::size_t count, std::uint32_t seed) {
    std::vector<float> values(count);
    for (auto& v : values) {
        // seed >> 8 keeps the top 24 bits, 0 to 16777215; dividing by 8388608 (2^23) gives [0, 2),
        // and subtracting 1 gives [-1, 1).
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return values;
}

class IndexRetrieval : public ::testing::Test {
protected:
    // Each call builds a fresh pipeline, so params and the feature cache never carry from one test
    // to the next.
    std::unique_ptr<Pipeline> withBank(const fs::path& bank, float indexRate = 0.75f) {
        Pipeline::Params params;
        params.threads = 1;
        params.indexRate = indexRate;
        return std::make_unique<Pipeline>(test::modelPath("contentvec_256.onnx"), test::modelPath("echo_dyn.onnx"), "",
                                          bank.string(), params);
    }
    fs::path reference(const std::string& name) { return test::fixtureFile("make_knn_reference.py", name); }

    test::ScratchDir scratch_;
    ScopedEnv xdg_{"XDG_DATA_HOME", scratch_.path().string()};
    // Removing the variable makes searchNeighbours start on the model path; setting it to any
    // value, even an empty one, forces the plain loop.
    ScopedEnv scalar_{"QUENDA_KNN_SCALAR", std::nullopt};
};

void expectNear(const std::vector<float>& got, const std::vector<float>& expected, float tolerance) {
    ASSERT_EQ(got.size(), expected.size());
    // ASSERT stops at the first bad value, so one wrong row does not flood the output.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], tolerance) << "value " << i;
}

TEST_F(IndexRetrieval, LoadKeepsRowsNormsAndIdentity) {
    const fs::path path = reference("bank.tlib");
    const auto pipeline = withBank(path);
    EXPECT_EQ(pipeline->bankCount, 300);
    EXPECT_EQ(pipeline->bankDim, 24);
    ASSERT_EQ(pipeline->bankData.size(), 300u * 24u);
    ASSERT_EQ(pipeline->bankNorms.size(), 300u);
    double norm = 0.0;
    // Norms are squared lengths with no square root: here the sum of squares of row 17, summed in
    // double.
    for (int i = 0; i < 24; ++i) norm += double(pipeline->bankData[17 * 24 + i]) * pipeline->bankData[17 * 24 + i];
    EXPECT_FLOAT_EQ(pipeline->bankNorms[17], static_cast<float>(norm));
    std::uint64_t hash = 0x14650fb0739d0383ULL;
    // The bank hash is FNV-1a over the path's characters, then the row count and the dimension,
    // each folded in whole with one xor-multiply rather than byte by byte.
    for (unsigned char c : path.string()) hash = (hash ^ c) * 0x100000001b3ULL;
    hash = ((hash ^ 300u) * 0x100000001b3ULL ^ 24u) * 0x100000001b3ULL;
    // Then the file's size and modification time, as 8 bytes each.
    const FileStamp stamp = fileStamp(path.string());
    // Size and modification time go in low byte first, so resizing or touching the bank gives a
    // new hash and with it new cache keys.
    for (const std::uint64_t value : {stamp.size, static_cast<std::uint64_t>(stamp.mtimeNs)})
        for (int byte = 0; byte < 8; ++byte) hash = (hash ^ ((value >> (8 * byte)) & 0xFF)) * 0x100000001b3ULL;
    EXPECT_EQ(pipeline->bankHash, hash);
    EXPECT_TRUE(pipeline->knn);
}

TEST_F(IndexRetrieval, KnnModelFindsTheBruteForceNeighbours) {
    const auto pipeline = withBank(reference("bank.tlib"));
    auto queries = readArray<float>(reference("queries.f32"));
    const auto expected = readArray<std::int64_t>(reference("neighbours.i64"));
    const std::int64_t frames = static_cast<std::int64_t>(queries.size() / 24);
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<std::int64_t, 2> queryShape{frames, 24}, bankShape{300, 24};
    const std::array<std::int64_t, 1> normShape{300};
    std::array<Ort::Value, 3> inputs{
        Ort::Value::CreateTensor<float>(memory, queries.data(), queries.size(), queryShape.data(), 2),
        Ort::Value::CreateTensor<float>(memory, pipeline->bankData.data(), pipeline->bankData.size(), bankShape.data(), 2),
        Ort::Value::CreateTensor<float>(memory, pipeline->bankNorms.data(), 300, normShape.data(), 1)};
    const char* inputNames[] = {"q", "bank", "bank_norms"};
    const char* outputNames[] = {"dist", "idx"};
    // The model takes the queries, the bank and its norms and returns distances and indices, eight
    // per query.
    auto outputs = pipeline->knn.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), 3, outputNames, 2);
    ASSERT_EQ(outputs[1].GetTensorTypeAndShapeInfo().GetShape(), (std::vector<std::int64_t>{frames, 8}));
    const std::int64_t* idx = outputs[1].GetTensorMutableData<std::int64_t>();
    for (std::int64_t q = 0; q < frames; ++q) {
        // Compared as sets, so neighbours at equal distance may come in any order; only the
        // nearest must sit in the first place.
        const std::set<std::int64_t> got(idx + q * 8, idx + q * 8 + 8);
        const std::set<std::int64_t> want(expected.begin() + q * 8, expected.begin() + q * 8 + 8);
        EXPECT_EQ(got, want) << "query " << q;
        EXPECT_EQ(idx[q * 8], expected[static_cast<std::size_t>(q * 8)]) << "nearest of query " << q;
    }
}

TEST_F(IndexRetrieval, ModelSearchAndPlainLoopGiveTheReferenceAverages) {
    const auto pipeline = withBank(reference("bank.tlib"));
    const auto queries = readArray<float>(reference("queries.f32"));
    const auto averages = readArray<float>(reference("averages.f32"));
    const std::int64_t frames = static_cast<std::int64_t>(queries.size() / 24);
    const auto model = pipeline->searchNeighbours(queries, frames, 24);
    const auto scalar = pipeline->searchNeighboursScalar(queries, frames, 24);
    expectNear(model, averages, 1e-5f);
    expectNear(scalar, averages, 1e-5f);
    // Query 3 is bank row 17: its distance counts as 1e-9 and that row dominates.
    for (int i = 0; i < 24; ++i) EXPECT_FLOAT_EQ(model[3 * 24 + i], pipeline->bankData[17 * 24 + i]);

    // The forced loop must then give exactly the scalar result, not just one within tolerance.
    ScopedEnv forced("QUENDA_KNN_SCALAR", "");
    EXPECT_EQ(pipeline->searchNeighbours(queries, frames, 24), scalar);
}

TEST_F(IndexRetrieval, LargeBankIsSearchedInBlocksOfRows) {
    // 300000 rows give 27 query rows per run: 60 frames take three runs. Each
    // frame is a bank row, so its average is that row whatever the other
    // neighbours are, and a frame placed in the wrong result row shows.
    const std::vector<float> rows = pseudoRandom(300000 * 4, 11);
    const auto pipeline = withBank(test::writeBank(scratch_ / "large.bank", 4, rows));
    std::vector<float> queries;
    for (int f = 0; f < 60; ++f) {
        // Rows 7, 5006, ... up to 59 * 4999 + 7 = 294948, spread across almost the whole bank.
        const std::size_t row = static_cast<std::size_t>(f) * 4999 + 7;
        queries.insert(queries.end(), rows.begin() + row * 4, rows.begin() + row * 4 + 4);
    }
    // Each query equals a bank row, so its average must be that row within 1e-6.
    expectNear(pipeline->searchNeighbours(queries, 60, 4), queries, 1e-6f);
}

TEST_F(IndexRetrieval, SmallBankFillsFreeNeighbourSlotsWithRowZero) {
    const std::vector<float> rows{0, 0, 1, 0, 0, 1, 2, 2, -1, 3};  // five rows of dimension 2
    const auto pipeline = withBank(test::writeBank(scratch_ / "small.bank", 2, rows));
    const std::vector<float> query{0.4f, 0.3f};
    const auto got = pipeline->searchNeighbours(query, 1, 2);
    // Rows 0 ... 4 once each and row 0 three more times, by inverse squared distance.
    double weightSum = 0.0, x = 0.0, y = 0.0;
    for (int k = 0; k < 8; ++k) {
        // With five rows and eight slots, k = 5, 6 and 7 reuse row 0, as the search does.
        const int row = k < 5 ? k : 0;
        const double dx = query[0] - rows[row * 2], dy = query[1] - rows[row * 2 + 1];
        const double d = dx * dx + dy * dy;
        // d is already a squared distance. For row 0, d = 0.16 + 0.09 = 0.25 and w = 1 / 0.0625 =
        // 16; row 1 at (1, 0) gives d = 0.45 and w of about 4.94, so row 0, counted four times,
        // dominates.
        const double w = 1.0 / (d * d);
        weightSum += w;
        x += w * rows[row * 2];
        y += w * rows[row * 2 + 1];
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0], x / weightSum, 1e-6);
    EXPECT_NEAR(got[1], y / weightSum, 1e-6);
}

TEST_F(IndexRetrieval, BlendMixesByTheClampedIndexRate) {
    const auto pipeline = withBank(reference("bank.tlib"));
    const auto queries = readArray<float>(reference("queries.f32"));
    const std::int64_t frames = static_cast<std::int64_t>(queries.size() / 24);
    const auto averages = pipeline->searchNeighbours(queries, frames, 24);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float rate : {1.0f, 0.5f, 2.0f, 0.0f, -1.0f, nan}) {
        SCOPED_TRACE(rate);
        pipeline->params.indexRate = rate;
        // std::clamp returns NaN unchanged, so the expected gain maps NaN to 0; 2 and -1 clamp to
        // 1 and 0, giving pure averages and pure features.
        const float g = std::isnan(rate) ? 0.0f : std::clamp(rate, 0.0f, 1.0f);
        std::vector<float> features = queries;
        // The window key is the same for each rate, so from the second rate on the averages come
        // from the cache, and the mix must still follow the current rate.
        pipeline->blendWithIndex(features, frames, 24, 42);
        for (std::size_t i = 0; i < features.size(); ++i)
            ASSERT_FLOAT_EQ(features[i], averages[i] * g + queries[i] * (1.0f - g)) << i;
    }
}

TEST_F(IndexRetrieval, NeighbourAveragesAreCachedPerWindowAndBank) {
    const auto pipeline = withBank(reference("bank.tlib"));
    pipeline->params.indexRate = 1.0f;
    const auto queries = readArray<float>(reference("queries.f32"));
    const std::uint64_t windowKey = 1234;
    // The window key xored with the bank hash times a fixed constant, so one window keeps separate
    // entries for each bank.
    const std::uint64_t key = windowKey ^ (pipeline->bankHash * 0x9E3779B97F4A7C15ULL);

    std::vector<float> features = queries;
    pipeline->blendWithIndex(features, 40, 24, windowKey);
    const auto stored = pipeline->featureCache->findRetrieved(key, queries.size());
    ASSERT_TRUE(stored);
    // At rate 1 the blended features are the averages themselves, so the stored matrix must equal
    // them.
    EXPECT_EQ(*stored, features);

    // A stored matrix of the right size is used without searching.
    pipeline->featureCache->storeRetrieved(key, std::vector<float>(queries.size(), 7.0f));
    features = queries;
    pipeline->blendWithIndex(features, 40, 24, windowKey);
    EXPECT_EQ(features, std::vector<float>(queries.size(), 7.0f));

    // One of another size (another window length) is searched again and replaced.
    pipeline->featureCache->storeRetrieved(key, std::vector<float>(24, 7.0f));
    features = queries;
    pipeline->blendWithIndex(features, 40, 24, windowKey);
    // The entry of the wrong size is ignored, the search gives the first averages again, and the
    // entry is overwritten rather than added beside it.
    EXPECT_EQ(features, *stored);
    EXPECT_EQ(pipeline->featureCache->findRetrieved(key, queries.size()), stored);
    EXPECT_EQ(pipeline->featureCache->retrievedCount(), 1u);
}

TEST_F(IndexRetrieval, FailedModelSearchFallsBackToThePlainLoopUnlessAborted) {
    const auto pipeline = withBank(reference("bank.tlib"));
    const auto queries = readArray<float>(reference("queries.f32"));
    const auto scalar = pipeline->searchNeighboursScalar(queries, 40, 24);

    pipeline->runOptions.SetTerminate();  // every model run now fails
    // With the session terminated every model run throws, and the search falls back to the loop,
    // giving the scalar result.
    EXPECT_EQ(pipeline->searchNeighbours(queries, 40, 24), scalar);

    pipeline->abort();
    // After abort() the same failure is rethrown as Ort::Exception instead of being covered by the
    // fallback.
    EXPECT_THROW(pipeline->searchNeighbours(queries, 40, 24), Ort::Exception);
}

TEST_F(IndexRetrieval, BadBankFailsTheConstruction) {
    const fs::path path = scratch_ / "bad.bank";
    test::writeBytes(path, test::bankBytes(24, 300, std::vector<float>(24, 0.0f)));
    // Bytes built from 24, 300 and only 24 floats of data are refused with the invalid-file
    // message, a missing path with the open message, and both messages name the path.
    EXPECT_EQ(test::thrownText([&] { withBank(path); }), "invalid index bank file: " + path.string());
    const fs::path absent = scratch_ / "absent.bank";
    EXPECT_EQ(test::thrownText([&] { withBank(absent); }), "could not open index bank: " + absent.string());
}

TEST_F(IndexRetrieval, LoadedBankSilencesTheNote) {
    testing::internal::CaptureStderr();
    const auto pipeline = withBank(reference("bank.tlib"), 0.75f);
    // With a bank loaded, nothing starting with "talmera: note" reaches stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("talmera: note"), std::string::npos);
}

}  // namespace
}  // namespace talmera
