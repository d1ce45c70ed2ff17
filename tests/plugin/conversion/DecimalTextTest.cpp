/*
 * Checks fixedFourDecimals, which rounds to four places half away from zero and prints tiny
 * negatives as "0.0000", and decimalInteger's plain integers.
 */
#include "conversion/DecimalText.h"

#include <gtest/gtest.h>

namespace talmera {
namespace {

TEST(DecimalText, FourDecimalsRoundHalfAwayFromZero) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.75, "0.7500"},    {0.03125, "0.0313"}, {-0.03125, "-0.0313"}, {0.33f, "0.3300"},
        {0.0, "0.0000"},     {1.0, "1.0000"},     {-0.5, "-0.5000"},     {0.00004, "0.0000"},
        {-0.00004, "0.0000"}, {0.99995, "1.0000"}, {12.34567, "12.3457"}, {0.1f, "0.1000"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixedFourDecimals(c.value), c.text) << c.value;
}

TEST(DecimalText, IntegersCarryOnlyAMinusSign) {
    EXPECT_EQ(decimalInteger(-2), "-2");
    EXPECT_EQ(decimalInteger(0), "0");
    EXPECT_EQ(decimalInteger(12), "12");
}

}  // namespace
}  // namespace talmera
