#pragma once
// Reading of command fields. Nothing is ever rejected: numbers are read like
// atoi, strtof and strtod in the C locale (leading white space skipped, the
// longest valid prefix converted, 0 when there is none), whatever locale the
// process runs under, so a host that set a decimal comma changes nothing.

#include <string>
#include <string_view>

namespace talmera {

// Decimal integer with optional sign, as atoi reads it; values beyond the
// range of int are held at its nearest limit.
int readInt(std::string_view field);

// Decimal or exponent form, as strtof and strtod read it.
float readFloat(std::string_view field);
double readDouble(std::string_view field);

// True only for the one-byte field "1".
bool readFlag(std::string_view field);

// An optional path: "-" and the empty field both mean none, given as "".
std::string readOptionalPath(std::string_view field);

}  // namespace talmera
