/*
 * Checks which camera intrinsics calibration_problem accepts, and that describe() names the
 * refused field with its value. The table test starts each case from one valid 640 x 480 camera,
 * changes only the fields under test, and expects either acceptance or an exact text. A second
 * test runs focal lengths proportional to the frame over sizes from 1 to 4096 pixels, and the last
 * covers how describe() prints a written word and a negative zero.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/calibration_rule.hpp"

using namespace korvane_common;

namespace
{

// NaN compares false with every bound, so a check written as value < low || value > high would let
// it through; the cases that use it guard against that form.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The camera the cases start from. It passes as it stands, so a refusal can come only from the
// fields a case changes.
struct Intrinsics
{
  double fx = 600, fy = 600, cx = 320, cy = 240;
  // Either side can be reset() to mean that it was not stated, which the last cases of the table
  // use.
  StatedSize size{640.0, 480.0};
  std::vector<double> distortion = {-0.1, 0.01, 0, 0, 0};
};

}  // namespace

TEST(CalibrationRule, FirstRefusedValueNamed)
{
  // A problem of nullopt means the intrinsics are accepted. A text must match in full, so a change
  // to the wording or number format of describe() fails here too.
  struct Case
  {
    const char * name;
    Intrinsics k;
    std::optional<std::string> problem;  // describe() of the refusal
  };
  // Each call changes a fresh Intrinsics, so no case sees the edits of another.
  const auto with = [](auto change) {
      Intrinsics k;
      change(k);
      return k;
    };
  // A focal length is bounded by a hundredth and a hundred times the side on its own axis: 6.4 to
  // 64000 for fx at width 640, 4.8 to 48000 for fy at height 480. Where a case breaks two rules,
  // its text fixes the order of the checks: a side before fx, fy before cx. The case with a width
  // of 1 has to lower fx to 1, as the usual 600 would exceed 100.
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
    {"focal lengths at a hundredth and a hundred sides",
      with([](Intrinsics & k) {k.fx = 6.4; k.fy = 48000;}), std::nullopt},
    {"fx just under a hundredth of the width", with([](Intrinsics & k) {k.fx = 6.39;}),
      "fx=6.39"},
    {"fy against the height: just over a hundred heights",
      with([](Intrinsics & k) {k.fy = 48000.5;}), "fy=48000.5"},
    {"fy just under a hundredth of the height", with([](Intrinsics & k) {k.fy = 4.79;}),
      "fy=4.79"},
    {"the value in its shortest text", with([](Intrinsics & k) {k.fx = 64000.01;}),
      "fx=64000.01"},
    {"cx nan", with([](Intrinsics & k) {k.cx = kNaN;}), "cx=nan"},
    {"cy 1e300", with([](Intrinsics & k) {k.cy = 1e300;}), "cy=1e+300"},
    {"centre ten sides out either way", with([](Intrinsics & k) {k.cx = -6400; k.cy = 4800;}),
      std::nullopt},
    {"cx past ten widths", with([](Intrinsics & k) {k.cx = 6400.5;}), "cx=6400.5"},
    {"cy past ten heights", with([](Intrinsics & k) {k.cy = -4801;}), "cy=-4801"},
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
    // A stated side is a whole number of pixels from 1 to 4096, and comes first.
    {"width 0", with([](Intrinsics & k) {k.size.width = 0.0; k.fx = kNaN;}), "image_width=0"},
    {"width 4097", with([](Intrinsics & k) {k.size.width = 4097.0;}), "image_width=4097"},
    {"width 1e12 with fx 1e13", with([](Intrinsics & k) {k.size.width = 1e12; k.fx = 1e13;}),
      "image_width=1e+12"},
    {"width 64.5", with([](Intrinsics & k) {k.size.width = 64.5;}), "image_width=64.5"},
    {"width nan", with([](Intrinsics & k) {k.size.width = kNaN;}), "image_width=nan"},
    {"height -480", with([](Intrinsics & k) {k.size.height = -480.0;}), "image_height=-480"},
    {"height inf", with([](Intrinsics & k) {k.size.height = kInf;}), "image_height=inf"},
    {"sides of 1 and 4096",
      with([](Intrinsics & k) {k.size = {1.0, 4096.0}; k.fx = 1; k.cx = 0.5;}), std::nullopt},
    // Without a stated side the bounds hold for some frame from 1 to 4096 pixels.
    {"no width: a small lens", with([](Intrinsics & k) {k.size.width.reset(); k.fx = 0.01;}),
      std::nullopt},
    {"no width: fx below a hundredth of a pixel",
      with([](Intrinsics & k) {k.size.width.reset(); k.fx = 0.0099;}), "fx=0.0099"},
    {"no height: fy up to a hundred of the tallest frames",
      with([](Intrinsics & k) {k.size.height.reset(); k.fy = 409600;}), std::nullopt},
    {"no height: the centre within ten of the tallest frames",
      with([](Intrinsics & k) {k.size.height.reset(); k.cy = 40960;}), std::nullopt},
    {"no height: cy past them", with([](Intrinsics & k) {k.size.height.reset(); k.cy = 40961;}),
      "cy=40961"},
    {"a stated width of 1: fx 1e307 is refused",
      with([](Intrinsics & k) {k.size = {1.0, 1.0}; k.fx = 1e307; k.cx = 1; k.cy = 1;}),
      "fx=1e+307"},
  };
  for (const Case & c : cases) {
    const auto problem = calibration_problem(
      c.k.fx, c.k.fy, c.k.cx, c.k.cy, c.k.size, c.k.distortion);
    // ASSERT leaves the test at the first mismatch, so *c.problem below is read only when it holds
    // a text.
    ASSERT_EQ(problem.has_value(), c.problem.has_value()) << c.name;
    if (problem) {
      EXPECT_EQ(describe(*problem), *c.problem) << c.name;
    }
  }
}

TEST(CalibrationRule, FieldOfViewDefaultsPassForEveryFrameSize)
{
  // The defaults' focal lengths are about 0.76 width and 0.99 height, the centre half of each.
  for (const double width : {1.0, 2.0, 640.0, 4096.0}) {
    for (const double height : {1.0, 3.0, 480.0, 4096.0}) {
      // Dividing half a side by a constant keeps the focal length in a fixed ratio to that side:
      // at width 1, fx is about 0.755, well above the bound of 0.01.
      EXPECT_FALSE(calibration_problem(
          width / 2 / 0.6618855611956914, height / 2 / 0.5051363480895523, width / 2,
          height / 2, StatedSize{width, height}, {})) << width << " x " << height;
    }
  }
}

TEST(CalibrationRule, AWordIsShownAsWritten)
{
  // The third member is the text as written; when given, it is printed in place of the number,
  // here .nan rather than 0.
  EXPECT_EQ(describe(CalibrationProblem{"distortion_coefficients[0]", 0.0, ".nan"}),
    "distortion_coefficients[0]=.nan");
  // With no text the number itself is printed, and negative zero keeps its sign.
  EXPECT_EQ(describe(CalibrationProblem{"fx", -0.0, {}}), "fx=-0");
}
