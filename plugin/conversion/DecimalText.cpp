#include "DecimalText.h"

#include <charconv>
#include <cmath>

namespace talmera {

std::string decimalInteger(long long value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return {text, end};
}

std::string fixedFourDecimals(double value) {
    constexpr long long kScale = 10000;
    // Settings never come near this; it only keeps the rounding in range.
    constexpr double kLimit = 1e14;
    if (!std::isfinite(value)) value = 0.0;
    value = std::fmax(-kLimit, std::fmin(kLimit, value));
    const long long scaled = std::llround(value * static_cast<double>(kScale));  // half away from zero
    const long long magnitude = scaled < 0 ? -scaled : scaled;
    std::string fraction = decimalInteger(magnitude % kScale);
    fraction.insert(0, 4 - fraction.size(), '0');
    return (scaled < 0 ? "-" : "") + decimalInteger(magnitude / kScale) + "." + fraction;
}

}  // namespace talmera
