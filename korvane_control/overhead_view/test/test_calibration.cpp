// The calibration file reader and the field-of-view defaults.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "../../test_support/calibration_variants.hpp"
#include "../../test_support/scatter_fixtures.hpp"
#include "korvane_common/calibration_rule.hpp"
#include "korvane_overhead_view/calibration.hpp"

using korvane_control::_load_calibration;
using korvane_control::CameraCalibration;

namespace
{

// Writes calibration texts to a temporary folder, reads them back with _load_calibration and
// checks which yield a CameraCalibration, with which numbers, and which yield an empty optional.
// The fixture's load puts each text under one file name, so a later text takes the place of the
// earlier one. The reader is first checked alone; the test against calibrationVariants then adds
// the two checks that follow it, calibration_refusal and frame_size_problem. The last test needs
// no file: it checks the intrinsics that fov_intrinsics derives from a frame size.
const char * const kRosLayout =
  "image_width: 640\n"
  "image_height: 480\n"
  "camera_name: front\n"
  "camera_matrix:\n"
  "  rows: 3\n"
  "  cols: 3\n"
  "  data: [600.5, 0, 320.25, 0, 601.75, 240.5, 0, 0, 1]\n"
  "distortion_model: plumb_bob\n"
  "distortion_coefficients:\n"
  "  rows: 1\n"
  "  cols: 5\n"
  "  data: [-0.1, 0.01, 0.001, -0.002, 0.0]\n";

// Compares doubles exactly, so both layouts must parse to what the same C++ literals give. In the
// row-major matrix fx, cx, fy and cy sit at indices 0, 2, 4 and 5: 600.5, 320.25, 601.75 and
// 240.5.
void expect_ros_values(const std::optional<CameraCalibration> & c)
{
  // A failed ASSERT returns from this helper alone: it guards the dereferences below, but the
  // calling test goes on.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->fx, 600.5);
  EXPECT_EQ(c->fy, 601.75);
  EXPECT_EQ(c->cx, 320.25);
  EXPECT_EQ(c->cy, 240.5);
  EXPECT_EQ(c->image_width, 640);
  EXPECT_EQ(c->image_height, 480);
  EXPECT_EQ(c->distortion, (std::vector<double>{-0.1, 0.01, 0.001, -0.002, 0.0}));
}

class CalibrationFile : public ::testing::Test
{
protected:
  std::optional<CameraCalibration> load(const std::string & text)
  {
    const std::string path = folder_ / "calibration.yaml";
    scatter_test::write_text(path, text);
    return _load_calibration(path);
  }
  scatter_test::TempFolder folder_;
};

}  // namespace

TEST_F(CalibrationFile, RosAndOpenCvLayoutsGiveTheSameValues)
{
  expect_ros_values(load(kRosLayout));

  const std::string path = folder_ / "opencv.yaml";
  {
    // The inner block ends the storage's life, which closes the file; without it the checks below
    // could read a file not yet fully written.
    cv::FileStorage storage(path, cv::FileStorage::WRITE | cv::FileStorage::FORMAT_YAML);
    storage << "image_width" << 640 << "image_height" << 480;
    storage << "camera_matrix" <<
      (cv::Mat_<double>(3, 3) << 600.5, 0, 320.25, 0, 601.75, 240.5, 0, 0, 1);
    storage << "distortion_coefficients" <<
      (cv::Mat_<double>(1, 5) << -0.1, 0.01, 0.001, -0.002, 0.0);
  }
  // These two checks prove that OpenCV wrote its own header and matrix tag; without them the test
  // could pass on a second plain YAML file.
  ASSERT_EQ(scatter_test::read_text(path).rfind("%YAML:1.0", 0), 0u);
  ASSERT_NE(scatter_test::read_text(path).find("!!opencv-matrix"), std::string::npos);
  expect_ros_values(_load_calibration(path));
}

