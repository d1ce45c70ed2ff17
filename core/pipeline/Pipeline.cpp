#include "pipeline/Pipeline.h"

#include "FreedHeap.h"
#include "ort/OrtCache.h"
#include "pipeline/SynthVariants.h"
#include "pitch/PitchTask.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace talmera {
namespace {

constexpr std::uint64_t kCacheMaxFiles = 8;
constexpr std::uint64_t kCacheMaxBytes = 3221225472ULL;  // 3 GiB

// Collects the first failure of the concurrent model loads.
class FirstFailure {
public:
    void record(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
    }
    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
};

}  // namespace

Pipeline::Variants Pipeline::readVariants(const std::string& variants) {
    Variants result;
    std::size_t start = 0;
    while (start <= variants.size()) {
        const std::size_t end = std::min(variants.find(';', start), variants.size());
        const std::string piece = variants.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (isDynamicVariant(piece)) {
            result.dynamicPath = piece;
            continue;
        }
        const int frames = fixedVariantFrames(piece);
        if (frames > 0) result.shortSynths.push_back(ShortSynth{piece, frames, nullptr, 0});
    }
    std::stable_sort(result.shortSynths.begin(), result.shortSynths.end(),
                     [](const ShortSynth& a, const ShortSynth& b) { return a.frames < b.frames; });
    return result;
}

void Pipeline::checkTranspose(int semitones) {
    if (semitones < -kMaxTranspose || semitones > kMaxTranspose)
        throw std::runtime_error("invalid transpose: " + std::to_string(semitones));
}

Pipeline::Pipeline(const std::string& contentPath, const std::string& synthPath, const std::string& rmvpePath,
                   const std::string& indexPath, const Params& requested, const std::string& variants,
                   std::shared_ptr<FeatureCache> sharedCache, std::shared_ptr<OrtModel> sharedContent,
                   std::shared_ptr<OrtModel> sharedRmvpe, Ort::Env* givenEnv)
    : params(requested),
      featureCache(sharedCache ? std::move(sharedCache) : std::make_shared<FeatureCache>()),
      analysisModelsId(FeatureCache::analysisModelsId(contentPath, rmvpePath)) {
    Variants read = readVariants(variants);
    shortSynths = std::move(read.shortSynths);
    const std::string& dynamicPath = read.dynamicPath;

    ensureOrtApi();
    if (givenEnv == nullptr) {
        ownEnv = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "talmera");
        givenEnv = ownEnv.get();
    }
    env = givenEnv;
    runOptions = Ort::RunOptions();
    // Each run hands its arena's free blocks back when it ends. Windows differ
    // in length, so without this every session's arena keeps the largest
    // layout it has seen for each worker, for the engine's whole life; the
    // blocks are allocated again at the next run at no measurable cost.
    runOptions.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");

    cacheDir = ortCacheDir();
    if (!cacheDir.empty()) pruneOrtCache(cacheDir, kCacheMaxFiles, kCacheMaxBytes);

    // Three loads at once: the content encoder and the pitch model on threads
    // of their own, the synthesizer here. Each load runs to its end and its
    // failure is recorded; the threads are always joined before anything is
    // thrown (a jthread also joins if starting the second thread throws).
    const int threads = params.threads;
    const Accel synthAccel = params.accel == static_cast<int>(Accel::CoreML) ? Accel::CoreML : Accel::CPU;
    FirstFailure failure;
    auto loadShared = [&](std::shared_ptr<OrtModel>& slot, std::shared_ptr<OrtModel> given, const std::string& path) {
        try {
            if (given) slot = std::move(given);
            else if (!path.empty()) slot = std::make_shared<OrtModel>(*env, path, threads, Accel::CPU, cacheDir);
        } catch (...) {
            failure.record(std::current_exception());
        }
    };
    std::jthread contentLoader(loadShared, std::ref(content), std::move(sharedContent), std::cref(contentPath));
    std::jthread pitchLoader(loadShared, std::ref(rmvpe), std::move(sharedRmvpe), std::cref(rmvpePath));

    if (!dynamicPath.empty() && synthAccel != Accel::CoreML) {
        try {
            synth = std::make_unique<OrtModel>(*env, dynamicPath, threads, Accel::CPU, cacheDir);
            dynamicSynth = true;
        } catch (const std::exception&) {
            synth.reset();  // the main synthesizer takes its place
        }
    }
    if (!synth) {
        try {
            synth = std::make_unique<OrtModel>(*env, synthPath, threads, synthAccel, cacheDir);
        } catch (...) {
            failure.record(std::current_exception());
        }
    }
    contentLoader.join();
    pitchLoader.join();
    failure.rethrow();

    // A synthesizer that ended up on the CPU (mostly: CoreML was asked for and
    // fell back) is better served by the dynamic-shape model, when it loads.
    if (!dynamicSynth && !dynamicPath.empty() && synth->provider == "CPU") {
        try {
            synth = std::make_unique<OrtModel>(*env, dynamicPath, threads, Accel::CPU, cacheDir);
            dynamicSynth = true;
        } catch (const std::exception&) {
        }
    }
    if (dynamicSynth) shortSynths.clear();

    if (!indexPath.empty()) loadIndexBank(indexPath);

    const auto phone = std::find(synth->inputNames.begin(), synth->inputNames.end(), "phone");
    if (phone != synth->inputNames.end()) {
        const auto& shape = synth->inputShapes[static_cast<std::size_t>(phone - synth->inputNames.begin())];
        if (shape.size() == 3 && shape[1] > 0) synthFixedFrames = static_cast<int>(shape[1]);
    }

    if (params.indexRate > 0.0f && bankCount == 0)
        std::fputs("talmera: note \u2014 index rate set but no index bank loaded; blend inactive.\n", stderr);

    if (rmvpe && rmvpe::takesMel(*rmvpe)) makeMelFrontend();

    // The fixed-size CoreML copy of the pitch model: its time axis fixed so
    // that CoreML, which takes only static shapes, can run it.
    if (mel) {
        rmvpeStatic = rmvpe::loadFixedSizeCopy(*env, rmvpePath, *rmvpe, threads, synthAccel);
        if (rmvpeStatic) rmvpeStaticFrames = rmvpe::kStaticFrames;
    }
    // Reading and optimizing the models left freed memory on the loaders'
    // heaps: give it back before the conversions need theirs.
    releaseFreedHeap();
}

Pipeline::~Pipeline() = default;

void Pipeline::abort() {
    abortFlag.store(true);
    if (runOptions) runOptions.SetTerminate();
}

std::string Pipeline::provider() const { return synth ? synth->provider : "CPU"; }

}  // namespace talmera
