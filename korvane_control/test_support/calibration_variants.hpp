// Calibration files that differ from a good one in one word or list, with the verdict both
// camera nodes must give each for the 640 x 480 frames it states: the file is taken for them,
// or refused (the vision node refuses it as a whole, the bird's-eye node at least for frames of
// that size).
#pragma once

#include <string>
#include <vector>

namespace korvane_control::testing
{

struct CalibrationVariant
{
  const char * name;
  std::string text;
  bool taken;
};

inline std::vector<CalibrationVariant> calibrationVariants()
{
  // A 640 x 480 calibration with `fx`, `cy`, the width and the first coefficient as given.
  const auto file = [](const std::string & fx, const std::string & cy, const std::string & width,
      const std::string & k1) {
      return "image_width: " + width + "\nimage_height: 480\ncamera_matrix:\n  rows: 3\n"
             "  data: [" + fx + ", 0, 320, 0, 600, " + cy + ", 0, 0, 1]\n"
             "distortion_coefficients:\n  data: [" + k1 + ", 0.01, 0, 0, 0]\n";
    };
  // The same with the principal point's `cx` and the distortion list as given.
  const auto lens = [](const std::string & cx, const std::string & distortion) {
      return "image_width: 640\nimage_height: 480\ncamera_matrix:\n  data: [600, 0, " + cx +
             ", 0, 600, 240, 0, 0, 1]\ndistortion_coefficients:\n  data: [" + distortion + "]\n";
    };
  return {
    {"the good file", file("600", "240", "640", "-0.1"), true},
    {"its lens as a list", lens("320", "-0.1, 0.01, 0, 0, 0"), true},
    {"OpenCV's layout",
      "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\ncamera_matrix: !!opencv-matrix\n"
      "   rows: 3\n   cols: 3\n   dt: d\n   data: [ 6.e+02, 0., 320., 0., 600.,\n"
      "       240., 0., 0., 1. ]\ndistortion_coefficients: !!opencv-matrix\n   rows: 1\n"
      "   cols: 5\n   dt: d\n   data: [ -1.e-01, 1.e-02, 0., 0., 0. ]\n", true},
    {"a number in quotes", file("'600'", "\"240\"", "'640'", "'-0.1'"), true},
    {"an exponent without a point", file("6e2", "240", "640", "-1e-1"), true},
    {"a number with junk after it", file("525abc", "240", "640", "-0.1"), false},
    {"junk after a number in quotes", file("600", "'240px'", "640", "-0.1"), false},
    {"a word", file("600", "240", "640", "abc"), false},
    {"a boolean", file("600", "240", "640", "true"), false},
    {"yes", file("600", "240", "yes", "-0.1"), false},
    {"null in a list", file("600", "null", "640", "-0.1"), false},
    {"a list in a list", file("[600]", "240", "640", "-0.1"), false},
    {"a width with a unit", file("600", "240", "640px", "-0.1"), false},
    {"a width with a fraction", file("600", "240", "640.5", "-0.1"), false},
    {"not a number", file(".nan", "240", "640", "-0.1"), false},
    {"a coefficient too large to be a double", file("600", "240", "640", "1e400"), false},
    {"an empty word", file("600", "240", "640", "''"), false},
    {"eight matrix entries",
      "image_width: 640\nimage_height: 480\ncamera_matrix:\n  data: [600, 0, 320, 0, 600, 240, "
      "0, 0]\n", false},
    {"fifteen coefficients",
      "image_width: 640\nimage_height: 480\ncamera_matrix:\n  data: [600, 0, 320, 0, 600, 240, "
      "0, 0, 1]\ndistortion_coefficients:\n  data: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
      "0]\n", false},
    // Within the calibration rule, yet not a lens on these frames: the coefficients fold the
    // frame's edges over, the principal point lies beside the frame.
    {"distortion -10 x 5", lens("320", "-10, -10, -10, -10, -10"), false},
    {"distortion +10 x 5", lens("320", "10, 10, 10, 10, 10"), false},
    {"cx 700 on frames 640 wide", lens("700", "-0.1, 0.01, 0, 0, 0"), false},
    {"no YAML", "image_width: 640\nimage_height: 480\ncamera_matrix:\n  data: [600, 0, 320, 0, "
      "600, 240, 0, 0, 1]\n  - stray\n", false},
  };
}

}  // namespace korvane_control::testing
