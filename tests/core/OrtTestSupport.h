#pragma once
// Shared by the tests that run ONNX models: one environment per test process,
// the fixture models, and tensors that own their data.

#include "Fixtures.h"
#include "OrtApi.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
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

// Sets or unsets one environment variable for a test and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline bool setModificationTime(const std::filesystem::path& path, std::time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace talmera::test
