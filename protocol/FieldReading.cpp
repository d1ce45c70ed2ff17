/*
 * Implements the field readers without consulting the process locale. Integers are parsed by hand.
 * Floats and doubles go through strtof_l and strtod_l with one C locale object, created on first
 * use.
 */
#include "FieldReading.h"

#include <climits>
#include <cstdlib>
#include <locale.h>

namespace talmera {
namespace {

locale_t cLocale() {
    // A function-local static, so newlocale runs once, on the first float or double read, and the
    // object is reused after that.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

// These are the six bytes isspace accepts in the C locale, so the skip is the same under any
// locale.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int readInt(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && isCSpace(field[i])) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        // Holding the running value at INT_MAX + 1 keeps the long long from overflowing for any
        // number of digits. It still leaves room for INT_MIN: "-2147483648" negates 2147483648 to
        // INT_MIN, while "99999999999" ends at INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

float readFloat(std::string_view field) {
    // The copy adds the NUL terminator that strtof_l needs and a string_view does not carry.
    const std::string text(field);
    return strtof_l(text.c_str(), nullptr, cLocale());
}

double readDouble(std::string_view field) {
    const std::string text(field);
    return strtod_l(text.c_str(), nullptr, cLocale());
}

bool readFlag(std::string_view field) { return field == "1"; }

std::string readOptionalPath(std::string_view field) {
    if (field == "-") return {};
    return std::string(field);
}

}  // namespace talmera
