/*
 * Checks the element conversions that turn tensor bytes of each dtype into float32. Half precision
 * is checked against chosen bit patterns, including subnormals, infinities and NaN payloads, and
 * then against the value of every finite half. bfloat16 must map onto the upper 16 bits of a
 * float, and wider types must round to the nearest float and be readable from unaligned memory.
 * convertsToFloat is checked against the dtype names that are accepted and refused.
 */
#include "pth/ElementConvert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talmera::pth {
namespace {

// Compares floats by bit pattern, so signed zeros and NaN payloads count.
std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(ElementConvert, HalfToFloatIsExact) {
    struct Case {
        std::uint16_t half;
        std::uint32_t single;
    };
    const Case cases[] = {
        {0x3C00, 0x3F800000},  // 1
        {0x0001, 0x33800000},  // 2^-24, smallest subnormal
        {0x03FF, 0x387FC000},  // largest subnormal
        {0x0400, 0x38800000},  // smallest normal, 2^-14
        {0x7BFF, 0x477FE000},  // 65504
        {0x8000, 0x80000000},  // -0
        {0x0000, 0x00000000},
        {0x7C00, 0x7F800000},  // +infinity
        {0xFC00, 0xFF800000},  // -infinity
        {0x7E00, 0x7FC00000},  // quiet NaN: fraction bits 0x400000
        {0x7C01, 0x7F802000},  // signalling NaN keeps its payload
        {0xFE55, 0xFFCAA000},
        {0xC500, 0xC0A00000},  // -5
    };
    for (const Case& c : cases) EXPECT_EQ(bitsOf(halfToFloat(c.half)), c.single) << std::hex << c.half;
}

TEST(ElementConvert, EveryFiniteHalfMatchesItsValue) {
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        const auto half = static_cast<std::uint16_t>(h);
        const int exponent = (h >> 10) & 0x1F;
        // Infinities and NaNs have exponent field 31; the table above covers them.
        if (exponent == 0x1F) continue;
        // A finite half is fraction times 2^-24 when the exponent field is zero, else (1024 +
        // fraction) times 2^(exponent-25). For 0x3C00 the exponent is 15 and the fraction 0,
        // giving 1024 x 2^-10 = 1.
        const double magnitude = exponent == 0 ? std::ldexp(h & 0x3FF, -24) : std::ldexp((h & 0x3FF) | 0x400, exponent - 25);
        const double expected = (h & 0x8000) ? -magnitude : magnitude;
        ASSERT_EQ(static_cast<double>(halfToFloat(half)), expected) << std::hex << h;
        // ASSERT_EQ treats -0 and +0 as equal, so the sign is checked on its own.
        ASSERT_EQ(std::signbit(halfToFloat(half)), (h & 0x8000) != 0);
    }
}

TEST(ElementConvert, BFloat16IsTheUpperHalf) {
    EXPECT_EQ(bfloat16ToFloat(0x3F80), 1.0f);
    // The 16 bits become the high half of the float unchanged, sign and NaN payload included.
    EXPECT_EQ(bitsOf(bfloat16ToFloat(0x7FC1)), 0x7FC10000u);
    EXPECT_EQ(bitsOf(bfloat16ToFloat(0x8001)), 0x80010000u);
}

TEST(ElementConvert, WideTypesRoundToNearestSingle) {
    const std::vector<double> doubles{1.0 / 3.0, 1e40, -1e40, 1e-50, 0.1};
    // 2^53 + 1 and 2^24 + 1 need more than 24 significant bits, so they round to 2^53 and 2^24.
    const std::vector<std::int64_t> longs{(std::int64_t{1} << 53) + 1, -5, (std::int64_t{1} << 24) + 1};
    // Near 2^24 floats lie 2 apart. 16777217 ties and goes to 16777216, and -16777219 ties between
    // -16777218 and -16777220 and goes to the one with an even significand, -16777220.
    const std::vector<std::int32_t> ints{16777217, -16777219, 3};
    // Unaligned sources are read as well.
    std::vector<std::uint8_t> bytes(1 + doubles.size() * 8);
    std::memcpy(bytes.data() + 1, doubles.data(), doubles.size() * 8);
    std::vector<float> out(doubles.size());
    convertToFloat("float64", bytes.data() + 1, doubles.size(), out.data());
    EXPECT_EQ(out[0], static_cast<float>(1.0 / 3.0));
    // 1e40 and -1e40 exceed the float range and become infinities, and 1e-50 underflows to zero.
    EXPECT_EQ(out[1], INFINITY);
    EXPECT_EQ(out[2], -INFINITY);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[4], 0.1f);

    out.resize(longs.size());
    convertToFloat("int64", reinterpret_cast<const std::uint8_t*>(longs.data()), longs.size(), out.data());
    EXPECT_EQ(out, (std::vector<float>{9007199254740992.0f, -5.0f, 16777216.0f}));
    out.resize(ints.size());
    convertToFloat("int32", reinterpret_cast<const std::uint8_t*>(ints.data()), ints.size(), out.data());
    EXPECT_EQ(out, (std::vector<float>{16777216.0f, -16777220.0f, 3.0f}));
}

TEST(ElementConvert, AcceptedTypes) {
    for (const char* dtype : {"float32", "float16", "bfloat16", "float64", "int64", "int32"})
        EXPECT_TRUE(convertsToFloat(dtype)) << dtype;
    // An empty dtype name is refused like any unknown one.
    for (const char* dtype : {"int16", "int8", "uint8", "bool", "complex64", ""})
        EXPECT_FALSE(convertsToFloat(dtype)) << dtype;
}

}  // namespace
}  // namespace talmera::pth
