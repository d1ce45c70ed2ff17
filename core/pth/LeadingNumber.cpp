#include "pth/LeadingNumber.h"

#include <charconv>
#include <limits>

namespace talmera::pth {
namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and one sign; returns true for a minus.
bool skipSpaceAndSign(std::string_view& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    text.remove_prefix(i);
    return negative;
}

}  // namespace

std::int64_t leadingInteger(std::string_view text) {
    const bool negative = skipSpaceAndSign(text);
    // Accumulated as a negative number so that the lowest value fits.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool clamped = false;
    for (const char c : text) {
        if (!isDigit(c)) break;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10) clamped = true;
        if (!clamped) value = value * 10 - digit;
    }
    if (clamped) return negative ? lowest : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    return value == lowest ? std::numeric_limits<std::int64_t>::max() : -value;
}

double leadingReal(std::string_view text) {
    const bool negative = skipSpaceAndSign(text);
    // from_chars would also take a second sign, "inf" and "nan": only a digit
    // or a point may start the number.
    if (text.empty() || !(isDigit(text[0]) || text[0] == '.')) return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

}  // namespace talmera::pth
