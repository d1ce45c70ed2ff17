#pragma once
// One ONNX Runtime inference session for one model file: the execution
// provider is chosen (CoreML, falling back to the CPU silently), CPU sessions
// go through the shared cache of optimized models, and the model's input and
// output metadata are read once.
//
// Several models may be constructed at once on different threads. `run` may be
// called on one model from several threads at once (each call with its own
// inputs); everything else is read-only after construction.

#include "ort/OrtApi.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace talmera {

enum class Accel : int { CPU = 0, CoreML = 1 };

class OrtModel {
public:
    using DimOverrides = std::vector<std::pair<std::string, std::int64_t>>;

    // `env` must outlive the model. `cacheDir` "" means no cache. Throws
    // ONNX Runtime's error when no session can be created from `path`.
    OrtModel(Ort::Env& env, const std::string& path, int threads, Accel accel, const std::string& cacheDir,
             const DimOverrides& freeDimOverrides = {});

    OrtModel(const OrtModel&) = delete;
    OrtModel& operator=(const OrtModel&) = delete;

    // Runs the model on the inputs it declares (each taken out of the map, its
    // key left with an empty value) and returns its first output as floats,
    // with that output's shape in `outShape`. `runOptions` may be null.
    std::vector<float> run(std::map<std::string, Ort::Value>& inputs, std::vector<std::int64_t>& outShape,
                           Ort::RunOptions* runOptions);

    // The input names in model order, joined with ", ".
    std::string describeInputs() const;

    // The model has an input of this name.
    bool declaresInput(const std::string& name) const;

    // Name of the optimized copy of the model at `path` in the cache folder:
    // stem + "-" + 16 hex digits + ".onnx"; "" when the file cannot be stat'ed.
    static std::string cacheKey(const std::string& path);

    Ort::Session session{nullptr};
    std::string provider;  // "CoreML" or "CPU"
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::vector<std::vector<std::int64_t>> inputShapes;        // -1 where a dimension is free
    std::vector<std::vector<std::string>> inputSymbolicDims;  // "" where a dimension has no name

private:
    void readMetadata();
};

}  // namespace talmera
