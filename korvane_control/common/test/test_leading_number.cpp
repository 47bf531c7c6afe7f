#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/leading_number.hpp"

using korvane_common::leading_double;
using korvane_common::leading_int;
using korvane_common::leading_uint64;

TEST(LeadingDouble, ReadsTheNumberStodReads)
{
  struct Case
  {
    const char * text;
    std::optional<double> expected;
  };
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
  const auto nan = leading_double("nan(1)x");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(LeadingDouble, DecimalPointIsIndependentOfTheLocale)
{
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no German locale installed";
  }
  const auto value = leading_double("1.25");
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(value, 1.25);
}

TEST(LeadingInt, ReadsTheNumberStoiReads)
{
  struct Case
  {
    const char * text;
    std::optional<int> expected;
  };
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
