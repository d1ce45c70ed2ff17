#pragma once
// The core's 64-bit FNV-1a. Its offset basis is the system's own, not the
// usual FNV one, so keys written by earlier builds stay valid.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talmera {

inline constexpr std::uint64_t kFnvBasis = 0x14650fb0739d0383ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

inline std::uint64_t fnv1a(const void* data, std::size_t size, std::uint64_t hash = kFnvBasis) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
    return hash;
}

inline std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = kFnvBasis) {
    return fnv1a(text.data(), text.size(), hash);
}

// Hashes a value's bytes in memory order (little-endian on every target).
template <typename T>
std::uint64_t fnv1aValue(const T& value, std::uint64_t hash) {
    return fnv1a(&value, sizeof value, hash);
}

}  // namespace talmera
