/*
 * Checks leadingInteger and leadingReal. Each reads the number at the start of a text after
 * optional whitespace and one sign, and ignores whatever follows it. Both give zero when no number
 * starts the text. Integers clamp to the int64 range, while reals give 0.0 for infinity, NaN and
 * overflow.
 */
#include "pth/LeadingNumber.h"

#include <gtest/gtest.h>

#include <limits>

namespace talmera::pth {
namespace {

TEST(LeadingNumber, Integers) {
    EXPECT_EQ(leadingInteger("40000"), 40000);
    EXPECT_EQ(leadingInteger(" \t\n-12abc"), -12);
    EXPECT_EQ(leadingInteger("+3"), 3);
    EXPECT_EQ(leadingInteger("44.1k"), 44);
    EXPECT_EQ(leadingInteger("abc"), 0);
    EXPECT_EQ(leadingInteger("- 5"), 0);
    EXPECT_EQ(leadingInteger(""), 0);
    EXPECT_EQ(leadingInteger("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    // One past the int64 maximum clamps to it, with no wrap and no failure.
    EXPECT_EQ(leadingInteger("9223372036854775808"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(leadingInteger("-9223372036854775809"), std::numeric_limits<std::int64_t>::min());
}

TEST(LeadingNumber, Reals) {
    EXPECT_EQ(leadingReal("44.1k"), 44.1);
    EXPECT_EQ(leadingReal("  -2.5e3x"), -2500.0);
    EXPECT_EQ(leadingReal(".5k"), 0.5);
    EXPECT_EQ(leadingReal("+40k"), 40.0);
    EXPECT_EQ(leadingReal("k"), 0.0);
    EXPECT_EQ(leadingReal("--4"), 0.0);
    EXPECT_EQ(leadingReal("infk"), 0.0);
    EXPECT_EQ(leadingReal("nan"), 0.0);
    EXPECT_EQ(leadingReal("1e999k"), 0.0);
}

}  // namespace
}  // namespace talmera::pth
