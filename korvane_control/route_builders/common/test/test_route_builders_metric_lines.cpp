/*
 * Checks the text lines that carry metrics, errors and warnings. Each call writes one
 * newline-terminated line to the stream it is given, and the type of the value decides how a
 * metric is formatted.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "korvane_route_builders/metric_lines.hpp"

namespace kr = korvane_route_builders;

TEST(MetricLines, RealsInSixSignificantDigitsEverythingElsePlain)
{
  struct Case
  {
    double value;
    const char * line;
  };
  // Reals are rounded to six significant digits, trailing zeros are dropped, and large or tiny
  // values switch to an exponent: 1234567 becomes 1.23457e+06. The sign of negative zero is kept.
  const Case reals[] = {
    {20.0, "x = 20\n"},
    {-0.0, "x = -0\n"},
    {1e-05, "x = 1e-05\n"},
    {2.5e+06, "x = 2.5e+06\n"},
    {0.05, "x = 0.05\n"},
    {384 * 0.05, "x = 19.2\n"},       // slightly above 19.2 in double precision
    {123456.0, "x = 123456\n"},
    {1234567.0, "x = 1.23457e+06\n"},
    {0.0001, "x = 0.0001\n"},
    {0.502, "x = 0.502\n"},
  };
  for (const Case & tc : reals) {
    std::ostringstream out;
    kr::print_metric(out, "x", tc.value);
    EXPECT_EQ(out.str(), tc.line);
  }

  std::ostringstream out;
  kr::print_metric(out, "x", 7);
  // Integers keep all their digits; as a real, 16000000 would print as 1.6e+07.
  kr::print_metric(out, "big", std::size_t{4000} * 4000);
  kr::print_metric(out, "negative", std::int64_t{-3});
  kr::print_metric(out, "name", std::string("grid_0"));
  kr::print_metric(out, "single", 0.5f);  // a 32-bit real is a real too
  EXPECT_EQ(out.str(), "x = 7\nbig = 16000000\nnegative = -3\nname = grid_0\nsingle = 0.5\n");
}

TEST(MetricLines, MessageLinesGoToTheStreamGiven)
{
  std::ostringstream out;
  std::ostringstream err;
  kr::print_error(err, "map YAML not found: /maps/x.yaml");
  kr::print_warning(err, "no free space available for Poisson sampling");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(
    err.str(),
    "ERROR: map YAML not found: /maps/x.yaml\n"
    "WARNING: no free space available for Poisson sampling\n");
}
