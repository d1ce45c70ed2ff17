/*
 * Checks the static key functions windowKey and analysisModelsId, then a FeatureCache instance
 * whose window and retrieved maps share one byte count against kLimitBytes. A lookup needs the key
 * and also a size (sample count or float count), so an entry of another length reads as a miss.
 * Each held float costs 4 bytes, and a store that would pass the limit empties both maps before
 * the new entry goes in. The last test stores and looks up from four threads and checks that no
 * entry or byte is lost.
 */
#include "pipeline/FeatureCache.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace talmera {
namespace {

// The cache counts 4 * (featureFloats + f0Floats) bytes for this entry, so entryOf(100, 4, 2)
// costs 24.
FeatureCache::WindowFeatures entryOf(std::int64_t samples, std::size_t featureFloats, std::size_t f0Floats) {
    FeatureCache::WindowFeatures e;
    e.samples = samples;
    e.frames = 1;
    e.dim = static_cast<std::int64_t>(featureFloats);
    e.synthFrames = static_cast<std::int64_t>(f0Floats);
    e.features.assign(featureFloats, 0.5f);
    e.f0.assign(f0Floats, 100.0f);
    return e;
}

TEST(FeatureCacheKey, CoversSamplesRateConditionedAndModels) {
    const std::vector<float> a{0.1f, 0.2f, 0.3f};
    // Differs from a only in the last float, so even a change in the fifth decimal must change the
    // key.
    const std::vector<float> b{0.1f, 0.2f, 0.30001f};
    const std::uint64_t base = FeatureCache::windowKey(a, 44100.0, true, 7);
    EXPECT_EQ(base, FeatureCache::windowKey(a, 44100.0, true, 7));
    EXPECT_NE(base, FeatureCache::windowKey(b, 44100.0, true, 7));
    EXPECT_NE(base, FeatureCache::windowKey(a, 48000.0, true, 7));
    EXPECT_NE(base, FeatureCache::windowKey(a, 44100.0, false, 7));
    EXPECT_NE(base, FeatureCache::windowKey(a, 44100.0, true, 8));
}

TEST(FeatureCacheKey, IsFnv1aOverSamplesRateAndFlagWithTheSystemBasis) {
    // Independent byte-by-byte computation of the same hash.
    const std::vector<float> samples{1.0f, -0.25f};
    // The key reads raw bytes in the machine's own order, so the reference copies them the same
    // way: 8 bytes for the two floats, 8 for the double rate, 1 for the flag, then 8 for the
    // models id.
    std::vector<unsigned char> bytes(reinterpret_cast<const unsigned char*>(samples.data()),
                                     reinterpret_cast<const unsigned char*>(samples.data()) + 8);
    const double rate = 16000.0;
    const auto* r = reinterpret_cast<const unsigned char*>(&rate);
    bytes.insert(bytes.end(), r, r + 8);
    bytes.push_back(1);
    const std::uint64_t models = 0x0123456789abcdefULL;
    const auto* m = reinterpret_cast<const unsigned char*>(&models);
    bytes.insert(bytes.end(), m, m + 8);
    std::uint64_t h = 0x14650fb0739d0383ULL;
    // FNV-1a: xor each byte in, then multiply by the 64-bit FNV prime, starting from the basis the
    // key must share.
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
    EXPECT_EQ(h, FeatureCache::windowKey(samples, rate, true, models));
}

TEST(FeatureCacheKey, AnalysisModelsIdFollowsPathSizeAndTime) {
    test::ScratchDir dir;
    const auto content = (dir / "contentvec.onnx").string();
    const auto pitch = (dir / "rmvpe.onnx").string();
    std::ofstream(content) << "abc";
    std::ofstream(pitch) << "def";
    const std::uint64_t first = FeatureCache::analysisModelsId(content, pitch);
    EXPECT_EQ(first, FeatureCache::analysisModelsId(content, pitch));
    // An empty pitch path and swapped paths must each give another id, so the id depends on each
    // path and on their order.
    EXPECT_NE(first, FeatureCache::analysisModelsId(content, ""));
    EXPECT_NE(first, FeatureCache::analysisModelsId(pitch, content));

    std::ofstream(content) << "abcd";  // same path, other contents
    const std::uint64_t resized = FeatureCache::analysisModelsId(content, pitch);
    EXPECT_NE(first, resized);

    // The size is unchanged here, so only the modification time, pushed 3 s forward, can change
    // the id.
    std::filesystem::last_write_time(content, std::filesystem::last_write_time(content) + std::chrono::seconds(3));
    EXPECT_NE(resized, FeatureCache::analysisModelsId(content, pitch));
}

TEST(FeatureCache, WindowLookupNeedsTheSameSampleCount) {
    FeatureCache cache;
    EXPECT_FALSE(cache.findWindow(1, 100));
    cache.storeWindow(1, entryOf(100, 4, 2));
    const auto hit = cache.findWindow(1, 100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->features.size(), 4u);
    EXPECT_EQ(hit->f0.size(), 2u);
    EXPECT_FALSE(cache.findWindow(1, 101));
    EXPECT_EQ(cache.totalBytes(), 24u);

    cache.storeWindow(1, entryOf(101, 4, 2));  // replaces, old bytes stay counted
    EXPECT_TRUE(cache.findWindow(1, 101));
    EXPECT_FALSE(cache.findWindow(1, 100));
    EXPECT_EQ(cache.totalBytes(), 48u);
    EXPECT_EQ(cache.windowCount(), 1u);
}

TEST(FeatureCache, RetrievedLookupNeedsTheExactSize) {
    FeatureCache cache;
    cache.storeRetrieved(9, std::vector<float>(6, 1.0f));
    EXPECT_TRUE(cache.findRetrieved(9, 6));
    EXPECT_FALSE(cache.findRetrieved(9, 5));
    EXPECT_FALSE(cache.findRetrieved(8, 6));
    EXPECT_EQ(cache.totalBytes(), 24u);
}

TEST(FeatureCache, PassingTheLimitEmptiesBothMapsFirst) {
    FeatureCache cache;
    const std::size_t quarter = FeatureCache::kLimitBytes / 4 / 4;  // floats in 64 MiB
    cache.storeWindow(1, entryOf(1, quarter, 0));
    cache.storeRetrieved(2, std::vector<float>(quarter));
    cache.storeWindow(3, entryOf(1, quarter - 1, 0));
    // quarter + quarter + (quarter - 1) floats, that is kLimitBytes - 4 * quarter - 4 bytes, since
    // 4 * quarter bytes is a quarter of the limit.
    EXPECT_EQ(cache.totalBytes(), FeatureCache::kLimitBytes - 4 * quarter - 4);

    cache.storeRetrieved(4, std::vector<float>(quarter + 1));  // lands exactly on the limit: kept
    // (3 * quarter - 1) + (quarter + 1) = 4 * quarter floats, exactly kLimitBytes: reaching the
    // limit keeps everything, only passing it purges.
    EXPECT_EQ(cache.totalBytes(), FeatureCache::kLimitBytes);
    EXPECT_EQ(cache.windowCount(), 2u);
    EXPECT_EQ(cache.retrievedCount(), 2u);

    cache.storeWindow(5, entryOf(1, 0, 1));  // one float more: empties everything first
    EXPECT_EQ(cache.totalBytes(), 4u);
    EXPECT_EQ(cache.windowCount(), 1u);
    EXPECT_EQ(cache.retrievedCount(), 0u);
    EXPECT_TRUE(cache.findWindow(5, 1));
    EXPECT_FALSE(cache.findWindow(1, 1));
}

TEST(FeatureCache, ConcurrentUseKeepsTheAccountingWhole) {
    FeatureCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (std::uint64_t i = 0; i < 500; ++i) {
                // Keys i * 4 + t never collide across threads, so 2000 distinct entries of 16
                // bytes must remain while thread 0's keys are read concurrently.
                cache.storeWindow(i * 4 + static_cast<std::uint64_t>(t), entryOf(10, 3, 1));
                cache.findWindow(i * 4, 10);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(cache.windowCount(), 2000u);
    EXPECT_EQ(cache.totalBytes(), 2000u * 16);
}

}  // namespace
}  // namespace talmera
