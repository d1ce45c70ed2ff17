/*
 * Exercises OrtModel, which wraps an ONNX Runtime session for one model file. Construction reads
 * input and output names, shapes and symbolic dimensions, and can fix named free dimensions. run
 * feeds a map of named tensors and returns the first output as floats. With a cache folder and the
 * CPU provider, the optimized model is stored under the name cacheKey gives and reused later.
 * Damaged entries are rebuilt, failed writes leave nothing behind, and CoreML sessions are not
 * cached. The last test starts a loader executable twice at once against one cache folder.
 */
#include "ort/OrtModel.h"

#include "ort/CoreMl.h"
#include "ExpectedFiles.h"
#include "FileStamp.h"
#include "LittleEndianBytes.h"
#include "OrtTestSupport.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <thread>

namespace talmera {
namespace {
namespace fs = std::filesystem;
using test::folderEntries;
using test::modelPath;
using test::ownedTensor;
using test::testEnv;

// Turns the CoreML stand-in on for one test and off again whatever happens.
struct CoreMlSucceeds {
    // The destructor clears the flag even when an assertion ends the test early, so the other
    // tests still see the CoreML request fall back to CPU.
    CoreMlSucceeds() { detail::setCoreMlStandInSucceeds(true); }
    ~CoreMlSucceeds() { detail::setCoreMlStandInSucceeds(false); }
};

// Dynamic axes read -1 in inputShapes and carry their symbolic name in inputSymbolicDims, with an
// empty string for fixed axes. A model with fixed sizes has only empty names.
TEST(OrtModel, ReadsNamesShapesAndSymbolicDimensions) {
    OrtModel dyn(testEnv(), modelPath("echo_dyn.onnx"), 1, Accel::CPU, "");
    EXPECT_EQ(dyn.provider, "CPU");
    EXPECT_EQ(dyn.describeInputs(), "phone, phone_lengths, pitch, pitchf, ds, rnd");
    EXPECT_EQ(dyn.outputNames, std::vector<std::string>{"audio"});
    ASSERT_EQ(dyn.inputShapes.size(), 6u);
    EXPECT_EQ(dyn.inputShapes[0], (std::vector<std::int64_t>{1, -1, 768}));
    EXPECT_EQ(dyn.inputSymbolicDims[0], (std::vector<std::string>{"", "frames", ""}));
    EXPECT_EQ(dyn.inputShapes[1], (std::vector<std::int64_t>{1}));
    EXPECT_EQ(dyn.inputShapes[5], (std::vector<std::int64_t>{1, 192, -1}));

    OrtModel fixed(testEnv(), modelPath("echo_b300.onnx"), 1, Accel::CPU, "");
    EXPECT_EQ(fixed.inputShapes[0], (std::vector<std::int64_t>{1, 300, 768}));
    EXPECT_EQ(fixed.inputSymbolicDims[0], (std::vector<std::string>{"", "", ""}));
}

TEST(OrtModel, FreeDimensionOverrideFixesTheNamedDimension) {
    // Fixing n_frames to 1120 makes the mel input's third axis report 1120 instead of -1.
    OrtModel pitch(testEnv(), modelPath("rmvpe.onnx"), 1, Accel::CPU, "", {{"n_frames", 1120}});
    EXPECT_EQ(pitch.inputShapes[0], (std::vector<std::int64_t>{1, 128, 1120}));
}

TEST(OrtModel, RunFeedsInputsByNameAndReturnsTheFirstOutput) {
    OrtModel echo(testEnv(), modelPath("echo_dyn.onnx"), 1, Accel::CPU, "");
    const std::int64_t frames = 3;
    std::vector<float> phone(frames * 768);
    // The value at frame f, channel c is f + c * 0.001. The echo model places channel c at slot 7
    // + c of each frame's 400 samples, so slot 7 reads f and slot 107 reads f + 0.1.
    for (std::size_t i = 0; i < phone.size(); ++i) phone[i] = static_cast<float>(i % 768) * 0.001f + static_cast<float>(i / 768);
    std::map<std::string, Ort::Value> inputs;
    // The inputs are inserted out of model order, plus a surplus unused entry, to show that run
    // matches tensors by name and passes over extra ones.
    inputs.emplace("rnd", ownedTensor<float>({1, 192, frames}, std::vector<float>(192 * frames, 0.5f)));
    inputs.emplace("phone", ownedTensor<float>({1, frames, 768}, phone));
    inputs.emplace("phone_lengths", ownedTensor<std::int64_t>({1}, {3}));
    inputs.emplace("pitch", ownedTensor<std::int64_t>({1, frames}, {1, 50, 255}));
    inputs.emplace("pitchf", ownedTensor<float>({1, frames}, {0.0f, 110.0f, 440.0f}));
    inputs.emplace("ds", ownedTensor<std::int64_t>({1}, {0}));
    inputs.emplace("unused", ownedTensor<float>({1}, {1.0f}));
    std::vector<std::int64_t> shape;
    const std::vector<float> out = echo.run(inputs, shape, nullptr);
    // The echo gives 400 output samples per frame, so 3 frames give 1200.
    ASSERT_EQ(shape, (std::vector<std::int64_t>{1, 1, frames * 400}));
    ASSERT_EQ(out.size(), static_cast<std::size_t>(frames * 400));
    const float pitchf[] = {0.0f, 110.0f, 440.0f};
    const float pitch[] = {1.0f, 50.0f, 255.0f};
    for (int f = 0; f < frames; ++f) {
        const float* slot = &out[static_cast<std::size_t>(f) * 400];
        EXPECT_FLOAT_EQ(slot[0], pitchf[f]);
        EXPECT_FLOAT_EQ(slot[1], pitch[f]);
        EXPECT_FLOAT_EQ(slot[2], 3.0f);
        EXPECT_FLOAT_EQ(slot[4], 0.5f);
        EXPECT_FLOAT_EQ(slot[7], static_cast<float>(f));
        EXPECT_NEAR(slot[7 + 100], static_cast<float>(f) + 0.1f, 1e-5);
    }
    // The used values were taken out of the map; their keys stay, other entries are left alone.
    EXPECT_FALSE(inputs.at("phone"));
    EXPECT_TRUE(inputs.at("unused"));
}

TEST(OrtModel, MissingInputNamesItAndTheModelInputs) {
    OrtModel model(testEnv(), modelPath("phone_rnd.onnx"), 1, Accel::CPU, "");
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace("phone", ownedTensor<float>({1, 1, 768}, std::vector<float>(768, 0.0f)));
    std::vector<std::int64_t> shape;
    // The message names the absent input, then lists every model input in model order.
    EXPECT_EQ(test::thrownText([&] { model.run(inputs, shape, nullptr); }),
              "missing input tensor: rnd (model inputs: phone, rnd)");
}

TEST(OrtModel, RunStoppedThroughRunOptionsThrows) {
    OrtModel model(testEnv(), modelPath("phone_rnd.onnx"), 1, Accel::CPU, "");
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace("phone", ownedTensor<float>({1, 1, 768}, std::vector<float>(768, 0.0f)));
    inputs.emplace("rnd", ownedTensor<float>({1, 192, 1}, std::vector<float>(192, 0.0f)));
    Ort::RunOptions options;
    // Terminating the options before the call makes the runtime abandon the run, which must
    // surface as Ort::Exception.
    options.SetTerminate();
    std::vector<std::int64_t> shape;
    EXPECT_THROW(model.run(inputs, shape, &options), Ort::Exception);
}

TEST(OrtModel, UnreadableModelsThrowAndLeaveNothingInTheCache) {
    test::ScratchDir cache;
    // Damaged, truncated and empty files must throw from the constructor without leaving a cache
    // entry. A nonexistent path throws as well, even with no cache folder.
    for (const char* name : {"damaged.onnx", "truncated.onnx", "empty.onnx"}) {
        EXPECT_THROW(OrtModel(testEnv(), modelPath(name), 1, Accel::CPU, cache.path().string()), Ort::Exception)
            << name;
    }
    EXPECT_THROW(OrtModel(testEnv(), (cache / "absent.onnx").string(), 1, Accel::CPU, ""), Ort::Exception);
    EXPECT_TRUE(folderEntries(cache.path()).empty());
}

// The cache name hashes these bytes, in order: the path text, the size (8
// bytes) and the modification time in ns since 1970 (16 bytes), all least
// significant first, then the API version 19 as 4 bytes.
std::string expectedCacheName(const std::string& path, const std::string& stem) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    std::vector<unsigned char> bytes(path.begin(), path.end());
    const auto append = [&](std::uint64_t value, int count) { test::appendLittle(bytes, value, count); };
    append(static_cast<std::uint64_t>(st.st_size), 8);
    // With tv_sec 1700000000 and tv_nsec 123456789, ns is 1700000000123456789, which fits in 63
    // bits. That is why the upper 8 bytes can be zero.
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    EXPECT_GT(ns, 0);
    append(static_cast<std::uint64_t>(ns), 8);
    append(0, 8);  // the upper half of a positive 128-bit count
    append(19, 4);
    std::uint64_t h = 0x14650fb0739d0383ULL;
    // Each byte is XORed into the 64-bit state, which is then multiplied by 0x100000001b3 with
    // unsigned wraparound. The starting value is fixed.
    for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    char hex[17];
    // %016llx pads to exactly 16 lowercase hex digits, matching the regex in the test below. hex
    // holds those 16 plus the terminator.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return stem + "-" + hex + ".onnx";
}

TEST(OrtModel, CacheKeyHashesPathSizeAndNanosecondTime) {
    test::ScratchDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const std::string first = (dir / "a" / "voice.v2.onnx").string();
    const std::string second = (dir / "b" / "voice.v2.onnx").string();
    test::writeBytes(first, {1, 2, 3});
    test::writeBytes(second, {1, 2, 3});
    // Both files have identical bytes and timestamps, so their keys can differ only through the
    // path text.
    ASSERT_TRUE(test::setModificationTime(first, 1700000000, 123456789));
    ASSERT_TRUE(test::setModificationTime(second, 1700000000, 123456789));

    const std::string key = OrtModel::cacheKey(first);
    // The stem drops only the final .onnx and keeps the inner dot of voice.v2.
    EXPECT_TRUE(std::regex_match(key, std::regex("voice\\.v2-[0-9a-f]{16}\\.onnx"))) << key;
    EXPECT_EQ(key, expectedCacheName(first, "voice.v2"));
    EXPECT_NE(key, OrtModel::cacheKey(second));  // same name, other folder

    ASSERT_TRUE(test::setModificationTime(first, 1700000000, 123456790));  // one nanosecond later
    EXPECT_NE(OrtModel::cacheKey(first), key);
    EXPECT_EQ(OrtModel::cacheKey(first), expectedCacheName(first, "voice.v2"));

    ASSERT_TRUE(test::setModificationTime(first, 1700000000, 123456789));
    // Rewriting with four bytes changes both size and mtime. Restoring the mtime leaves the size
    // as the only difference.
    test::writeBytes(first, {1, 2, 3, 4});
    ASSERT_TRUE(test::setModificationTime(first, 1700000000, 123456789));
    EXPECT_NE(OrtModel::cacheKey(first), key);

    // A path with no file behind it gets an empty key.
    EXPECT_EQ(OrtModel::cacheKey((dir / "absent.onnx").string()), "");
}

TEST(OrtModel, CpuSessionIsWrittenToTheCacheAndReloadedFromIt) {
    test::ScratchDir cache;
    const std::string model = modelPath("sine_dyn.onnx");
    // The cache name can be computed before construction because cacheKey depends only on the
    // model file's path, size and mtime.
    const fs::path cached = cache / OrtModel::cacheKey(model);
    {
        OrtModel first(testEnv(), model, 1, Accel::CPU, cache.path().string());
        EXPECT_EQ(first.provider, "CPU");
    }
    ASSERT_EQ(folderEntries(cache.path()), std::vector<std::string>{cached.filename().string()});
    const FileStamp written = fileStamp(cached.string());
    struct stat before {};
    ASSERT_EQ(::stat(cached.c_str(), &before), 0);

    OrtModel second(testEnv(), model, 1, Accel::CPU, cache.path().string());
    EXPECT_EQ(second.provider, "CPU");
    EXPECT_EQ(second.describeInputs(), "phone, phone_lengths, pitch, pitchf, ds, rnd");
    struct stat after {};
    ASSERT_EQ(::stat(cached.c_str(), &after), 0);
    // An unchanged inode and stamp show that the second construction read the cached file and did
    // not replace it.
    EXPECT_EQ(after.st_ino, before.st_ino);  // loaded, not written again
    EXPECT_EQ(fileStamp(cached.string()), written);
    EXPECT_EQ(folderEntries(cache.path()).size(), 1u);
}

TEST(OrtModel, DamagedCachedFileIsReplacedInTheSameConstruction) {
    test::ScratchDir cache;
    const std::string model = modelPath("echo_dyn.onnx");
    const fs::path cached = cache / OrtModel::cacheKey(model);
    // Both an empty file and 100 bytes of junk under the cache name must be detected during load.
    // The entry is then rebuilt from the source model in the same construction, leaving one file
    // larger than the junk.
    for (const std::vector<unsigned char>& junk : {std::vector<unsigned char>{}, std::vector<unsigned char>(100, 0x5a)}) {
        test::writeBytes(cached, junk);
        OrtModel loaded(testEnv(), model, 1, Accel::CPU, cache.path().string());
        EXPECT_EQ(loaded.inputNames.size(), 6u);
        EXPECT_EQ(folderEntries(cache.path()), std::vector<std::string>{cached.filename().string()});
        EXPECT_GT(fs::file_size(cached), 100u);
        // The rebuilt entry must itself load as a model with the same six inputs.
        OrtModel reloaded(testEnv(), cached.string(), 1, Accel::CPU, "");
        EXPECT_EQ(reloaded.inputNames.size(), 6u);
    }
}

TEST(OrtModel, FailedCacheWriteLeavesNoTemporaryFile) {
    test::ScratchDir cache;
    const std::string model = modelPath("echo_dyn.onnx");
    const fs::path cached = cache / OrtModel::cacheKey(model);
    // Something already standing under this process's temporary name makes
    // the optimized-model write fail; the model still loads, and whatever the
    // failed write left under that name is gone afterwards.
    const fs::path temporary = cached.string() + ".tmp" + std::to_string(::getpid());
    fs::create_directories(temporary);
    OrtModel loaded(testEnv(), model, 1, Accel::CPU, cache.path().string());
    EXPECT_EQ(loaded.provider, "CPU");
    EXPECT_EQ(loaded.inputNames.size(), 6u);
    // An empty folder means no cache entry was made, and nothing remains under the temporary name
    // either.
    EXPECT_TRUE(folderEntries(cache.path()).empty());
}

TEST(OrtModel, CoreMlOnThisPlatformFallsBackToCpuWithoutCaching) {
    test::ScratchDir cache;
    // Here a CoreML request ends in a CPU session, and that session is not written to the cache
    // despite the folder.
    OrtModel model(testEnv(), modelPath("echo_dyn.onnx"), 1, Accel::CoreML, cache.path().string());
    EXPECT_EQ(model.provider, "CPU");
    EXPECT_TRUE(folderEntries(cache.path()).empty());
}

TEST(OrtModel, SuccessfulCoreMlSessionIsNeverCached) {
    // The guard makes the CoreML request succeed for this test only.
    CoreMlSucceeds coreMl;
    test::ScratchDir cache;
    // The CoreML provider is chosen and the n_frames override still applies, yet nothing is
    // cached.
    OrtModel model(testEnv(), modelPath("rmvpe.onnx"), 1, Accel::CoreML, cache.path().string(), {{"n_frames", 1120}});
    EXPECT_EQ(model.provider, "CoreML");
    EXPECT_EQ(model.inputShapes[0], (std::vector<std::int64_t>{1, 128, 1120}));
    EXPECT_TRUE(folderEntries(cache.path()).empty());
}

TEST(OrtModel, UnknownAccelerationIsAPlainCpuSession) {
    test::ScratchDir cache;
    // The value 2 cast into Accel gives a CPU session that, unlike Accel::CPU with a cache folder,
    // writes no cache file.
    OrtModel model(testEnv(), modelPath("echo_dyn.onnx"), 1, static_cast<Accel>(2), cache.path().string());
    EXPECT_EQ(model.provider, "CPU");
    EXPECT_TRUE(folderEntries(cache.path()).empty());
}

TEST(OrtModel, TwoProcessesFillingOneCacheEntryBothSucceed) {
    test::ScratchDir dir;
    const fs::path cache = dir / "cache";
    fs::create_directories(cache);
    const std::string model = modelPath("contentvec_768.onnx");
    // Each loader is given the start file's path. The file is written only after both threads have
    // had 200 ms to launch their loaders.
    const fs::path start = dir / "start";
    test::CommandResult results[2];
    std::thread loaders[2];
    for (int i = 0; i < 2; ++i)
        loaders[i] = std::thread([&, i] {
            // Each loader prints its provider. Both must exit with status 0 and print CPU, so the
            // shared cache entry must not make either process fail.
            results[i] = test::runCommand({QUENDA_ORT_MODEL_LOADER, model, cache.string(), start.string()});
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    test::writeBytes(start, {});
    for (auto& loader : loaders) loader.join();
    for (const auto& result : results) {
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, "CPU\n");
    }
    const fs::path cached = cache / OrtModel::cacheKey(model);
    // The concurrent loads end with a single cache entry, which loads as the content encoder whose
    // only input is source.
    EXPECT_EQ(folderEntries(cache), std::vector<std::string>{cached.filename().string()});
    OrtModel reloaded(testEnv(), cached.string(), 1, Accel::CPU, "");
    EXPECT_EQ(reloaded.describeInputs(), "source");
}

}  // namespace
}  // namespace talmera
