/*
 * Checks the readers that take a number from the start of a text and ignore what follows it,
 * against tables of texts and expected results. The double, int and uint64 readers return an empty
 * optional when no number starts the text or when it is out of range. The float reader instead
 * returns a struct with the value, the length consumed and a range flag. One test repeats some
 * double and float checks under a comma-decimal locale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/leading_number.hpp"
#include "numeric_locale.hpp"

using korvane_common::leading_double;
using korvane_common::leading_float;
using korvane_common::leading_int;
using korvane_common::leading_uint64;
using korvane_control::testing::kGermanLocale;
using korvane_control::testing::NumericLocale;

TEST(LeadingDouble, ReadsTheNumberStodReads)
{
  struct Case
  {
    const char * text;
    std::optional<double> expected;
  };
  // Leading blanks are skipped and reading stops at the first character that cannot continue the
  // number. A hexadecimal text has a binary exponent: 0x1.8p1 is 1.5 * 2 = 3.
  const std::vector<Case> cases = {
    {"0.16 # note", 0.16},
    {" \t\n2.5e3,", 2500.0},
    {"-.5", -0.5},
    {"0x1.8p1", 3.0},
    {"inf", HUGE_VAL},
    {"-Infinity]", -HUGE_VAL},
    {"1e308", 1e308},
    // out_of_range for std::stod
    {"1e309", std::nullopt},
    {"1e-400", std::nullopt},
    // invalid_argument for std::stod
    {"", std::nullopt},
    {"\"3\"", std::nullopt},
    {"true", std::nullopt},
    {"null", std::nullopt},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(leading_double(c.text), c.expected) << c.text;
  }
  // NaN compares unequal to itself, so it cannot stand in the table above.
  const auto nan = leading_double("nan(1)x");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(LeadingFloat, ReadsTheNumberStrtofReadsAndWhereItEnds)
{
  struct Case
  {
    const char * text;
    float value;
    // Counts from the start of the text, skipped blanks included: " \t-.5,2" gives 2 + 3 = 5. Zero
    // means that no number was found.
    std::size_t length;
    // False only for a number that was found but does not fit; a text without a number keeps it
    // true, so length must be checked as well.
    bool in_range;
  };
  const std::vector<Case> cases = {
    {"0.16 # note", 0.16f, 4, true},
    {" \t-.5,2", -0.5f, 5, true},
    {"2.5e3x", 2500.0f, 5, true},
    {"0x1.8p1", 3.0f, 7, true},
    {"-inf,1", -HUGE_VALF, 4, true},
    // Beyond float's range, though not double's: the value strtof gives, and the end.
    {"1e39 XYZ", HUGE_VALF, 4, false},
    {"1e-50", 0.0f, 5, false},
    {"", 0.0f, 0, true},
    {"x1", 0.0f, 0, true},
    {",5", 0.0f, 0, true},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.text);
    const korvane_common::LeadingFloat number = leading_float(c.text);
    EXPECT_EQ(number.value, c.value);
    EXPECT_EQ(number.length, c.length);
    EXPECT_EQ(number.in_range, c.in_range);
  }
  const auto nan = leading_float("nan)");
  EXPECT_TRUE(std::isnan(nan.value));
  EXPECT_EQ(nan.length, 3u);
}

// Under a locale whose decimal point is a comma the point still reads as one, and the comma
// ends the number.
TEST(LeadingDouble, DecimalPointIsIndependentOfTheLocale)
{
  const NumericLocale german(kGermanLocale);
  // Without a comma locale in force the checks below would pass even for a reader that follows the
  // locale, so the test is skipped rather than passed.
  if (!german.comma_decimal_point()) {
    GTEST_SKIP() << kGermanLocale << " is not installed (tools/deps.sh generates it)";
  }
  EXPECT_EQ(leading_double("1.25"), 1.25);
  EXPECT_EQ(leading_double("1,25"), 1.0);
  const korvane_common::LeadingFloat point = leading_float("1.25;");
  EXPECT_EQ(point.value, 1.25f);
  EXPECT_EQ(point.length, 4u);
  const korvane_common::LeadingFloat comma = leading_float("1,25");
  EXPECT_EQ(comma.value, 1.0f);
  EXPECT_EQ(comma.length, 1u);
}

TEST(LeadingInt, ReadsTheNumberStoiReads)
{
  struct Case
  {
    const char * text;
    std::optional<int> expected;
  };
  // The limits of a 32-bit int are accepted and one step past either is refused. The minimum is
  // written as a subtraction because 2147483648 does not fit an int literal.
  const std::vector<Case> cases = {
    {"3.9", 3},
    {"  -42abc", -42},
    {"+7", 7},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"\"3\"", std::nullopt},
    {"true", std::nullopt},
    {"", std::nullopt},
    {"- 3", std::nullopt},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(leading_int(c.text), c.expected) << c.text;
  }
}

TEST(LeadingUint64, ReadsTheNumberStoullReads)
{
  struct Case
  {
    const char * text;
    std::optional<std::uint64_t> expected;
  };
  // Negative texts are taken modulo 2^64, so -18446744073709551615 becomes 2^64 -
  // 18446744073709551615 = 1. Only a magnitude of 2^64 or more is out of range.
  const std::vector<Case> cases = {
    {"70000&", 70000u},
    {" +12x", 12u},
    {"18446744073709551615", 18446744073709551615u},
    {"18446744073709551616", std::nullopt},
    // A minus sign wraps, as for std::stoull.
    {"-1", 18446744073709551615u},
    {"-18446744073709551615", 1u},
    {"abc", std::nullopt},
    {"", std::nullopt},
    {"-", std::nullopt},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(leading_uint64(c.text), c.expected) << c.text;
  }
}
