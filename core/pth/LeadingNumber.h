#pragma once
// The number at the start of a text, read the same way whatever the process
// locale (metadata values such as "44.1k" or "40000").

#include <cstdint>
#include <string_view>

namespace talmera::pth {

// Leading white space, an optional sign and decimal digits up to the first
// other character; values beyond the 64-bit range are clamped to its ends;
// 0 when there are no digits.
std::int64_t leadingInteger(std::string_view text);

// Leading white space, an optional sign, digits with an optional fraction and
// exponent, up to the first character that does not fit; 0 when there is none
// or when it lies beyond the range of a double.
double leadingReal(std::string_view text);

}  // namespace talmera::pth
