#pragma once
// Conversion of stored tensor elements to 32-bit floats.

#include <cstddef>
#include <cstdint>
#include <string>

namespace talmera::pth {

// Exact IEEE half to single: subnormals normalised, signed zeros, infinities
// and NaN payloads (moved to the top of the fraction) kept.
float halfToFloat(std::uint16_t bits);

// The 16 bits become the upper half of the single's bits.
float bfloat16ToFloat(std::uint16_t bits);

// Whether elements of this dtype name convert to float32: "float32",
// "float16", "bfloat16", "float64", "int64" and "int32".
bool convertsToFloat(const std::string& dtype);

// Converts count little-endian elements at src to dst (dtype one that
// convertsToFloat accepts other than "float32", whose bytes are copied as they
// are; src need not be aligned). Doubles and integers are
// rounded to the nearest single; doubles beyond its range become infinities.
void convertToFloat(const std::string& dtype, const std::uint8_t* src, std::size_t count, float* dst);

}  // namespace talmera::pth
