#pragma once
// One ready-to-use conversion setup: the content encoder, the pitch model, the
// synthesizer with its fixed-length variants, the optional index bank and the
// owner's feature cache, plus the settings of the current request.
//
// Loaded once, run many times: the constructor loads every model (three at
// once); nothing is loaded later except the variants, on first use. The
// content encoder, the pitch model and the feature cache may be shared with
// other pipelines of the same owner.
//
// Threads: construction, `convert`, `trimMemory` and destruction run on the
// owner's thread, one at a time, and the owner changes `params` only between
// conversions. `abort` may be called from any thread at any time. A conversion
// runs the models from several workers at once; they share `runOptions`, take
// `shortSynthMutex` to load a variant and the feature cache's own lock for
// its maps. The bank members are only read after construction.

#include "pipeline/FeatureCache.h"
#include "ort/OrtModel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talmera {

namespace rmvpe {
class MelFrontend;
}

class Pipeline {
public:
    struct Params {
        int transpose = 0;           // semitones
        int speakerId = 0;           // fed to the synthesizer's "ds" input
        double windowSec = 10.0;     // window length
        double crossfadeSec = 1.0;   // read only by the fixed-window conversion
        double outputRate = 0.0;     // Hz of the result; 0 keeps the input rate
        bool zeroRnd = false;        // keeps the synthesizer's noise input at zero
        int threads = 2;             // intra-op threads of every session; limits the workers too
        float indexRate = 0.0f;      // index blend amount
        float protect = 0.5f;        // consonant protection amount
        bool conditioned = true;     // silence-aware conversion, else fixed windows
        int accel = 0;               // a talmera::Accel value: 1 asks for CoreML, anything else CPU
    };

    struct Callbacks {
        std::function<void(float)> progress;  // fraction of windows done, 1.0 at the end; may be empty
        std::function<bool()> cancelled;      // polled before each window; may be empty
    };

    struct Result {
        std::vector<float> audio;  // mono at sampleRate; empty when cancelled
        double sampleRate = 0.0;
        double modelRate = 0.0;    // the synthesizer's native rate; 0 when no window ran
        int windows = 0;
        bool cancelled = false;
        std::vector<float> pitch;  // Hz, 100 per second, before transposition; empty when cancelled
    };

    // A fixed-length synthesizer variant, loaded on first use.
    struct ShortSynth {
        std::string path;
        int frames = 0;                  // the N of its "_b<N>" name part
        std::unique_ptr<OrtModel> model;
        int modelFrames = 0;             // 0 not loaded yet, -1 unusable, else the frames it takes
    };

    // The variants text read: the dynamic-shape synthesizer ("" for none) and
    // the fixed-length ones, ascending by frames.
    struct Variants {
        std::string dynamicPath;
        std::vector<ShortSynth> shortSynths;
    };
    static Variants readVariants(const std::string& variants);

    // Loads the models and the index bank (when `indexPath` is not empty).
    // Given `content` and `rmvpe` models are used as they are; without a
    // feature cache a new one is made; without `env` the pipeline makes its
    // own. Throws the first load error after every loader thread has ended.
    Pipeline(const std::string& contentPath, const std::string& synthPath, const std::string& rmvpePath,
             const std::string& indexPath, const Params& params, const std::string& variants = "",
             std::shared_ptr<FeatureCache> featureCache = nullptr, std::shared_ptr<OrtModel> content = nullptr,
             std::shared_ptr<OrtModel> rmvpe = nullptr, Ort::Env* env = nullptr);
    ~Pipeline();

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The widest transpose in semitones either way. The pitch trackers report
    // below 2^11 Hz, so 100 octaves up keep the synthesizer's single-precision
    // pitch input (below 2^128) finite, and 100 octaves down keep it above 0.
    static constexpr int kMaxTranspose = 1200;
    // Throws "invalid transpose: <semitones>" beyond kMaxTranspose.
    static void checkTranspose(int semitones);

    // Converts one mono take: silence-aware windows when `params.conditioned`,
    // else fixed windows (convertLegacy). Synchronous; the callbacks are
    // called from the conversion's worker threads, never two at once. Samples
    // that are not finite count as 0. Throws before any work for an invalid
    // transpose, rate or length, and later for model errors; a cancel or an
    // abort gives the cancelled result.
    Result convert(const std::vector<float>& samples, double inRate, const Callbacks& callbacks);
    Result convertLegacy(const std::vector<float>& samples, double inRate, const Callbacks& callbacks);

    // Converts one window of input-rate samples to `outRate`: its first output
    // sample lies at the window's first sample; empty when the window is too
    // short for one frame. Writes the synthesizer's native rate to `modelRate`
    // and appends the window's pitch track (Hz per 10 ms, untransposed) to
    // `pitchOut` when given. Up to three workers call it at once.
    std::vector<float> processWindow(const std::vector<float>& window, double inRate, double outRate,
                                     double& modelRate, std::vector<float>* pitchOut);

    // Gives ONNX Runtime's CPU memory back with one tiny run per session.
    // Only while no conversion runs on this pipeline.
    void trimMemory();

    // Asks a running conversion to stop; any thread, any time.
    void abort();

    // The provider of the main synthesizer: "CoreML" or "CPU".
    std::string provider() const;

    // Index-bank retrieval.
    void loadIndexBank(const std::string& path);
    void blendWithIndex(std::vector<float>& features, std::int64_t frames, std::int64_t dim, std::uint64_t windowKey);
    std::vector<float> searchNeighbours(const std::vector<float>& features, std::int64_t frames, std::int64_t dim);
    std::vector<float> searchNeighboursScalar(const std::vector<float>& features, std::int64_t frames,
                                              std::int64_t dim) const;

    Params params;
    Ort::RunOptions runOptions{nullptr};  // shared by every model run of a conversion
    std::atomic<bool> abortFlag{false};   // set by abort, cleared when a conversion starts
    bool parallelPitch = false;
    std::unique_ptr<Ort::Env> ownEnv;
    Ort::Env* env = nullptr;
    std::shared_ptr<OrtModel> content;
    std::shared_ptr<OrtModel> rmvpe;
    std::unique_ptr<OrtModel> synth;
    std::shared_ptr<OrtModel> rmvpeStatic;  // fixed-size CoreML copy of the pitch model
    int rmvpeStaticFrames = 0;
    std::shared_ptr<const rmvpe::MelFrontend> mel;  // present when the pitch model reads a 128-band mel
    int synthFixedFrames = 0;
    bool dynamicSynth = false;
    std::string cacheDir;
    std::vector<ShortSynth> shortSynths;
    std::mutex shortSynthMutex;
    std::vector<float> bankData;   // bankCount x bankDim, row-major
    std::vector<float> bankNorms;  // squared norm of each row
    std::int64_t bankCount = 0;
    std::int64_t bankDim = 0;
    std::uint64_t bankHash = 0;    // path, shape, size and modification time: the bank's cache identity
    Ort::Session knn{nullptr};  // the embedded nearest-neighbour model, or none
    std::shared_ptr<FeatureCache> featureCache;
    std::uint64_t analysisModelsId = 0;  // identity of the content and pitch model files, for window keys

private:
    void makeMelFrontend();
};

}  // namespace talmera
