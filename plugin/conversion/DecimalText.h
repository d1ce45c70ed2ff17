#pragma once
// Numbers for the engine's command fields, written without the process
// locale: hosts set locales, and a decimal comma would make the engine read
// another value.

#include <string>

namespace talmera {

// Fixed point with exactly four decimals, rounded half away from zero:
// 0.75 gives "0.7500", 0.03125 gives "0.0313", -0.5 gives "-0.5000".
std::string fixedFourDecimals(double value);

// Decimal integer, "-" before negative values.
std::string decimalInteger(long long value);

}  // namespace talmera
