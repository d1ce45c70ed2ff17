#pragma once
// Tensors laid over buffers the caller owns (no copy). The buffer must hold at
// least the shape's element count and outlive every run that reads it.

#include "ort/OrtApi.h"

#include <cstdint>
#include <vector>

namespace talmera::detail {

inline Ort::MemoryInfo cpuMemory() { return Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault); }

template <typename T>
Ort::Value tensorOver(const Ort::MemoryInfo& memory, std::vector<T>& data, const std::vector<std::int64_t>& shape) {
    return Ort::Value::CreateTensor<T>(memory, data.data(), data.size(), shape.data(), shape.size());
}

}  // namespace talmera::detail
