// Conversion of one window: the analysis (16 kHz copy, content features,
// pitch track; cached per window), the index blend, and the synthesizer run
// that gives the converted window at the output rate.

#include "dsp/AnalysisHighPass.h"
#include "pipeline/ConversionSteps.h"
#include "pitch/PitchTask.h"
#include "pitch/PitchTracker.h"
#include "pipeline/Pipeline.h"
#include "dsp/Resampler.h"
#include "StageProf.h"
#include "ort/TensorView.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <random>
#include <stdexcept>

namespace talmera {
namespace {

// At 16 kHz a 2.5 s window of 40000 samples gives n = 40000 / 160 = 250 pitch frames.
constexpr std::int64_t kPitchHop = 160;         // 16 kHz samples per 10 ms frame
// When a dynamic synthesizer gets fewer frames than this, its input is zero-padded up to this
// count, while phone_lengths still reports the real count.
constexpr std::int64_t kMinDynamicFrames = 16;  // shortest input a dynamic synthesizer takes
// The noise tensor is shaped [1, 192, frameCount], so 50 frames take 9600 floats.
constexpr std::int64_t kNoiseChannels = 192;

// Renders {1, 256, 0} as "[1, 256, 0]" for the error message.
std::string describeShape(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Features are always stored frame-major, whatever layout the encoder returns, so frame t starts
// at t * dim everywhere downstream.
struct ContentFeatures {
    std::int64_t frames = 0;  // T
    std::int64_t dim = 0;     // D
    std::vector<float> values;  // T x D, row-major
};

// The input's rank follows the encoder's first declared input: rank 2 gets [1, K], rank 3 gets [1,
// 1, K], and any other rank gets a flat [K]. An all-ones attention mask of length K is added only
// when the model declares one.
ContentFeatures runContentEncoder(OrtModel& encoder, std::vector<float>& x16, Ort::RunOptions& runOptions,
                                  const Ort::MemoryInfo& memory) {
    const auto K = static_cast<std::int64_t>(x16.size());
    const std::size_t rank = encoder.inputShapes.at(0).size();
    const std::vector<std::int64_t> shape =
        rank == 2 ? std::vector<std::int64_t>{1, K} : rank == 3 ? std::vector<std::int64_t>{1, 1, K}
                                                                : std::vector<std::int64_t>{K};
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace(encoder.inputNames.at(0), detail::tensorOver(memory, x16, shape));
    std::vector<std::int64_t> mask;
    if (encoder.declaresInput("attention_mask")) {
        mask.assign(x16.size(), 1);
        inputs.emplace("attention_mask", detail::tensorOver(memory, mask, {1, K}));
    }
    std::vector<std::int64_t> outShape;
    std::vector<float> out = encoder.run(inputs, outShape, &runOptions);
    // A rank that is neither 2 nor 3 has no known frame/feature layout to read.
    if (outShape.size() != 2 && outShape.size() != 3) throw std::runtime_error("unexpected content-encoder output rank");
    // Only [T, D], [1, T, D] and [1, D, T] with every dimension filled: any
    // other shape would be read past its values or as features of no width.
    const bool filled = std::all_of(outShape.begin(), outShape.end(), [](std::int64_t d) { return d > 0; });
    if (!filled || (outShape.size() == 3 && outShape[0] != 1))
        throw std::runtime_error("unexpected content-encoder output shape " + describeShape(outShape));

    ContentFeatures f;
    if (outShape.size() == 2) {
        f.frames = outShape[0];
        f.dim = outShape[1];
        f.values = std::move(out);
    } else if (outShape.size() == 3 && (outShape[2] == 256 || outShape[2] == 768)) {
        f.frames = outShape[1];
        f.dim = outShape[2];
        f.values = std::move(out);
    } else {  // channels first: [1, D, T]
        f.dim = outShape[1];
        f.frames = outShape[2];
        f.values.resize(static_cast<std::size_t>(f.frames * f.dim));
        for (std::int64_t t = 0; t < f.frames; ++t)
            for (std::int64_t d = 0; d < f.dim; ++d)
                f.values[static_cast<std::size_t>(t * f.dim + d)] = out[static_cast<std::size_t>(d * f.frames + t)];
    }
    return f;
}

// Mel-scale pitch bin: 50 Hz gives 1, 1100 Hz 255, unvoiced 1.
std::int64_t coarsePitch(float hz) {
    // The negated test catches zero, negative and NaN frequencies alike.
    if (!(hz > 0.0f)) return 1;
    // For 440 Hz, mel = 1127 ln(1.6286) ≈ 549.6, and (549.6 − 77.75) × 254 / 986.65 + 1 ≈ 122.5,
    // which rounds to 122. Frequencies above 1100 Hz clamp to 255, and those between 0 and 50 Hz
    // clamp to 1.
    const double mel = 1127.0 * std::log(1.0 + hz / 700.0);
    const double bin = (mel - 77.75496616579426) * 254.0 / 986.6532669978451 + 1.0;
    return std::llround(std::clamp(bin, 1.0, 255.0));
}

// The synthesizer's native rate, snapped to the nearest common rate (ties
// keep the lower one).
double snapModelRate(double measured) {
    // The choice is replaced only when a rate is strictly closer, so on a tie the earlier entry of
    // kModelRates wins.
    double choice = detail::kModelRates[0];
    for (double rate : detail::kModelRates)
        if (std::abs(rate - measured) < std::abs(choice - measured)) choice = rate;
    return choice;
}

// The synthesizer to run and the frame count its input must be padded or cut to.
struct SynthChoice {
    OrtModel* model;
    std::int64_t frames;  // fixed frame count it takes, 0 for any
};

// modelFrames is set to -1 before trying, so a load that throws, or a model without a usable
// "phone" input, marks the variant to be skipped for good. The model is kept only when "phone" is
// rank 3 with a fixed frame count from 1 to mainFrames − 1.
void loadVariant(Pipeline& p, Pipeline::ShortSynth& variant, int mainFrames) {
    variant.modelFrames = -1;
    try {
        auto model = std::make_unique<OrtModel>(*p.env, variant.path, p.params.threads,
                                                p.params.accel == 1 ? Accel::CoreML : Accel::CPU, p.cacheDir);
        for (std::size_t i = 0; i < model->inputNames.size(); ++i) {
            const auto& shape = model->inputShapes[i];
            // With mainFrames 400, a phone shape of [1, 200, 768] gives modelFrames 200. A dynamic
            // [1, -1, 768] is not taken.
            if (model->inputNames[i] == "phone" && shape.size() == 3 && shape[1] > 0 && shape[1] < mainFrames)
                variant.modelFrames = static_cast<int>(shape[1]);
        }
        if (variant.modelFrames > 0) variant.model = std::move(model);
    } catch (const std::exception&) {
        // An unusable variant is skipped from now on; the main synthesizer stays.
    }
}

// A fixed-length variant that holds the window when one does, else the main
// synthesizer. Variants are loaded on first use.
SynthChoice chooseSynthesizer(Pipeline& p, std::int64_t frames) {
    // Variants are considered only when the main synthesizer has a fixed length F and the window
    // is shorter than F.
    const int F = p.synthFixedFrames;
    if (!p.shortSynths.empty() && F > 0 && frames < F) {
        // Loading changes shared variant state, and several window workers can reach this at once.
        std::lock_guard lock(p.shortSynthMutex);
        for (Pipeline::ShortSynth& v : p.shortSynths) {
            // Variants marked -1 are skipped, as are those whose declared length v.frames cannot
            // hold the window or is not below F. A modelFrames of 0 means the variant has not been
            // loaded yet.
            if (v.modelFrames == -1 || !(frames <= v.frames && v.frames < F)) continue;
            if (v.modelFrames == 0) loadVariant(p, v, F);
            // The loaded model's real frame count is checked again, since it may differ from the
            // declared v.frames. With a window of 120 frames and a variant declared at 150 that
            // loads with 100, the next variant is tried.
            if (v.modelFrames > 0 && frames <= v.modelFrames) return {v.model.get(), v.modelFrames};
        }
    }
    // Here frames is F, which is 0 when the main synthesizer is dynamic.
    return {p.synth.get(), F};
}

// With zero set, the noise is all zeros of the same shape.
std::vector<float> noiseInput(std::int64_t frames, bool zero) {
    std::vector<float> rnd(static_cast<std::size_t>(kNoiseChannels * frames), 0.0f);
    if (zero) return rnd;
    // Seeded afresh per window: the same window always gets the same noise.
    std::mt19937 generator(1234);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    // Unit normal samples are scaled to a standard deviation of about 2/3.
    for (float& v : rnd) v = normal(generator) * 0.66666f;
    return rnd;
}

}  // namespace

// The steps are: analyse the window or take its cached analysis, blend with the index, upsample
// the features and scale the pitch, run the synthesizer, then resample to outRate. The result is
// empty when the 16 kHz copy is empty or no frames remain. modelRate is written only after a
// synthesizer run, and pitchOut receives the window's N pitch values appended.
std::vector<float> Pipeline::processWindow(const std::vector<float>& window, double inRate, double outRate,
                                           double& modelRate, std::vector<float>* pitchOut) {
    const Ort::MemoryInfo memory = detail::cpuMemory();
    StageProf prof;

    // The key covers the samples, the input rate, conditioning and the analysis models, so
    // changing any of them triggers a fresh analysis.
    const std::uint64_t key = FeatureCache::windowKey(window, inRate, params.conditioned, analysisModelsId);
    std::optional<FeatureCache::WindowFeatures> cached =
        featureCache->findWindow(key, static_cast<std::int64_t>(window.size()));
    prof.mark("hash");

    if (!cached) {
        std::vector<float> x16 = resample(window, inRate, detail::kAnalysisRate, ResampleUse::Analysis);
        if (x16.empty()) return {};
        // The high-pass runs before both the pitch track and the content encoder, so conditioning
        // is part of the cache key.
        if (params.conditioned) detail::highPassZeroPhase(x16);
        prof.mark("rs16");
        const auto n = static_cast<std::int64_t>(x16.size()) / kPitchHop;

        // The pitch model may run beside the content encoder; the future waits
        // for it on every way out of this call.
        const rmvpe::PitchModels pitchModels{rmvpe, rmvpeStatic, rmvpeStaticFrames, mel.get()};
        std::future<std::vector<float>> pitchTask;
        if (parallelPitch && rmvpe) pitchTask = rmvpe::startPitchTask(pitchModels, x16, n, &runOptions);

        ContentFeatures encoded = runContentEncoder(*content, x16, runOptions, memory);
        prof.mark("content");
        // There are two synthesizer frames per content frame. With n = 250 and 124 encoder frames,
        // N = 248, which keeps every upsampled read t / 2 below T.
        const std::int64_t N = std::min(n, 2 * encoded.frames);
        if (N <= 0) return {};

        // Without RMVPE, the autocorrelation tracker is used. A started task gives its result, and
        // otherwise RMVPE runs here. The resize then truncates or pads with 0, which marks a frame
        // as unvoiced.
        std::vector<float> track = !rmvpe              ? f0::trackAcf(x16, N)
                                   : pitchTask.valid() ? pitchTask.get()
                                                       : rmvpe::estimatePitch(pitchModels, x16, n, &runOptions);
        track.resize(static_cast<std::size_t>(N), 0.0f);
        if (params.conditioned) f0::conditionTrack(track);
        prof.mark("f0");

        // The entry records N, so a cache hit skips the resampling, encoding and pitch tracking
        // above.
        cached = FeatureCache::WindowFeatures{static_cast<std::int64_t>(window.size()), encoded.frames, encoded.dim, N,
                                              std::move(encoded.values), std::move(track)};
        featureCache->storeWindow(key, *cached);
    }

    const FeatureCache::WindowFeatures& W = *cached;
    const std::int64_t T = W.frames, D = W.dim, N = W.synthFrames;
    if (pitchOut) pitchOut->insert(pitchOut->end(), W.f0.begin(), W.f0.end());

    // The cached features are copied only when the index blend rewrites them.
    const bool blended = bankCount > 0 && params.indexRate > 0.001f && bankDim == D;
    std::vector<float> blendedFeatures;
    if (blended) {
        blendedFeatures = W.features;
        blendWithIndex(blendedFeatures, T, D, key);
    }
    const std::vector<float>& feat = blended ? blendedFeatures : W.features;
    prof.mark("index");

    // Two synthesizer frames per content frame.
    std::vector<float> up(static_cast<std::size_t>(N * D));
    // Frame t reads content row t / 2, so frame 5 reads row 2.
    for (std::int64_t t = 0; t < N; ++t)
        std::copy_n(feat.begin() + (t / 2) * D, D, up.begin() + t * D);

    // The factor is 2^(transpose / 12). +12 semitones doubles the pitch, −12 halves it, and +7
    // multiplies it by about 1.498.
    const float factor = std::pow(2.0f, static_cast<float>(params.transpose) / 12.0f);
    std::vector<float> pitchf(static_cast<std::size_t>(N));
    std::vector<std::int64_t> pitch(static_cast<std::size_t>(N));
    for (std::size_t t = 0; t < pitchf.size(); ++t) {
        // Unvoiced frames stay at 0 Hz whatever the transpose, and so get coarse bin 1.
        pitchf[t] = W.f0[t] > 0.0f ? W.f0[t] * factor : 0.0f;
        pitch[t] = coarsePitch(pitchf[t]);
    }

    // Unvoiced frames (consonants, breaths) lean back towards the unblended features.
    if (params.protect < 0.499f && blended) {
        const float p = std::max(params.protect, 0.0f);
        for (std::int64_t t = 0; t < N; ++t) {
            if (pitchf[static_cast<std::size_t>(t)] > 0.0f) continue;
            for (std::int64_t d = 0; d < D; ++d) {
                float& v = up[static_cast<std::size_t>(t * D + d)];
                v = v * p + W.features[static_cast<std::size_t>((t / 2) * D + d)] * (1.0f - p);
            }
        }
    }

    const SynthChoice synthChoice = chooseSynthesizer(*this, N);
    OrtModel& model = *synthChoice.model;
    // A fixed-length synthesizer always takes its own frame count. A window longer than that is
    // cut to it through realFrames. A dynamic one pads N = 10 to frameCount = 16 with realFrames =
    // 10.
    std::int64_t realFrames = N, frameCount = N;
    if (synthChoice.frames > 0) {
        realFrames = std::min(N, synthChoice.frames);
        frameCount = synthChoice.frames;
    } else if (dynamicSynth && N < kMinDynamicFrames) {
        frameCount = kMinDynamicFrames;
    }
    // Padding uses zero features, coarse pitch 1 and 0 Hz, which is the unvoiced encoding above.
    // When the fixed length is below N, these resizes truncate instead.
    up.resize(static_cast<std::size_t>(frameCount * D), 0.0f);
    pitch.resize(static_cast<std::size_t>(frameCount), 1);
    pitchf.resize(static_cast<std::size_t>(frameCount), 0.0f);
    std::vector<float> rnd = noiseInput(frameCount, params.zeroRnd);
    std::vector<std::int64_t> lengths{realFrames};
    std::vector<std::int64_t> speaker{params.speakerId};

    std::map<std::string, Ort::Value> inputs;
    // Only inputs the model declares are added. A declared input outside these six names leaves
    // the count short and ends in the error below.
    const auto give = [&](const char* name, Ort::Value value) {
        if (model.declaresInput(name)) inputs.emplace(name, std::move(value));
    };
    give("phone", detail::tensorOver(memory, up, {1, frameCount, D}));
    give("phone_lengths", detail::tensorOver(memory, lengths, {1}));
    give("pitch", detail::tensorOver(memory, pitch, {1, frameCount}));
    give("pitchf", detail::tensorOver(memory, pitchf, {1, frameCount}));
    give("ds", detail::tensorOver(memory, speaker, {1}));
    give("rnd", detail::tensorOver(memory, rnd, {1, kNoiseChannels, frameCount}));
    if (inputs.size() != model.inputNames.size())
        throw std::runtime_error(
            "synthesizer inputs don't match the standard RVC export (phone, phone_lengths, pitch, pitchf, ds, rnd); "
            "this model has: " +
            model.describeInputs());
    prof.mark("prep");

    std::vector<std::int64_t> outShape;
    std::vector<float> audio = model.run(inputs, outShape, &runOptions);
    prof.mark("synth");
    if (audio.empty()) throw std::runtime_error("the synthesizer returned no audio");

    // Drop what the padded frames produced.
    if (frameCount > realFrames) {
        const auto q = static_cast<std::int64_t>(audio.size()) / frameCount;
        if (q > 0 && q * realFrames < static_cast<std::int64_t>(audio.size()))
            audio.resize(static_cast<std::size_t>(q * realFrames));
    }

    // Samples per real frame times 100 frames per second give the rate. For example, 4800 samples
    // over 10 frames measure 48000 before snapping.
    modelRate = snapModelRate(static_cast<double>(audio.size()) * 100.0 / static_cast<double>(realFrames));
    std::vector<float> result = resample(audio, modelRate, outRate, ResampleUse::Output);
    prof.mark("rsOut");
    return result;
}

}  // namespace talmera
