#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/calibration_rule.hpp"

using namespace korvane_common;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Intrinsics
{
  double fx = 600, fy = 600, cx = 320, cy = 240, width = 640;
  std::vector<double> distortion = {-0.1, 0.01, 0, 0, 0};
};

}  // namespace

TEST(CalibrationRule, FirstRefusedValueNamed)
{
  struct Case
  {
    const char * name;
    Intrinsics k;
    std::optional<std::string> problem;  // describe() of the refusal
  };
  const auto with = [](auto change) {
      Intrinsics k;
      change(k);
      return k;
    };
  const std::vector<Case> cases = {
    {"a usual camera", Intrinsics{}, std::nullopt},
    {"no coefficients", with([](Intrinsics & k) {k.distortion.clear();}), std::nullopt},
    {"fx 0", with([](Intrinsics & k) {k.fx = 0;}), "fx=0"},
    {"fx negative", with([](Intrinsics & k) {k.fx = -600;}), "fx=-600"},
    {"fx nan", with([](Intrinsics & k) {k.fx = kNaN;}), "fx=nan"},
    {"fx inf", with([](Intrinsics & k) {k.fx = kInf;}), "fx=inf"},
    {"fx 1e-300: above 0, yet no camera", with([](Intrinsics & k) {k.fx = 1e-300;}),
      "fx=1e-300"},
    {"fy 1e300: finite, yet no camera", with([](Intrinsics & k) {k.fy = 1e300;}), "fy=1e+300"},
    {"focal lengths at a hundredth and a hundred widths",
      with([](Intrinsics & k) {k.fx = 6.4; k.fy = 64000;}), std::nullopt},
    {"fx just under a hundredth of the width", with([](Intrinsics & k) {k.fx = 6.39;}),
      "fx=6.39"},
    {"fy just over a hundred widths", with([](Intrinsics & k) {k.fy = 64001;}), "fy=64001"},
    {"cx nan", with([](Intrinsics & k) {k.cx = kNaN;}), "cx=nan"},
    {"cy 1e300", with([](Intrinsics & k) {k.cy = 1e300;}), "cy=1e+300"},
    {"centre ten widths out either way", with([](Intrinsics & k) {k.cx = -6400; k.cy = 6400;}),
      std::nullopt},
    {"cx past ten widths", with([](Intrinsics & k) {k.cx = 6400.5;}), "cx=6400.5"},
    {"a coefficient nan", with([](Intrinsics & k) {k.distortion[1] = kNaN;}),
      "distortion_coefficients[1]=nan"},
    {"a coefficient 1e30", with([](Intrinsics & k) {k.distortion[4] = 1e30;}),
      "distortion_coefficients[4]=1e+30"},
    {"coefficients at -10 and 10", with([](Intrinsics & k) {k.distortion = {-10, 10};}),
      std::nullopt},
    {"a coefficient just past -10", with([](Intrinsics & k) {k.distortion = {0, -10.01};}),
      "distortion_coefficients[1]=-10.01"},
    {"the first refused field is named", with([](Intrinsics & k) {k.fy = 0; k.cx = kNaN;}),
      "fy=0"},
    // Without a stated width the bounds hold for some frame from 1 to 4096 pixels wide.
    {"no width: a small lens", with([](Intrinsics & k) {k.width = 0; k.fx = 0.01;}),
      std::nullopt},
    {"no width: fx below a hundredth of a pixel",
      with([](Intrinsics & k) {k.width = 0; k.fx = 0.0099;}), "fx=0.0099"},
    {"no width: the centre within ten of the widest frames",
      with([](Intrinsics & k) {k.width = kNaN; k.cy = 40960;}), std::nullopt},
    {"no width: cy past them", with([](Intrinsics & k) {k.width = -1; k.cy = 40961;}),
      "cy=40961"},
    {"a stated width of 1: fx 1e307 is refused",
      with([](Intrinsics & k) {k.width = 1; k.fx = 1e307; k.cx = 1; k.cy = 1;}), "fx=1e+307"},
  };
  for (const Case & c : cases) {
    const auto problem = calibration_problem(
      c.k.fx, c.k.fy, c.k.cx, c.k.cy, c.k.width, c.k.distortion);
    ASSERT_EQ(problem.has_value(), c.problem.has_value()) << c.name;
    if (problem) {
      EXPECT_EQ(describe(*problem), *c.problem) << c.name;
    }
  }
}
