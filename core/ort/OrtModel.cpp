#include "ort/OrtModel.h"

#include "ort/CoreMl.h"
#include "FileStamp.h"
#include "FreedHeap.h"
#include "Fnv.h"
#include "RegularFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace talmera {
namespace fs = std::filesystem;
namespace {

// COREML_FLAG_ENABLE_ON_SUBGRAPH | COREML_FLAG_ONLY_ALLOW_STATIC_INPUT_SHAPES
constexpr std::uint32_t kCoreMlFlags = 0x002 | 0x008;

Ort::SessionOptions standardOptions(int threads, const OrtModel::DimOverrides& overrides, bool coreMl) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(threads);
    options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    for (const auto& [name, value] : overrides) options.AddFreeDimensionOverrideByName(name.c_str(), value);
    if (coreMl) appendCoreMl(options, kCoreMlFlags);
    return options;
}

// Loads the optimized copy when one is there; a copy that does not load is
// removed so that it is written again.
Ort::Session loadCached(Ort::Env& env, const fs::path& cached, int threads) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(cached, ec))) return Ort::Session{nullptr};
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(threads);
        options.SetGraphOptimizationLevel(ORT_DISABLE_ALL);
        return Ort::Session(env, cached.c_str(), options);
    } catch (const std::exception&) {
        fs::remove(cached, ec);
        return Ort::Session{nullptr};
    }
}

// Builds the session from the model file while ONNX Runtime writes the
// optimized model under a name of this process, moves it into place and
// hands back the session loaded from it. The session that did the optimizing
// holds about twice what a loaded one does, for as long as it lives; loading
// the written file once more costs a second or two and computes the same.
Ort::Session buildAndCache(Ort::Env& env, const std::string& path, const fs::path& cached, int threads,
                           const OrtModel::DimOverrides& overrides) {
    const fs::path temporary = cached.string() + ".tmp" + std::to_string(::getpid());
    std::error_code ec;
    try {
        Ort::SessionOptions options = standardOptions(threads, overrides, false);
        options.SetOptimizedModelFilePath(temporary.c_str());
        // Optimizing holds a model about three times over (the graph as read,
        // the rewritten one and its written copy): one model at a time, so
        // that a pipeline's concurrent loads do not stack those peaks.
        static std::mutex optimizing;
        const std::lock_guard lock(optimizing);
        Ort::Session{env, path.c_str(), options};  // wanted only for the file it writes
    } catch (const std::exception&) {
        // A failed write may leave a partial file that nobody would ever claim.
        fs::remove(temporary, ec);
        return Ort::Session{nullptr};
    }
    fs::remove(cached, ec);
    fs::rename(temporary, cached, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return Ort::Session{nullptr};
    }
    releaseFreedHeap();
    return loadCached(env, cached, threads);
}

}  // namespace

OrtModel::OrtModel(Ort::Env& env, const std::string& path, int threads, Accel accel, const std::string& cacheDir,
                   const DimOverrides& freeDimOverrides) {
    ensureOrtApi();
    // ONNX Runtime would wait for good on opening a FIFO.
    if (holdsNonRegularFile(path)) throw std::runtime_error("model is not a regular file: " + path);
    if (accel == Accel::CoreML) {
        try {
            Ort::SessionOptions options = standardOptions(threads, freeDimOverrides, true);
            session = Ort::Session(env, path.c_str(), options);
            provider = "CoreML";
        } catch (const std::exception&) {
            session = Ort::Session{nullptr};
        }
    }
    if (!session && accel == Accel::CPU && !cacheDir.empty()) {
        const std::string key = cacheKey(path);
        if (!key.empty()) {
            const fs::path cached = fs::path(cacheDir) / key;
            session = loadCached(env, cached, threads);
            if (!session) session = buildAndCache(env, path, cached, threads, freeDimOverrides);
            if (session) provider = "CPU";
        }
    }
    if (!session) {
        Ort::SessionOptions options = standardOptions(threads, freeDimOverrides, false);
        session = Ort::Session(env, path.c_str(), options);
        provider = "CPU";
    }
    readMetadata();
}

void OrtModel::readMetadata() {
    Ort::AllocatorWithDefaultOptions allocator;
    const std::size_t inputs = session.GetInputCount();
    for (std::size_t i = 0; i < inputs; ++i) {
        inputNames.emplace_back(session.GetInputNameAllocated(i, allocator).get());
        // The type information must stay alive while its shape is read.
        const Ort::TypeInfo typeInfo = session.GetInputTypeInfo(i);
        std::vector<std::int64_t> shape;
        std::vector<std::string> symbols;
        if (typeInfo.GetONNXType() == ONNX_TYPE_TENSOR) {
            const auto tensorInfo = typeInfo.GetTensorTypeAndShapeInfo();
            shape = tensorInfo.GetShape();
            for (const char* symbol : tensorInfo.GetSymbolicDimensions()) symbols.emplace_back(symbol ? symbol : "");
        }
        inputShapes.push_back(std::move(shape));
        inputSymbolicDims.push_back(std::move(symbols));
    }
    const std::size_t outputs = session.GetOutputCount();
    for (std::size_t i = 0; i < outputs; ++i) outputNames.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
}

std::vector<float> OrtModel::run(std::map<std::string, Ort::Value>& inputs, std::vector<std::int64_t>& outShape,
                                 Ort::RunOptions* runOptions) {
    std::vector<const char*> names;
    std::vector<Ort::Value> values;
    for (const auto& name : inputNames) {
        const auto it = inputs.find(name);
        if (it == inputs.end())
            throw std::runtime_error("missing input tensor: " + name + " (model inputs: " + describeInputs() + ")");
        names.push_back(name.c_str());
        values.push_back(std::move(it->second));
    }
    if (outputNames.empty()) throw std::runtime_error("model has no outputs");
    const char* output = outputNames[0].c_str();
    const Ort::RunOptions none{nullptr};
    auto results = session.Run(runOptions ? *runOptions : none, names.data(), values.data(), values.size(), &output, 1);
    // Reading another element type as floats could run past its buffer.
    if (results.empty() || !results[0].IsTensor()) throw std::runtime_error("model output is not a float tensor");
    const auto info = results[0].GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error("model output is not a float tensor");
    outShape = info.GetShape();
    const std::size_t count = info.GetElementCount();
    const float* data = results[0].GetTensorMutableData<float>();
    return std::vector<float>(data, data + count);
}

std::string OrtModel::describeInputs() const {
    std::string text;
    for (const auto& name : inputNames) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

bool OrtModel::declaresInput(const std::string& name) const {
    return std::find(inputNames.begin(), inputNames.end(), name) != inputNames.end();
}

std::string OrtModel::cacheKey(const std::string& path) {
    const FileStamp stamp = fileStamp(path);
    if (!stamp.exists) return {};
    std::uint64_t hash = fnv1a(path);
    hash = fnv1aValue(stamp.size, hash);
    // Nanoseconds since 1970 as a signed 128-bit count, least significant byte first.
    const std::int64_t timeHigh = stamp.mtimeNs < 0 ? -1 : 0;
    hash = fnv1aValue(stamp.mtimeNs, hash);
    hash = fnv1aValue(timeHigh, hash);
    hash = fnv1aValue(static_cast<std::uint32_t>(kOrtApiVersion), hash);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return fs::path(path).stem().string() + "-" + hex + ".onnx";
}

}  // namespace talmera
