// Checkpoint conversion: a PyTorch voice checkpoint becomes an ONNX
// synthesizer (baked through a 1200-frame skeleton, in the engine program or
// in process) and its faiss index an index bank, once per checkpoint version;
// an external Python converter is the fallback.

#include "conversion/ConversionEngine.h"

#include "conversion/AppSupportFolder.h"
#include "conversion/ConverterRun.h"
#include "conversion/ModelManager.h"
#include "conversion/PluginLog.h"
#include "pth/Bake.h"
#include "pth/FaissIndex.h"
#include "pth/IndexBankWriter.h"
#include "regions/Region.h"

namespace talmera {
namespace {

// The frame count passed to findSkeletonFor when choosing the skeleton the checkpoint is baked
// through.
constexpr int kSkeletonFrames = 1200;
// The cap on vectors handed to pth::writeBank for an index read in process.
constexpr std::uint64_t kMaxBankVectors = 131072;
// The region progress set once a bake succeeds; the converter's progress instead spans 0 to
// kConverterProgressSpan.
constexpr float kBakedProgress = 0.1f;
constexpr float kConverterProgressSpan = 0.35f;
// Error text is cut to this many characters and upper-cased before it follows the BAKE FAILED or
// CONVERT FAILED prefix.
constexpr int kBakeErrorChars = 30;
constexpr int kConvertErrorChars = 28;
constexpr const char* kConverterScript = "export_rvc_onnx.py";

std::string utf8(const juce::File& file) { return file.getFullPathName().toStdString(); }
const char* flag(bool value) { return value ? "1" : "0"; }

juce::String bakeFailedText(const juce::String& error) {
    return "BAKE FAILED: " + error.substring(0, kBakeErrorChars).toUpperCase();
}

// The converter script, from the installed places before the user's own.
juce::File findConverterScript() {
    // Searched in this order, so the first folder holding the script wins; an empty File comes
    // back when none does.
    const juce::File folders[] = {
        paths::userAppSupport("QUENDA").getChildFile("converter"),
        ModelManager::systemSupport("QUENDA").getChildFile("converter"),
        ModelManager::rootFolder().getChildFile("Converter"),
        paths::userAppSupport("Talmera").getChildFile("converter"),
        ModelManager::systemSupport("Talmera").getChildFile("converter"),
    };
    for (const auto& folder : folders)
        if (files::existsAsFile(folder.getChildFile(kConverterScript))) return folder.getChildFile(kConverterScript);
    return {};
}

}  // namespace

// Returns the converted model's path once it exists. It returns an empty File when inspection
// rejects the checkpoint, a recorded engine death forbids another try, or the thread stops. The
// name carries a hash of stampKey, so a changed checkpoint gets a new file and an unchanged one
// returns at once. The model is baked natively first and the index extracted next; the Python
// converter covers whatever failed.
juce::File ConversionEngine::ensureConverted(const juce::File& checkpoint, const std::shared_ptr<Region>& region) {
    const juce::String key = files::stampKey(checkpoint);
    const juce::File folder = ModelManager::rootFolder().getChildFile("Converted");
    folder.createDirectory();
    const juce::File converted = folder.getChildFile(checkpoint.getFileNameWithoutExtension() + "-" +
                                                     juce::String::toHexString(key.hashCode64()) + ".onnx");
    const juce::File bank = converted.withFileExtension("bank");
    const juce::File index = ModelManager::findIndexBeside(checkpoint);

    const bool needModel = !files::existsAsFile(converted);
    // A bank is wanted only when an index sits beside the checkpoint and no earlier run recorded
    // this key as failed.
    const bool needBank = !files::existsAsFile(bank) && files::existsAsFile(index) && !failedIndexRuns.contains(key);
    if (!needModel && !needBank) return converted;
    // Checked only after the fast path, so a checkpoint already converted is still returned to a
    // stopping thread.
    if (threadShouldExit()) return {};

    quendaLog("ensureConverted: " + checkpoint.getFullPathName() + "  needModel=" + flag(needModel) +
              " needBank=" + flag(needBank));
    const pth::PthInfo info = ModelManager::inspect(checkpoint);
    juce::String inspected = juce::String("inspect: ok=") + flag(info.ok) + " ver=" + juce::String(info.version) +
                             " sr=" + juce::String(info.sampleRate) + " emb=" + juce::String(info.embeddingDim);
    if (!info.ok) inspected << " err=" << juce::String(info.error);
    quendaLog(inspected);

    bool needPython = false;
    if (needModel) {
        if (!info.ok) {
            setEngineInfo("NOT AN RVC MODEL (PLACEHOLDER)");
            return {};
        }
        // An embedding dimension of 256 is rejected before any bake or converter run.
        if (info.embeddingDim == 256) {
            setEngineInfo("V1 MODEL NOT SUPPORTED - USE A V2 MODEL");
            return {};
        }
        const juce::File skeleton = ModelManager::findSkeletonFor(info, kSkeletonFrames);
        const bool haveSkeleton = files::existsAsFile(skeleton);
        quendaLog("skeleton: " + (haveSkeleton ? skeleton.getFullPathName() : juce::String("NONE MATCHED")) +
                  "  helper=" + flag(enginePresent()));
        // Without a matching skeleton the bake counts as failed, which hands the model to the
        // Python converter below.
        const Step baked = haveSkeleton ? bakeCheckpoint(checkpoint, skeleton, converted, region) : Step::failed;
        // A crash or a stop returns at once; only a plain failure sets needPython.
        if (baked == Step::crashed || baked == Step::stopped) return {};
        needPython = baked != Step::done;
    }

    bool bankFailed = false;
    if (needBank) {
        const Step extracted = extractIndex(index, bank);
        // An index the engine died on is not tried again: later conversions go without it.
        if (extracted == Step::crashed) failedIndexRuns.addIfNotAlreadyThere(key);
        // A failed extraction does not return here, so the converter may still rebuild the bank
        // with --index-only.
        if (extracted == Step::crashed || extracted == Step::stopped) return {};
        bankFailed = extracted == Step::failed;
    }

    // result starts as converted only when no Python model run is needed. When only the bank
    // failed, the fallback returns converted in every case except a stop.
    juce::File result = needPython ? juce::File() : converted;
    // Only a checkpoint that passed inspection is handed to the converter.
    if ((needPython || bankFailed) && info.ok && !threadShouldExit())
        result = runConverterFallback(checkpoint, converted, needPython, region);
    // An index nothing could read is not read again before every conversion.
    if (bankFailed && !files::existsAsFile(bank) && !threadShouldExit()) failedIndexRuns.addIfNotAlreadyThere(key);
    return result;
}

// When the engine is present it is tried first, then the bake runs in process; the result is done,
// failed, stopped or crashed. A checkpoint the engine has died on is never baked in process, even
// when the engine is absent this time.
ConversionEngine::Step ConversionEngine::bakeCheckpoint(const juce::File& checkpoint, const juce::File& skeleton,
                                                        const juce::File& converted,
                                                        const std::shared_ptr<Region>& region) {
    setEngineInfo("BAKING " + ModelManager::badge(checkpoint) + " MODEL (NATIVE)");
    juce::String error;
    bool baked = false;
    if (enginePresent()) {
        const EngineClient::Result result = client.bake(checkpoint, skeleton, converted);
        const Step step = stepOf(result, checkpoint);
        // A stop skips the in-process attempt entirely.
        if (step == Step::stopped) return step;
        baked = step == Step::done;
        error = result.error;
        if (!baked) quendaLog(juce::String("isolated bake failed: died=") + flag(result.crashed && result.taken) + " err=" + error);
    }
    if (!baked) {
        // Also when the engine that died on it will not start again.
        if (const auto death = engineDeaths.causeFor({checkpoint})) {
            quendaLog("no in-process bake: the engine " + EngineDeaths::verb(*death) + " this checkpoint");
            setEngineInfo(bakeFailedText(EngineDeaths::reason(*death)));
            return Step::crashed;
        }
        if (threadShouldExit()) return Step::stopped;
        const juce::String failure = bakeInProcess(checkpoint, skeleton, converted);
        baked = failure.isEmpty();
        if (!baked) {
            error = failure;
            quendaLog("in-process bake failed: " + error);
        }
    }
    if (!baked) {
        // An empty error leaves the info line showing the BAKING text.
        if (error.isNotEmpty()) setEngineInfo(bakeFailedText(error));
        return Step::failed;
    }
    quendaLog("bake OK -> " + converted.getFullPathName());
    // Progress is raised only on success, and region may be null.
    if (region) region->progress = kBakedProgress;
    return Step::done;
}

// Records a death only when the engine ran out of memory or crashed after taking the job. It
// returns whether it recorded one, which callers turn into Step::crashed.
bool ConversionEngine::recordDeath(const EngineClient::Result& result, const juce::Array<juce::File>& jobFiles) {
    // An engine that never had the job says nothing about its files.
    if (!result.outOfMemory && !(result.crashed && result.taken)) return false;
    engineDeaths.record(jobFiles, result.outOfMemory ? EngineDeaths::Cause::outOfMemory : EngineDeaths::Cause::crashed);
    return true;
}

// Maps an engine result to a Step. A crash also stops the client, a cancel or thread exit gives
// stopped, and success gives done. Otherwise recordDeath decides between crashed and failed.
ConversionEngine::Step ConversionEngine::stepOf(const EngineClient::Result& result, const juce::File& jobFile) {
    if (result.crashed) client.stop();
    // An abandoned job is the thread's end, not the engine's failure.
    if (result.cancelled || threadShouldExit()) return Step::stopped;
    if (result.ok) return Step::done;
    // The engine runs apart so that a file that kills it cannot take the host
    // down: such a file is not read in process afterwards, nor one the engine
    // ran out of memory on (the host has no more). Without a death the host
    // does the job, as without an engine.
    return recordDeath(result, {jobFile}) ? Step::crashed : Step::failed;
}

// Returns an empty string on success, otherwise the exception's message, or a fixed text when that
// message is empty, so callers can test isEmpty.
juce::String ConversionEngine::bakeInProcess(const juce::File& checkpoint, const juce::File& skeleton,
                                             const juce::File& output) {
    try {
        pth::bake(utf8(checkpoint), utf8(skeleton), utf8(output));
        return {};
    } catch (const std::exception& e) {
        const juce::String message = juce::String::fromUTF8(e.what());
        return message.isNotEmpty() ? message : juce::String("bake failed");
    }
}

// Follows the same order as a bake: the engine first, then in process unless the engine died on
// this index. Any exception from reading or writing counts as failed.
ConversionEngine::Step ConversionEngine::extractIndex(const juce::File& index, const juce::File& bank) {
    setEngineInfo("EXTRACTING INDEX (NATIVE)");
    if (enginePresent()) {
        const juce::String jobId = client.nextJobId();
        const EngineClient::Result result =
            client.runJob({"BANK", jobId, index.getFullPathName(), bank.getFullPathName()}, jobId, {}, {});
        const Step step = stepOf(result, index);
        // An engine failure with no recorded death falls through to the in-process read.
        if (step == Step::done || step == Step::stopped) return step;
    }
    if (const auto death = engineDeaths.causeFor({index})) {
        quendaLog("index not read in process: the engine " + EngineDeaths::verb(*death) + " it: " +
                  index.getFullPathName());
        setEngineInfo(bakeFailedText(EngineDeaths::reason(*death)));
        return Step::crashed;
    }
    if (threadShouldExit()) return Step::stopped;
    try {
        pth::writeBank(utf8(bank), pth::readFaissIndex(utf8(index)), kMaxBankVectors);
        return Step::done;
    } catch (const std::exception&) {
        return Step::failed;
    }
}

// Runs the external Python converter for the model, or with --index-only for the bank alone, and
// returns converted on success. On a refusal or a failure it returns converted when only the bank
// was wanted and an empty File otherwise. A stopped run returns an empty File.
juce::File ConversionEngine::runConverterFallback(const juce::File& checkpoint, const juce::File& converted,
                                                  bool needModel, const std::shared_ptr<Region>& region) {
    const juce::File whenIndexOnly = needModel ? juce::File() : converted;
    const juce::File script = findConverterScript();
    if (!files::existsAsFile(script)) {
        if (needModel) setEngineInfo("NO CONVERTER INSTALLED (PLACEHOLDER)");
        return whenIndexOnly;
    }
    const juce::String interpreter = ModelManager::findConverterPython();
    quendaLog("python fallback: script=" + script.getFullPathName() + "  python=" + interpreter);

    // The converter runs inside the host's session: a script or interpreter
    // that someone else can change is not started.
    // A refused script counts as none installed, a refused interpreter as none found.
    const juce::File program = resolveProgram(interpreter);
    // A missing file is skipped here: a missing script was handled above, and a missing program is
    // caught when the run is skipped below.
    const std::pair<juce::File, const char*> checked[] = {
        {script, "NO CONVERTER INSTALLED (PLACEHOLDER)"}, {program, "CONVERTER PYTHON NOT FOUND"}};
    for (const auto& [file, refusal] : checked) {
        if (!files::existsAsFile(file)) continue;
        if (const juce::String reason = untrustedReason(file); reason.isNotEmpty()) {
            quendaLog("python fallback refused: " + file.getFullPathName() + " is " + reason);
            if (needModel) setEngineInfo(refusal);
            return whenIndexOnly;
        }
    }

    const juce::String badge = ModelManager::badge(checkpoint);
    setEngineInfo(needModel ? "CONVERTING " + (badge.isEmpty() ? juce::String() : badge + " ") + "MODEL (ONE-TIME)"
                            : juce::String("EXTRACTING INDEX (ONE-TIME)"));

    const juce::File bank = converted.withFileExtension("bank");
    const bool bankExisted = bank.exists();
    std::vector<std::string> argv{utf8(program), utf8(script), utf8(checkpoint), utf8(converted)};
    if (!needModel) argv.push_back("--index-only");
    // Maps percent 0..100 onto 0..0.35; for example, 50 percent gives 0.175.
    const auto progress = [&region](int percent) {
        if (region) region->progress = static_cast<float>(percent) * kConverterProgressSpan / 100.0f;
    };
    const ConverterRun run = files::existsAsFile(program)
        ? runConverter(argv, progress, [this] { return threadShouldExit(); })
        : ConverterRun{};

    if (run.end == ConverterRun::End::notStarted) {
        if (needModel) setEngineInfo("CONVERTER PYTHON NOT FOUND");
        return whenIndexOnly;
    }
    // A zero exit counts only if the model file exists afterwards, and for an index-only run that
    // file existed already.
    const bool counts = run.end == ConverterRun::End::exited && run.exitStatus == 0 && files::existsAsFile(converted);
    if (counts) return converted;

    // What a failed or stopped run left behind is not a model to trust.
    if (needModel) converted.deleteFile();
    // A bank the run created is deleted, while one that existed before is kept.
    if (!bankExisted) bank.deleteFile();
    // A stop returns without logging or setting engine info.
    if (run.end == ConverterRun::End::stopped) return {};
    quendaLog("python converter failed: " + (run.error.isNotEmpty() ? run.error : run.tail));
    if (needModel)
        setEngineInfo(run.error.isNotEmpty() ? "CONVERT FAILED: " + run.error.substring(0, kConvertErrorChars).toUpperCase()
                                             : juce::String("CONVERT FAILED (CHECK PYTHON+TORCH)"));
    return whenIndexOnly;
}

}  // namespace talmera
