/*
 * Pins down how doubles become text and how they are rounded, using tables that compare results
 * exactly, with no tolerance. The text functions cover the shortest form that reads back, a fixed
 * number of decimals, and a number of significant digits. The rounding functions return a double
 * or a 64-bit integer and send ties to the even neighbour. Signed zeros, infinities, NaN and the
 * edges of the ranges are covered too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane_common/number_text.hpp"

using namespace korvane_common;

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Shared by the tests whose function needs no argument but the value.
struct TextCase
{
  double value;
  const char * text;
};
}  // namespace

TEST(DoubleText, ShortestRoundTripInFixedOrExponentLayout)
{
  // The digits are as few as still identify the double: 0.1 + 0.2 needs 17 of them, since 0.3
  // names a different double. A whole number in fixed layout keeps ".0", and an exponent has at
  // least two digits.
  const std::vector<TextCase> cases = {
    {2.0, "2.0"},
    {100000.0, "100000.0"},
    {0.1 + 0.2, "0.30000000000000004"},
    {0.144, "0.144"},
    {12.0, "12.0"},
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {-0.5, "-0.5"},
    {1.0 / 3.0, "0.3333333333333333"},
    // the fixed range ends at one ten-thousandth and just below 1e16
    {0.0001, "0.0001"},
    {0.00012345, "0.00012345"},
    {1e-5, "1e-05"},
    {1.2345e-05, "1.2345e-05"},
    {1e15, "1000000000000000.0"},
    {9999999999999998.0, "9999999999999998.0"},
    {1e16, "1e+16"},
    {12345678901234567.0, "1.2345678901234568e+16"},
    {1e22, "1e+22"},
    {1.5e300, "1.5e+300"},
    {5e-324, "5e-324"},
    {-1e-7, "-1e-07"},
    {kInf, "inf"},
    {-kInf, "-inf"},
    {kNaN, "nan"},
    {-kNaN, "nan"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(double_text(c.value), c.text) << c.text;
  }
}

TEST(DoubleText, ReadsBackToTheSameDouble)
{
  // The last two values are the smallest normal double and the largest finite one.
  for (double v : {0.1, 1.0 / 7.0, 123456.789e-300, 2.2250738585072014e-308, 1.7976931348623157e308}) {
    EXPECT_EQ(std::stod(double_text(v)), v) << double_text(v);
  }
}

TEST(FormatFixed, RoundsTheExactBinaryValueAndNeverWritesMinusNan)
{
  struct Case
  {
    double value;
    int decimals;
    const char * text;
  };
  // Ties exist only where the binary value is exactly halfway: 0.375 lies between 0.37 and 0.38
  // and goes to the even 8, and 20.5 goes down to 20 while 21.5 goes up to 22. A negative count of
  // decimals acts as 0, so 3.0 with -1 gives "3".
  const std::vector<Case> cases = {
    {2.675, 2, "2.67"},      // the double lies just below the half
    {0.125, 2, "0.12"},      // exact half, to even
    {0.375, 2, "0.38"},
    {-0.0001, 2, "-0.00"},
    {20.5, 0, "20"},
    {21.5, 0, "22"},
    {60.0, 0, "60"},
    {0.4, 0, "0"},
    {-5.0, 0, "-5"},
    {55.0, 1, "55.0"},
    {0.75, 2, "0.75"},
    {1e20, 2, "100000000000000000000.00"},
    {3.0, -1, "3"},
    {kInf, 2, "inf"},
    {-kInf, 1, "-inf"},
    {kNaN, 2, "nan"},
    {-kNaN, 2, "nan"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.text;
  }
}

TEST(FormatGeneral, SixSignificantDigitsByDefault)
{
  const std::vector<TextCase> cases = {
    {20.0, "20"},
    {-0.0, "-0"},
    {1e-5, "1e-05"},
    {2.5e6, "2.5e+06"},
    {384 * 0.05, "19.2"},
    {0.05, "0.05"},
    {1e16, "1e+16"},
    {123456789.0, "1.23457e+08"},
    {0.0001, "0.0001"},
    {kInf, "inf"},
    {-kInf, "-inf"},
    {-kNaN, "nan"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(format_general(c.value), c.text) << c.text;
  }
  EXPECT_EQ(format_general(3.14159, 3), "3.14");
  // A precision of 0 counts as one significant digit.
  EXPECT_EQ(format_general(3.14159, 0), "3");
}

TEST(RoundDecimals, TiesGoToEvenOnTheExactBinaryValue)
{
  struct Case
  {
    double value;
    int decimals;
    double expected;
  };
  // 1/16 is exactly 0.0625, a tie that goes to 0.062, while 3/16 = 0.1875 goes to 0.188. 1e300 and
  // the request for 400 decimals must return the value unchanged, without overflowing on the way.
  const std::vector<Case> cases = {
    {1.0 / 16.0, 3, 0.062},
    {3.0 / 16.0, 3, 0.188},
    {-1.0 / 16.0, 3, -0.062},
    {2.675, 2, 2.67},
    {0.0005, 3, 0.001},       // the double of 0.0005 lies just above the half
    {0.9995, 3, 1.0},         // and so does this one
    {2.0, 3, 2.0},
    {2.5, 0, 2.0},
    {3.5, 0, 4.0},
    {123.456789, 3, 123.457},
    {1e300, 3, 1e300},
    {0.1, 400, 0.1},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(round_decimals(c.value, c.decimals), c.expected)
      << c.value << " to " << c.decimals;
  }
}

TEST(RoundDecimals, KeepsTheSignOfZeroAndPassesNonFiniteValues)
{
  const double r = round_decimals(-0.0001, 3);
  // -0.0 equals 0.0, so this check alone would miss a lost sign; signbit tells them apart.
  EXPECT_EQ(r, 0.0);
  EXPECT_TRUE(std::signbit(r));
  EXPECT_EQ(round_decimals(kInf, 3), kInf);
  EXPECT_EQ(round_decimals(-kInf, 3), -kInf);
  EXPECT_TRUE(std::isnan(round_decimals(kNaN, 3)));
  // A negative count throws here, whereas format_fixed accepts it.
  EXPECT_THROW(round_decimals(1.0, -1), std::invalid_argument);
}

TEST(RoundHalfEven, HalvesToEvenAndSaturates)
{
  struct Case
  {
    double value;
    std::int64_t expected;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // 4503599627370497 is 2^52 + 1, where adding 0.5 and taking the floor would give ...498.
  // 9.2233720368547758e18 is 2^63, one more than kMax, so it saturates; -2^63 is kMin itself. NaN
  // gives 0.
  const std::vector<Case> cases = {
    {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
    {0.4999999999999999, 0}, {2.5000000000000004, 3}, {-0.0, 0}, {7.0, 7},
    {4503599627370497.0, 4503599627370497},   // above 2^52 every double is whole
    {9.2233720368547758e18, kMax}, {1e300, kMax}, {kInf, kMax},
    {-9.2233720368547758e18, kMin}, {-1e300, kMin}, {-kInf, kMin},
    {kNaN, 0},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(round_half_even(c.value), c.expected) << c.value;
  }
}
