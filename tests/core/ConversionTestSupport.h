#pragma once
// Shared by the tests that convert through a whole pipeline: pipelines over
// the fixture models with their optimized-model cache in a scratch folder,
// test signals, and stderr capture of the diagnostic lines.

#include "OrtTestSupport.h"
#include "pipeline/Pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace talmera::test {

inline std::string convertModelPath(const std::string& name) {
    return fixtureFile("make_convert_models.py", name).string();
}

class ConversionTest : public ::testing::Test {
protected:
    // `synth` and `rmvpe` name files of make_models.py ("" for no pitch model).
    std::unique_ptr<Pipeline> make(const std::string& synth, Pipeline::Params params = {},
                                   const std::string& rmvpe = "", const std::string& variants = "",
                                   const std::string& content = "contentvec_768.onnx",
                                   const std::string& indexPath = "") {
        params.threads = 1;
        return std::make_unique<Pipeline>(modelPath(content), synth, rmvpe.empty() ? "" : modelPath(rmvpe), indexPath,
                                          params, variants, nullptr, nullptr, nullptr, &testEnv());
    }

    ScratchDir data_;
    ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
    ScopedEnv noProfile_{"QUENDA_PROFILE", std::nullopt};
    ScopedEnv noParallel_{"TALMERA_NO_PARALLEL", std::nullopt};
    ScopedEnv noDenoise_{"QUENDA_NO_DENOISE", std::nullopt};
    ScopedEnv noSkip_{"QUENDA_NO_SILENCE_SKIP", std::nullopt};
    ScopedEnv noClean_{"QUENDA_NO_F0_CLEAN", std::nullopt};
    ScopedEnv ctx_{"QUENDA_COND_CTX", std::nullopt};
};

// A voiced tone: a fundamental and two harmonics, phase-continuous along a
// pitch curve given in Hz per sample.
template <typename PitchAt>
std::vector<float> tone(std::size_t n, double rate, float amplitude, PitchAt pitchAt) {
    std::vector<float> x(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = amplitude * static_cast<float>(std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase));
        phase += 2.0 * std::numbers::pi * pitchAt(static_cast<double>(i) / rate) / rate;
    }
    return x;
}

// An index-bank file of `rows` equal rows of `value`.
inline void writeConstantBank(const std::filesystem::path& path, std::uint32_t dim, std::uint64_t rows, float value) {
    std::vector<unsigned char> bytes{'T', 'L', 'I', 'B'};
    const auto put = [&](const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + size);
    };
    const std::uint32_t version = 1;
    put(&version, 4);
    put(&dim, 4);
    put(&rows, 8);
    for (std::uint64_t i = 0; i < rows * dim; ++i) put(&value, 4);
    writeBytes(path, bytes);
}

}  // namespace talmera::test
