// Model resolution: the selected voice model becomes the set of files one
// conversion needs, with the fixed-length (or dynamic-shape) variants of a
// converted checkpoint baked when a region's length calls for them and the
// auxiliary models downloaded when no content encoder is found.

#include "conversion/ConversionEngine.h"

#include "conversion/ModelDownloader.h"
#include "conversion/ModelManager.h"
#include "conversion/PluginLog.h"
#include "regions/Region.h"

#include <cmath>

namespace talmera {
namespace {

constexpr juce::int64 kContentEncoderMinBytes = 52428800;
constexpr juce::int64 kPitchModelMinBytes = 31457280;
const char* const kContentEncoder = "contentvec_768l12.onnx";
const char* const kPitchModel = "rmvpe.onnx";

juce::File findContentEncoder(const juce::File& dir) {
    return ModelManager::findFirst(dir, {"contentvec*.onnx", "content_vec*.onnx", "vec-*-layer-*.onnx", "hubert*.onnx"});
}

// A sibling of the converted synthesizer: its stem followed by `suffix`.
juce::File variantOf(const juce::File& converted, const juce::String& suffix) {
    return converted.getSiblingFile(converted.getFileNameWithoutExtension() + suffix);
}

// The variants text goes to the engine as one field, split at ";": a path
// holding one would be read as two.
bool listable(const juce::File& variant) {
    if (!variant.getFullPathName().containsChar(';')) return true;
    quendaLog("variant left out (its path holds ';'): " + variant.getFullPathName());
    return false;
}

}  // namespace

int ConversionEngine::lengthBucket(const Region* region) {
    // A missing region, or one without a sample rate, is treated as short.
    if (region == nullptr || region->sampleRate <= 0.0) return 300;
    // Frames at 100 per second: 240000 samples at 48000 Hz give 500 frames, bucket 600.
    long long frames = std::llround(static_cast<double>(region->length) * 100.0 / region->sampleRate);
    // A long region is judged by the part that falls in 101 to 1100 frames.
    if (frames >= 1101) frames -= 1000 * ((frames - 101) / 1000);
    if (frames <= 300) return 300;
    if (frames <= 600) return 600;
    // Zero means no fixed-length variant applies, so none is baked for this region.
    return 0;
}

bool ConversionEngine::resolveModels(const juce::File& model, const std::shared_ptr<Region>& region, juce::File& onnx,
                                     juce::File& contentvec, juce::File& rmvpe, juce::File& bank,
                                     juce::String& shortBakes) {
    shortBakes = {};
    juce::File m = model;
    if (files::existsAsFile(m) && m.hasFileExtension("pth")) {
        // An empty path from the conversion means it failed; its own status is left as it is.
        m = ensureConverted(model, region);
        if (m.getFullPathName().isEmpty() || threadShouldExit()) return false;
        shortBakes = ensureShortBakes(model, m, region);
        if (threadShouldExit()) return false;
    }
    if (!files::existsAsFile(m) || !m.hasFileExtension("onnx")) {
        // An existing file of another type and a missing file get different messages.
        setEngineInfo(files::existsAsFile(m) ? "UNSUPPORTED MODEL (PLACEHOLDER)" : "NO MODEL (PLACEHOLDER)");
        return false;
    }
    const juce::File dir = m.getParentDirectory();
    juce::File encoder = findContentEncoder(dir);
    // Downloading starts only when no encoder is found and the thread is not stopping; a failed
    // fetch ends resolution.
    if (!files::existsAsFile(encoder) && (threadShouldExit() || !fetchAuxiliaryModels(dir, encoder))) return false;

    contentvec = encoder;
    onnx = m;
    // The pitch model is optional, so this may stay empty.
    rmvpe = ModelManager::findFirst(dir, {"rmvpe*.onnx"});
    const juce::File ownBank = m.withFileExtension("bank");
    // Only a bank named after this synthesizer is used; otherwise the field is cleared.
    bank = files::existsAsFile(ownBank) ? ownBank : juce::File();
    return true;
}

juce::String ConversionEngine::ensureShortBakes(const juce::File& checkpoint, const juce::File& converted,
                                                const std::shared_ptr<Region>& region) {
    const int bucket = lengthBucket(region.get());
    const pth::PthInfo info = ModelManager::inspect(checkpoint);

    // On the CPU one dynamic-shape synthesizer serves every length.
    if (forceCpu || lastProviderWasCpu) {
        // If neither an existing nor a freshly baked dynamic variant is available, the
        // fixed-length variants below are tried instead.
        const juce::File dyn = variantOf(converted, "_dyn.onnx");
        if (files::existsAsFile(dyn) && listable(dyn)) return dyn.getFullPathName();
        const juce::File skeleton = ModelManager::findSkeletonFor(info, 0);
        if (files::existsAsFile(skeleton) && bakeVariant(checkpoint, skeleton, dyn, "dynamic") && listable(dyn))
            return dyn.getFullPathName();
    }

    juce::StringArray variants;
    for (const int frames : {300, 600}) {
        const juce::File variant = variantOf(converted, "_b" + juce::String(frames) + ".onnx");
        bool present = files::existsAsFile(variant);
        // Only the region's own bucket is baked; the other length is listed only if it already
        // exists.
        if (!present && bucket == frames) {
            const juce::File skeleton = ModelManager::findSkeletonFor(info, frames);
            present = files::existsAsFile(skeleton) &&
                      bakeVariant(checkpoint, skeleton, variant, "short b" + juce::String(frames));
        }
        if (present && listable(variant)) variants.add(variant.getFullPathName());
    }
    return variants.joinIntoString(";");
}

bool ConversionEngine::bakeVariant(const juce::File& checkpoint, const juce::File& skeleton, const juce::File& output,
                                   const juce::String& label) {
    if (threadShouldExit()) return false;
    bool baked = false;
    if (enginePresent()) {
        const EngineClient::Result result = client.bake(checkpoint, skeleton, output);
        const Step step = stepOf(result, checkpoint);
        // A stop request ends the bake with no fallback.
        if (step == Step::stopped) return false;
        // After an engine crash the in-process fallback is skipped.
        if (step == Step::crashed) {
            quendaLog(label + " bake failed (non-fatal): " + result.error + "; not baked in process");
            return false;
        }
        baked = step == Step::done;
    }
    // Reached when there is no engine or its step was neither done, stopped nor crashed.
    if (!baked) {
        // Also when the engine that died on it will not start again.
        if (const auto death = engineDeaths.causeFor({checkpoint})) {
            quendaLog(label + " bake failed (non-fatal): the engine " + EngineDeaths::verb(*death) +
                      " this checkpoint; not baked in process");
            return false;
        }
        if (const juce::String failure = bakeInProcess(checkpoint, skeleton, output); failure.isNotEmpty()) {
            quendaLog(label + " bake failed (non-fatal): " + failure);
            return false;
        }
    }
    // A bake only counts when the output file actually exists, whichever path produced it.
    if (!files::existsAsFile(output)) return false;
    quendaLog(label + " bake OK -> " + output.getFullPathName());
    return true;
}

bool ConversionEngine::fetchAuxiliaryModels(const juce::File& dir, juce::File& contentvec) {
    const ModelDownloader::Status status = [this](const juce::String& text) { setEngineInfo(text); };
    const ModelDownloader::Cancel cancel = [this] { return threadShouldExit(); };
    const juce::File models = ModelManager::rootFolder().getChildFile("Models");
    models.createDirectory();

    const bool needEncoder = ModelDownloader::needs(dir, kContentEncoder);
    const bool needPitch = ModelDownloader::needs(dir, kPitchModel);
    // The total is fixed before downloading, while k moves to 2 only after a successful encoder
    // fetch.
    const juce::String count(static_cast<int>(needEncoder) + static_cast<int>(needPitch));
    const auto prefix = [&count](int k) { return "DOWNLOADING AI MODELS (" + juce::String(k) + "/" + count + ") "; };

    juce::String error;
    int k = 1;
    bool encoderFailed = false;
    // needs is asked again here, so a file placed in the meantime, for instance by another
    // instance, is not fetched twice.
    if (ModelDownloader::needs(dir, kContentEncoder)) {
        encoderFailed = !ModelDownloader::fetchOne(kContentEncoder, models.getChildFile(kContentEncoder),
                                                   kContentEncoderMinBytes, prefix(k), status, cancel, error);
        if (!encoderFailed) k = 2;
    }
    // Without a content encoder nothing converts: the pitch model can wait.
    if (!encoderFailed && ModelDownloader::needs(dir, kPitchModel)) {
        juce::String pitchError;
        // A separate error text keeps a pitch failure from replacing the encoder message shown
        // below.
        if (!ModelDownloader::fetchOne(kPitchModel, models.getChildFile(kPitchModel), kPitchModelMinBytes, prefix(k),
                                       status, cancel, pitchError))
            setEngineInfo("RMVPE DOWNLOAD FAILED - CONTINUING WITHOUT");
    }

    // Success depends only on finding an encoder, in `dir` or the Models folder, not on what the
    // downloads returned.
    contentvec = findContentEncoder(dir);
    if (files::existsAsFile(contentvec)) return true;
    setEngineInfo(error.isNotEmpty() ? error : juce::String("MODEL DOWNLOAD FAILED - CHECK INTERNET"));
    return false;
}

}  // namespace talmera