TEST_F(CalibrationFile, AcceptedForms)
{
  struct Case
  {
    const char * name;
    std::string text;
    std::vector<double> distortion;
  };
  // Mixes plain integers, a fraction and quoted numbers: '48' and '601.5' must come out as 48 and
  // 601.5. The matrix is a bare sequence here, without rows, cols and data.
  const std::string base =
    "image_width: 99.9\nimage_height: '48'\ncamera_matrix: [600, 0, 320, 0, '601.5', 240, 0, 0, 1]\n";
  const std::vector<Case> cases = {
    {"distortion absent", base, {}},
    {"distortion null", base + "distortion_coefficients: null\n", {}},
    {"distortion empty", base + "distortion_coefficients: []\n", {}},
    {"distortion bare sequence", base + "distortion_coefficients: [0.5, 1]\n", {0.5, 1.0}},
    {"six coefficients kept as read",
      base + "distortion_coefficients: {data: [1, 2, 3, 4, 5, 6]}\n", {1, 2, 3, 4, 5, 6}},
    {"directive further down and an unknown tag",
      "%YAML 1.1\n" + base + "%YAML:1.0 again\ndistortion_coefficients: !!python/list [0.25]\n",
      {0.25}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const auto calibration = load(c.text);
    ASSERT_TRUE(calibration);
    EXPECT_EQ(calibration->fx, 600.0);
    EXPECT_EQ(calibration->fy, 601.5);
    EXPECT_EQ(calibration->cx, 320.0);
    EXPECT_EQ(calibration->cy, 240.0);
    // As written: the node's calibration rule then refuses a width of 99.9 pixels.
    EXPECT_EQ(calibration->image_width, 99.9);
    EXPECT_EQ(calibration->image_height, 48);
    // An absent key, a null and an empty list all end as an empty vector, so later code cannot
    // tell them apart.
    EXPECT_EQ(calibration->distortion, c.distortion);
  }
}

TEST_F(CalibrationFile, UnusableFilesGiveNothing)
{
  const std::string size = "image_width: 640\nimage_height: 480\n";
  const std::string matrix = "camera_matrix: [600, 0, 320, 0, 600, 240, 0, 0, 1]\n";
  // Six matrix entries already hold fx, cx, fy and cy, yet they are refused like five, while the
  // nine of the accepted forms pass. Likewise fifteen coefficients are refused where six are kept.
  const std::vector<std::pair<const char *, std::string>> cases = {
    {"five matrix entries", size + "camera_matrix: [600, 0, 320, 0, 600]\n"},
    {"no image_height", "image_width: 640\n" + matrix},
    {"no camera_matrix", size},
    {"matrix mapping without data", size + "camera_matrix: {rows: 3, cols: 3}\n"},
    {"distortion mapping without data", size + matrix + "distortion_coefficients: {rows: 1}\n"},
    {"fifteen coefficients",
      size + matrix + "distortion_coefficients: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]\n"},
    {"focal length not a number", size + "camera_matrix: [wide, 0, 320, 0, 600, 240, 0, 0, 1]\n"},
    {"width with a unit in text", "image_width: '640px'\nimage_height: 480\n" + matrix},
    {"six matrix entries", size + "camera_matrix: [600, 0, 320, 0, 600, 240]\n"},
    {"null width", "image_width:\nimage_height: 480\n" + matrix},
    {"top-level sequence", "- 1\n- 2\n"},
    {"scalar document", "640\n"},
    {"empty file", ""},
    {"not YAML", "camera_matrix: [1, 2\n"},
  };
  for (const auto & [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(load(text));
  }
  // A missing file and a folder given as the path must end in an empty optional too, not in an
  // exception.
  EXPECT_FALSE(_load_calibration(folder_ / "missing.yaml"));
  EXPECT_FALSE(_load_calibration(folder_.path().string()));
}

TEST_F(CalibrationFile, OneVerdictWithTheVisionNode)
{
  // The node's checks after the reader: the file as a whole, then on frames of its size.
  for (const auto & variant : korvane_control::testing::calibrationVariants()) {
    SCOPED_TRACE(std::string(variant.name) + ": " + variant.text);
    const auto calibration = load(variant.text);
    // The order matters: the optional is dereferenced only once it holds a value, and the sizes
    // are cast to int only after calibration_refusal has passed them, because casting a double
    // beyond the range of int is undefined.
    const bool taken = calibration && !korvane_control::calibration_refusal(*calibration) &&
      !korvane_control::frame_size_problem(*calibration,
      static_cast<int>(calibration->image_width), static_cast<int>(calibration->image_height));
    EXPECT_EQ(taken, variant.taken);
  }
}

TEST(FovIntrinsics, DefaultsOfTwoFrameSizes)
{
  struct Case
  {
    int w;
    int h;
    double fx;
    double fy;
  };
  // fx follows the width and fy the height: from 640 to 1280 fx doubles from 353.53 to 707.06, and
  // from 480 to 720 fy grows by 1.5 from 475.12 to 712.68. The tolerance covers the two decimals
  // written here.
  for (const Case & c : {Case{640, 480, 353.53, 475.12}, Case{1280, 720, 707.06, 712.68}}) {
    const auto k = korvane_control::fov_intrinsics(c.w, c.h);
    EXPECT_NEAR(k.fx, c.fx, 0.01);
    EXPECT_NEAR(k.fy, c.fy, 0.01);
    EXPECT_EQ(k.cx, c.w / 2.0);
    EXPECT_EQ(k.cy, c.h / 2.0);
  }
}
