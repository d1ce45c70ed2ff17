/*
 * Checks that ensureOrtApi may be called twice and that the ONNX Runtime C++ API then works. It
 * builds an environment, CPU memory info and a one-element tensor over a local float that reads
 * back 1.5.
 */
#include "ort/OrtApi.h"

#include <gtest/gtest.h>

namespace talmera {
namespace {

TEST(OrtApi, VersionNineteenIsAvailableAndUsable) {
    ensureOrtApi();
    ensureOrtApi();  // a second call is harmless
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "talmera-test");
    Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    float value = 1.5f;
    const int64_t shape[] = {1};
    Ort::Value tensor = Ort::Value::CreateTensor<float>(info, &value, 1, shape, 1);
    EXPECT_TRUE(tensor.IsTensor());
    EXPECT_FLOAT_EQ(tensor.GetTensorMutableData<float>()[0], 1.5f);
}

}  // namespace
}  // namespace talmera
