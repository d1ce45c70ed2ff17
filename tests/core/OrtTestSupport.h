#pragma once
// Shared by the tests that run ONNX models: one environment per test process,
// the fixture models, and tensors that own their data.

#include "Fixtures.h"
#include "ort/OrtApi.h"
#include "ScopedEnv.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace talmera::test {

inline Ort::Env& testEnv() {
    ensureOrtApi();
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "talmera-test");
    return env;
}

inline std::string modelPath(const std::string& name) { return fixtureFile("make_models.py", name).string(); }

template <typename T>
Ort::Value ownedTensor(const std::vector<std::int64_t>& shape, const std::vector<T>& values) {
    Ort::AllocatorWithDefaultOptions allocator;
    Ort::Value value = Ort::Value::CreateTensor<T>(allocator, shape.data(), shape.size());
    T* data = value.GetTensorMutableData<T>();
    for (std::size_t i = 0; i < values.size(); ++i) data[i] = values[i];
    return value;
}

inline bool setModificationTime(const std::filesystem::path& path, std::time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace talmera::test
