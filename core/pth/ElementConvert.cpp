/*
 * Widens stored tensor elements to float32: halves and bfloat16 by bit manipulation, doubles and
 * integers by ordinary casts, each element copied out with memcpy so unaligned sources work.
 */
#include "pth/ElementConvert.h"

#include <bit>
#include <cstring>

namespace talmera::pth {
namespace {

template <typename T>
void convertEach(const std::uint8_t* src, std::size_t count, float* dst, float (*toFloat)(T)) {
    for (std::size_t i = 0; i < count; ++i) {
        T element;
        std::memcpy(&element, src + i * sizeof(T), sizeof(T));
        dst[i] = toFloat(element);
    }
}

float fromDouble(double v) { return static_cast<float>(v); }
float fromInt64(std::int64_t v) { return static_cast<float>(v); }
float fromInt32(std::int32_t v) { return static_cast<float>(v); }

}  // namespace

float halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t fraction = half & 0x3FFu;
    std::uint32_t bits = sign;
    // All-ones exponent: infinity when the fraction is zero, otherwise NaN with its payload moved
    // to the top of the single's fraction.
    if (exponent == 0x1F) {
        bits |= 0x7F800000u | (fraction << 13);
    } else if (exponent != 0) {
        // Rebiases the exponent from 15 to 127 by adding 112: half 0x3C00 has exponent 15 and
        // fraction 0, giving single exponent 127, which is 1.0.
        bits |= ((exponent + 112) << 23) | (fraction << 13);
    } else if (fraction != 0) {
        // Subnormal: shift the leading one into the implicit bit position.
        std::uint32_t singleExponent = 113;
        // The smallest subnormal, fraction 1, shifts ten times to reach 0x400, leaving exponent
        // 103, which is 2 to the -24; the mask then drops the now implicit bit.
        while ((fraction & 0x400u) == 0) {
            fraction <<= 1;
            --singleExponent;
        }
        bits |= (singleExponent << 23) | ((fraction & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

float bfloat16ToFloat(std::uint16_t bits) { return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16); }

bool convertsToFloat(const std::string& dtype) {
    return dtype == "float32" || dtype == "float16" || dtype == "bfloat16" || dtype == "float64" ||
           dtype == "int64" || dtype == "int32";
}

void convertToFloat(const std::string& dtype, const std::uint8_t* src, std::size_t count, float* dst) {
    if (dtype == "float16") convertEach<std::uint16_t>(src, count, dst, halfToFloat);
    else if (dtype == "bfloat16") convertEach<std::uint16_t>(src, count, dst, bfloat16ToFloat);
    else if (dtype == "float64") convertEach<double>(src, count, dst, fromDouble);
    else if (dtype == "int64") convertEach<std::int64_t>(src, count, dst, fromInt64);
    else if (dtype == "int32") convertEach<std::int32_t>(src, count, dst, fromInt32);
}

}  // namespace talmera::pth
