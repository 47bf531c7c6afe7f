/*
 * Tests the YAML line readers, the loading of camera calibrations, the choice and scaling of pose
 * intrinsics, and the corrected preview. Intrinsics reach a CameraModel from a temporary file or a
 * camera info message, and `poseCameraModel` picks between them and a field-of-view default for
 * the image size it is asked about. The checks then compare public fields, the returned model and
 * captured log lines. A CameraModel remembers earlier messages and the pose image size, so the
 * order of the calls inside a test is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration_variants.hpp"
#include "korvane_vision/camera_model.hpp"
#include "korvane_vision/yaml_lines.hpp"
#include "vision_test_support.hpp"

using namespace korvane_control;
using korvane_control::testing::CalibrationVariant;
using korvane_control::testing::calibrationVariants;
using korvane_control::testing::LogCapture;
using korvane_control::testing::OptionalFile;
using korvane_control::testing::TempFile;
using korvane_control::testing::visionLines;
using Numbers = std::vector<double>;
using Lines = std::vector<std::string>;

namespace
{

// Flattens a matrix row by row, so a 3 x 3 matrix compares with nine numbers. It reads doubles, so
// the matrix must hold doubles. An empty matrix gives an empty list, which is what the refused
// calibrations expect.
std::vector<double> values(const cv::Mat & m)
{
  std::vector<double> out;
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      out.push_back(m.at<double>(r, c));
    }
  }
  return out;
}

// For values that went through scaling and may carry rounding. The size assertion ends only this
// helper, not the calling test, and keeps the loop from reading past the end of `expected`.
void expectNear(const std::vector<double> & actual, const std::vector<double> & expected)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-9) << "entry " << i;
  }
}

// fx 1000 and fy 900 differ, so swapped or wrongly scaled axes show up in the results. Both number
// lists run over several lines, which a reader of single lines could not take in.
const char * const kCalibration1280 =
  "image_width: 1280\n"
  "image_height: 720\n"
  "camera_name: front\n"
  "camera_matrix: !!opencv-matrix\n"
  "  rows: 3\n"
  "  cols: 3\n"
  "  dt: d\n"
  "  data: [ 1000., 0., 640.,\n"
  "      0., 900., 360.,\n"
  "      0., 0., 1. ]\n"
  "distortion_coefficients: !!opencv-matrix\n"
  "  rows: 1\n"
  "  cols: 5\n"
  "  data: [ -0.3, 0.1, 0.001,\n"
  "      -0.002, 0. ]\n";

// Builds a message with k in row order: fx at index 0, cx at 2, fy at 4 and cy at 5. Leaving out
// `d` gives a message with no distortion coefficients.
sensor_msgs::msg::CameraInfo cameraInfo(
  unsigned width, unsigned height, double fx, double fy, double cx, double cy,
  std::vector<double> d = {})
{
  sensor_msgs::msg::CameraInfo msg;
  msg.width = width;
  msg.height = height;
  msg.k = {fx, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0};
  msg.d = std::move(d);
  return msg;
}

}  // namespace

TEST(YamlLines, KeysOnTheirLines)
{
  const std::string text =
    "# header\n"
    "tag_size: 0.16 # sixteen centimetres\n"
    "  nested_size:   -2.5e-1\n"
    "tag_family: \"tag36h11\"\n"
    "other_family: 'x'\n"
    "bare: tag16h5 # comment kept\n"
    "quote: \"\n"
    "empty:\n"
    "word: abc\n"
    "\ttabbed: 7\n"
    "tag_size: 0.5\n";
  // The first matching line wins, so this gives 0.16 and not the 0.5 of the last line. The number
  // ends where the trailing comment begins.
  EXPECT_EQ(readYamlDouble(text, "tag_size", -1), 0.16);
  EXPECT_EQ(readYamlDouble(text, "nested_size", -1), -0.25);
  EXPECT_EQ(readYamlDouble(text, "tabbed", -1), 7.0);
  EXPECT_EQ(readYamlDouble(text, "word", -1), -1.0);
  EXPECT_EQ(readYamlDouble(text, "missing", -1), -1.0);
  // 1e999 is beyond the range of a double and gives the fallback, just as a word or a missing key
  // does.
  EXPECT_EQ(readYamlDouble("tag: 1e999", "tag", -1), -1.0);
  // "tag_size" does not match a line "tag_sizes:"; the key must be followed by its colon.
  EXPECT_EQ(readYamlDouble("tag_sizes: 3\ntag_size: 4", "tag_size", -1), 4.0);
  EXPECT_EQ(readYamlString(text, "tag_family", "-"), "tag36h11");
  EXPECT_EQ(readYamlString(text, "other_family", "-"), "x");
  // Unlike a number, a string value runs to the end of its line, so the comment stays part of it.
  EXPECT_EQ(readYamlString(text, "bare", "-"), "tag16h5 # comment kept");
  EXPECT_EQ(readYamlString(text, "quote", "-"), "\"");
  // Nothing after the colon gives the fallback, while the quoted empty value at the end of this
  // test gives an empty string.
  EXPECT_EQ(readYamlString(text, "empty", "-"), "-");
  EXPECT_EQ(readYamlString(text, "missing", "-"), "-");
  EXPECT_EQ(readYamlString("k: \"\"", "k", "-"), "");
}

TEST(CameraCalibration, LoadTable)
{
  // One calibration file and the state expected after loading it. A refused file expects empty
  // matrices and a size of 0 x 0, so nothing of it may stay behind in the model.
  struct Case
  {
    const char * name;
    std::optional<std::string> text;  // nothing: the file does not exist
    bool loaded;
    Numbers matrix;
    Numbers distortion;
    // The size the file states, with 0 for a side it leaves out.
    int width;
    int height;
    Lines infos;  // with {path} for the file's path
    Lines warnings;
  };
  const Numbers k9 = {500, 0, 320, 0, 480, 240, 0, 0, 1};
  // States no size, so the rows built on it expect 0 for each side they do not put in front
  // themselves.
  const std::string plain = "camera_matrix:\n  data: [500, 0, 320, 0, 480, 240, 0, 0, 1]\n";
  // The dash list holds ten numbers and the tenth, 99, is dropped, while six numbers are too few.
  // Two or three distortion coefficients are filled up with zeros to four, none at all become five
  // zeros, and fifteen are over the limit of 14. Coefficients of exactly -10 and 10 still pass.
  std::vector<Case> cases = {
    {"type tag layout", std::string(kCalibration1280), true,
      {1000, 0, 640, 0, 900, 360, 0, 0, 1}, {-0.3, 0.1, 0.001, -0.002, 0}, 1280, 720,
      {"frame_inspector_node: loaded camera calibration from '{path}'"}, {}},
    {"dash block list, no distortion: five zeros",
      "image_width: 640.0 # pixels\nimage_height: 479\ncamera_matrix:\n  data:\n"
      "  - 500\n  - 0\n  - 320\n  - 0\n  - 480\n  - 240\n  - 0\n  - 0\n  - 1\n  - 99\n",
      true, k9, {0, 0, 0, 0, 0}, 640, 479,
      {"frame_inspector_node: loaded camera calibration from '{path}'"}, {}},
    {"3 coefficients padded to 4", plain + "distortion_coefficients:\n  data: [0.1, 0.2, 0.3]\n",
      true, k9, {0.1, 0.2, 0.3, 0}, 0, 0,
      {"frame_inspector_node: loaded camera calibration from '{path}'"}, {}},
    {"15 coefficients refused",
      plain + "distortion_coefficients:\n  data: [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]\n",
      false, {}, {}, 0, 0, {},
      {"frame_inspector_node: camera calibration '{path}' has 15 distortion coefficients "
        "(at most 14); using FOV defaults"}},
    {"6 numbers", "image_width: 640\ncamera_matrix:\n  data: [500, 0, 320, 0, 480, 240]\n",
      false, {}, {}, 0, 0, {},
      {"frame_inspector_node: camera calibration '{path}' has no valid camera_matrix"}},
    {"fy nan", "camera_matrix:\n  data: [500, 0, 320, 0, nan, 240, 0, 0, 1]\n",
      false, {}, {}, 0, 0, {},
      {"frame_inspector_node: camera calibration '{path}' has an unusable fy=nan; using FOV "
        "defaults"}},
    {"fx of 0", "camera_matrix:\n  data: [0, 0, 320, 0, 480, 240, 0, 0, 1]\n",
      false, {}, {}, 0, 0, {},
      {"frame_inspector_node: camera calibration '{path}' has an unusable fx=0; using FOV "
        "defaults"}},
    {"cy 1e300", "camera_matrix:\n  data: [500, 0, 320, 0, 480, 1e300, 0, 0, 1]\n",
      false, {}, {}, 0, 0, {},
      {"frame_inspector_node: camera calibration '{path}' has an unusable cy=1e+300; using FOV "
        "defaults"}},
    // Scaled from a 1 x 1 calibration to a frame, fx would become infinite.
    {"fx a hundred million widths",
      "image_width: 1\nimage_height: 1\ncamera_matrix:\n  data: [1e307, 0, 1, 0, 1e307, 1, 0, 0, 1]\n",
      false, {}, {}, 0, 0, {},
      {"frame_inspector_node: camera calibration '{path}' has an unusable fx=1e+307; using FOV "
        "defaults"}},
    {"skew not finite", "camera_matrix:\n  data: [500, inf, 320, 0, 480, 240, 0, 0, 1]\n",
      false, {}, {}, 0, 0, {},
      {"frame_inspector_node: camera calibration '{path}' has an unusable camera_matrix[1]=inf; "
        "using FOV defaults"}},
    {"a number in quotes", "image_width: '640'\ncamera_matrix:\n"
      "  data: [500, 0, 320, 0, '480', 240, 0, 0, 1]\n", true, k9, {0, 0, 0, 0, 0}, 640, 0,
      {"frame_inspector_node: loaded camera calibration from '{path}'"}, {}},
    {"text that is no YAML", "camera_matrix:\n  data: [500, 0, 320, 0, 480, 240, 0, 0, 1]\n"
      "  - stray\n", false, {}, {}, 0, 0, {}, {}},
    {"nan coefficient", plain + "distortion_coefficients:\n  data: [0.1, nan, 0.3]\n",
      false, {}, {}, 0, 0, {},
      {"frame_inspector_node: camera calibration '{path}' has an unusable "
        "distortion_coefficients[1]=nan; using FOV defaults"}},
    {"coefficient 1e30", plain + "distortion_coefficients:\n  data: [0.1, 0, 0, 0, 1e30]\n",
      false, {}, {}, 0, 0, {},
      {"frame_inspector_node: camera calibration '{path}' has an unusable "
        "distortion_coefficients[4]=1e+30; using FOV defaults"}},
    {"coefficients at the bounds", plain + "distortion_coefficients:\n  data: [-10, 10]\n",
      true, k9, {-10, 10, 0, 0}, 0, 0,
      {"frame_inspector_node: loaded camera calibration from '{path}'"}, {}},
    {"only a height", "image_height: 480\n" + plain, true, k9, {0, 0, 0, 0, 0}, 0, 480,
      {"frame_inspector_node: loaded camera calibration from '{path}'"}, {}},
    {"an empty width states none", "image_width:\n" + plain, true, k9, {0, 0, 0, 0, 0}, 0, 0,
      {"frame_inspector_node: loaded camera calibration from '{path}'"}, {}},
    {"missing file", std::nullopt, false, {}, {}, 0, 0,
      {"frame_inspector_node: no camera calibration at '{path}', using FOV defaults"}, {}},
  };
  // A word that does not read as a finite number, and a stated size outside the rule, refuse
  // the whole file: a dropped word would shift the later values into the wrong places.
  const std::string sized = "image_width: 640\nimage_height: 480\n";
  // Each pair holds a file text and the words the warning must use for its fault. An index counts
  // from 0 through the flat list, so 480abc in the place of fy is camera_matrix[4]. For the focal
  // length on a width of 640, 6.3 is under a hundredth of it (6.4) and 64000.01 is just over a
  // hundred times it (64000).
  const std::vector<std::pair<std::string, std::string>> refused = {
    {sized + plain + "distortion_coefficients:\n  data: [.nan, 0.1, 0, 0, 0]\n",
      "distortion_coefficients[0]=nan"},
    {sized + plain + "distortion_coefficients:\n  data: [0.1, .inf, 0, 0, 0]\n",
      "distortion_coefficients[1]=inf"},
    {sized + plain + "distortion_coefficients:\n  data: [0.1, 0, 1e400, 0, 0]\n",
      "distortion_coefficients[2]=inf"},
    {sized + plain + "distortion_coefficients:\n  data: [0.1, 0, 0, abc, 0]\n",
      "distortion_coefficients[3]=abc"},
    {sized + plain + "distortion_coefficients:\n  data: [0.1, 0, 0, 0, inf]\n",
      "distortion_coefficients[4]=inf"},
    {sized + "camera_matrix:\n  data: [500, 0, 320, 0, 480abc, 240, 0, 0, 1]\n",
      "camera_matrix[4]=480abc"},
    {sized + "camera_matrix:\n  data: [500, 0, 320, 0, 480, 240, 0, 0, true]\n",
      "camera_matrix[8]=true"},
    {"image_width: 0\nimage_height: 480\n" + plain, "image_width=0"},
    {"image_width: 4097\nimage_height: 480\n" + plain, "image_width=4097"},
    {"image_width: 1000000000000\nimage_height: 480\ncamera_matrix:\n"
      "  data: [1e13, 0, 320, 0, 480, 240, 0, 0, 1]\n", "image_width=1e+12"},
    {"image_width: 64.5\nimage_height: 48\n" + plain, "image_width=64.5"},
    {"image_width: inf\n" + plain, "image_width=inf"},
    {"image_width: 640\nimage_height: -480\n" + plain, "image_height=-480"},
    {"image_width: wide\n" + plain, "image_width=wide"},
    // fx below a hundredth of the stated width: a field of view of 177.4 degrees.
    {sized + "camera_matrix:\n  data: [6.3, 0, 320, 0, 480, 240, 0, 0, 1]\n", "fx=6.3"},
    {"image_width: 640\ncamera_matrix:\n  data: [64000.01, 0, 320, 0, 480, 240, 0, 0, 1]\n",
      "fx=64000.01"},
    // On the frame the file states: the principal point inside it, a lens that keeps its edges.
    {sized + "camera_matrix:\n  data: [500, 0, 6400, 0, 480, 240, 0, 0, 1]\n", "cx=6400"},
    {sized + "camera_matrix:\n  data: [500, 0, 320, 0, 480, -1, 0, 0, 1]\n", "cy=-1"},
    {sized + plain + "distortion_coefficients:\n  data: [-10, -10, -10, -10, -10]\n",
      "distortion_coefficients, which fold the frame's edges over"},
  };
  // The refused texts differ only in the field named, so they join the table and go through the
  // same checks. They also share one name, which is why the trace below prints the text as well.
  for (const auto & [text, field] : refused) {
    cases.push_back({"refused", text, false, {}, {}, 0, 0, {},
        {"frame_inspector_node: camera calibration '{path}' has an unusable " + field +
          "; using FOV defaults"}});
  }
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name + std::string(": ") + c.text.value_or(""));
    const OptionalFile file(c.text, "/nonexistent/camera_calibration.yaml", ".yaml");
    const std::string & path = file.path();
    const auto withPath = [&file](const Lines & lines) {return file.withPath(lines);};
    LogCapture log;
    CameraModel camera;
    // 7 is a mark. A successful load must reset the width to 0 so that the preview tables are
    // built anew, while a refused load must leave it alone.
    camera.rectifyMapWidth = 7;
    camera.loadCameraCalibrationFromFile(path);
    EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_INFO), withPath(c.infos));
    // Only the start of this warning is compared. Searching backwards from position 0 can match
    // nowhere but at 0, so the result is 0 exactly when the line begins with the prefix.
    if (c.name == std::string("text that is no YAML")) {
      const Lines warnings = visionLines(log, RCUTILS_LOG_SEVERITY_WARN);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].rfind(withPath({"frame_inspector_node: camera calibration '{path}' "
        "has text that is no YAML: "})[0], 0), 0u) << warnings[0];
    } else {
      EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN), withPath(c.warnings));
    }
    EXPECT_EQ(camera.calibrationLoaded, c.loaded);
    // Loading stores the numbers as the file gives them, so exact comparison works here. Scaling
    // to an image size happens later, in `poseCameraModel`.
    EXPECT_EQ(values(camera.calibrationMatrix), c.matrix);
    EXPECT_EQ(values(camera.calibrationDistortion), c.distortion);
    EXPECT_EQ(camera.calibrationWidth, c.width);
    EXPECT_EQ(camera.calibrationHeight, c.height);
    EXPECT_EQ(camera.rectifyMapWidth, c.loaded ? 0 : 7);
    if (!c.loaded) {
      // After a refusal the model must still answer, with the field-of-view default.
      EXPECT_EQ(camera.poseCameraModel(640, 480).name, "fov_default");
    }
  }
}

// Runs a shared table of calibration texts through this loader. Each verdict must equal the
// `taken` flag of its row; a refusal gives exactly one warning and an accepted file gives none.
TEST(CameraCalibration, OneVerdictWithTheBirdsEyeNode)
{
  for (const CalibrationVariant & variant : calibrationVariants()) {
    SCOPED_TRACE(std::string(variant.name) + ": " + variant.text);
    TempFile file(variant.text, ".yaml");
    LogCapture log;
    CameraModel camera;
    camera.loadCameraCalibrationFromFile(file.path());
    EXPECT_EQ(camera.calibrationLoaded, variant.taken);
    EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN).size(), variant.taken ? 0u : 1u);
  }
}

TEST(CameraModel, PoseModelTable)
{
  // `width` and `height` are the pose image size asked for. `modelWidth` and `modelHeight` are the
  // size the source itself states, which scaling leaves as it is: a 1280 x 720 file used on 640 x
  // 360 images still reports 1280 x 720.
  struct Case
  {
    const char * name;
    std::function<void(CameraModel &)> setUp;
    int width;
    int height;
    const char * source;
    Numbers matrix;
    Numbers distortion;
    int modelWidth;
    int modelHeight;
  };
  // Each focal length is half the image side over a fixed ratio, here 320 / 0.66189 = 483.47 and
  // 240 / 0.50514 = 475.12. The principal point is the image centre.
  const Numbers fov640 = {
    320 / 0.6618855611956914, 0, 320, 0, 240 / 0.5051363480895523, 240, 0, 0, 1};
  // The TempFile object lives only inside this call, so the model has to hold all it needs once
  // loading returns.
  const auto file1280 = [](CameraModel & camera) {
      TempFile file(kCalibration1280, ".yaml");
      camera.loadCameraCalibrationFromFile(file.path());
    };
  const Numbers fileDistortion = {-0.3, 0.1, 0.001, -0.002, 0};
  const Numbers zeros = {0, 0, 0, 0, 0};
  // Each axis scales by its own ratio. From 1280 x 720 to 640 x 480, fx becomes 1000 * 640 / 1280
  // = 500 and fy becomes 900 * 480 / 720 = 600. Distortion coefficients do not depend on the image
  // size and pass through unchanged. A file may be stretched to another aspect ratio like this,
  // whereas a camera info message may not, as a later test shows.
  const std::vector<Case> cases = {
    {"fov model", [](CameraModel &) {}, 640, 480, "fov_default", fov640, zeros, 640, 480},
    {"file at its own size", file1280, 1280, 720, "calibration_file",
      {1000, 0, 640, 0, 900, 360, 0, 0, 1}, fileDistortion, 1280, 720},
    {"file halved", file1280, 640, 360, "calibration_file",
      {500, 0, 320, 0, 450, 180, 0, 0, 1}, fileDistortion, 1280, 720},
    {"file on 640 x 480", file1280, 640, 480, "calibration_file",
      {500, 0, 320, 0, 600, 240, 0, 0, 1}, fileDistortion, 1280, 720},
    {"camera info wins over the file",
      [&](CameraModel & camera) {
        // Both sources are present after this setup, so the row shows which one is preferred. On
        // 320 x 240 the message's numbers are halved: 610 becomes 305 and 321 becomes 160.5.
        file1280(camera);
        camera.onCameraInfo(cameraInfo(640, 480, 610, 605, 321, 239, {0.01, 0.02, 0, 0, 0}));
      },
      320, 240, "camera_info", {305, 0, 160.5, 0, 302.5, 119.5, 0, 0, 1},
      {0.01, 0.02, 0, 0, 0}, 640, 480},
    {"camera info of width 0 is used unscaled",
      [](CameraModel & camera) {camera.onCameraInfo(cameraInfo(0, 480, 610, 605, 321, 239));},
      640, 480, "camera_info", {610, 0, 321, 0, 605, 239, 0, 0, 1}, zeros, 0, 480},
    {"camera info with 3 coefficients padded",
      [](CameraModel & camera) {
        camera.onCameraInfo(cameraInfo(640, 480, 610, 605, 321, 239, {0.1, 0.2, 0.3}));
      },
      640, 480, "camera_info", {610, 0, 321, 0, 605, 239, 0, 0, 1}, {0.1, 0.2, 0.3, 0}, 640,
      480},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    CameraModel camera;
    c.setUp(camera);
    const PoseCameraModel model = camera.poseCameraModel(c.width, c.height);
    EXPECT_EQ(model.name, c.source);
    // The matrix may carry rounding from scaling, so it is compared within a tolerance, while the
    // distortion is copied and must match exactly.
    expectNear(values(model.matrix), c.matrix);
    EXPECT_EQ(values(model.distortion), c.distortion);
    EXPECT_EQ(model.width, c.modelWidth);
    EXPECT_EQ(model.height, c.modelHeight);
  }
  CameraModel camera;
  const PoseCameraModel fov = camera.poseCameraModel(640, 480);
  EXPECT_NEAR(fov.matrix.at<double>(0, 0), 483.467, 1e-3);
  EXPECT_NEAR(fov.matrix.at<double>(1, 1), 475.119, 1e-3);
  // The field-of-view model is cached per size.
  EXPECT_EQ(camera.poseCameraModel(640, 480).matrix.data, fov.matrix.data);
  // Another size must not be answered from the cached 640 x 480 model: the centre moves to 1280 /
  // 2 = 640.
  EXPECT_NEAR(camera.poseCameraModel(1280, 720).matrix.at<double>(0, 2), 640.0, 1e-12);
  // Scaling never writes into the stored matrix.
  TempFile file(kCalibration1280, ".yaml");
  camera.loadCameraCalibrationFromFile(file.path());
  // The result is dropped on purpose. Had scaling worked on a shared buffer, this call would leave
  // 500 in the stored matrix and not 1000.
  camera.poseCameraModel(640, 360);
  EXPECT_EQ(camera.calibrationMatrix.at<double>(0, 0), 1000.0);
}

TEST(CameraModel, CameraInfoUpdates)
{
  LogCapture log;
  CameraModel camera;
  const auto first = cameraInfo(640, 480, 600, 600, 320, 240);
  // Messages the calibration rule refuses leave the previous source in force, with the reason;
  // a focal length of 0 or less is a driver without a calibration and has none.
  const double nan = std::nan("");
  // Each message is paired with the reason `onCameraInfo` must return. No reason is also the
  // answer to an accepted message, so the return value alone does not tell whether a message was
  // stored. 1e-300 is above 0, so it counts as a bad calibration and gets a reason, unlike 0 and
  // -1.
  const std::vector<std::pair<sensor_msgs::msg::CameraInfo, std::optional<std::string>>> ignored = {
    {cameraInfo(640, 480, 0, 600, 320, 240), std::nullopt},
    {cameraInfo(640, 480, 600, -1, 320, 240), std::nullopt},
    {cameraInfo(640, 480, 1e-300, 600, 320, 240), "fx=1e-300"},
    {cameraInfo(640, 480, 1e300, 600, 320, 240), "fx=1e+300"},
    {cameraInfo(640, 480, 6.3, 600, 320, 240), "fx=6.3"},
    {cameraInfo(640, 480, nan, 600, 320, 240), "fx=nan"},
    {cameraInfo(640, 480, 600, 600, 1e300, 240), "cx=1e+300"},
    {cameraInfo(640, 480, 600, 600, std::numeric_limits<double>::infinity(), 240), "cx=inf"},
    {cameraInfo(640, 480, 600, 600, 320, nan), "cy=nan"},
    {cameraInfo(640, 480, 600, 600, 320, 240, {0.1, nan, 0, 0, 0}),
      "distortion_coefficients[1]=nan"},
    {cameraInfo(5000, 480, 600, 600, 320, 240), "image_width=5000"},
    {cameraInfo(640, 480, 600, 600, 320, 240, std::vector<double>(15, 0.0)),
      "15 distortion coefficients (at most 14)"},
  };
  for (const auto & [msg, reason] : ignored) {
    EXPECT_EQ(camera.onCameraInfo(msg), reason) << msg.k[0] << " " << msg.k[2];
  }
  // This flag tells a message passed over without a reason from one that was stored.
  EXPECT_FALSE(camera.cameraInfoReceived);
  EXPECT_EQ(camera.poseCameraModel(640, 480).name, "fov_default");

  EXPECT_EQ(camera.onCameraInfo(first), std::nullopt);
  ASSERT_TRUE(camera.cameraInfoReceived);
  EXPECT_EQ(
    visionLines(log, RCUTILS_LOG_SEVERITY_INFO),
    Lines{"frame_inspector_node: loaded camera_info 640x480 fx=600.000 fy=600.000 "
      "cx=320.000 cy=240.000"});
  // Set by hand, as if the pose model line had been logged. From here on the flag staying true
  // means a message changed nothing, and false means the model noticed a change.
  camera.poseModelLogged = true;
  // The buffer addresses show whether a later message replaced the stored matrices, even where the
  // new values would be equal.
  const uchar * matrixData = camera.cameraInfoMatrix.data;
  const uchar * distortionData = camera.cameraInfoDistortion.data;

  // The same message again, and one whose empty d matches the stored five zeros.
  camera.onCameraInfo(first);
  auto explicitZeros = first;
  explicitZeros.d = {0, 0, 0, 0, 0};
  camera.onCameraInfo(explicitZeros);
  EXPECT_TRUE(camera.poseModelLogged);
  EXPECT_EQ(camera.cameraInfoMatrix.data, matrixData);
  EXPECT_EQ(camera.cameraInfoDistortion.data, distortionData);

  // The same bad messages again, now with a good source in force, which must survive them: fx
  // stays 600.
  for (const auto & entry : ignored) {
    camera.onCameraInfo(entry.first);
  }
  EXPECT_TRUE(camera.poseModelLogged);
  EXPECT_EQ(camera.poseCameraModel(640, 480).matrix.at<double>(0, 0), 600.0);

  // A change is stored and re-arms the pose model line, without a second INFO line.
  auto changed = first;
  // k[0] is fx, so this message differs from the stored one in a single number.
  changed.k[0] = 601;
  camera.onCameraInfo(changed);
  EXPECT_FALSE(camera.poseModelLogged);
  EXPECT_EQ(camera.poseCameraModel(640, 480).matrix.at<double>(0, 0), 601.0);
  camera.poseModelLogged = true;
  auto otherDistortion = changed;
  // One coefficient is filled up with zeros to four, as in a calibration file.
  otherDistortion.d = {0.1};
  camera.onCameraInfo(otherDistortion);
  EXPECT_FALSE(camera.poseModelLogged);
  EXPECT_EQ(values(camera.cameraInfoDistortion), (Numbers{0.1, 0, 0, 0}));
  camera.poseModelLogged = true;
  auto otherSize = otherDistortion;
  // Only the size changes here, which must count as a change too. The pose images so far were 640
  // x 480, so the new size has to keep their 4:3 ratio to be accepted.
  otherSize.width = 1280;
  otherSize.height = 960;
  camera.onCameraInfo(otherSize);
  EXPECT_FALSE(camera.poseModelLogged);
  EXPECT_EQ(camera.cameraInfoHeight, 960);
  EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_INFO).size(), 1u);
}

// The limits on intrinsics depend on the image size. When a message leaves its size out, the check
// has to wait for a pose image or use the one seen last. The order of calls below walks through
// both cases.
TEST(CameraModel, AnUnstatedSizeIsCheckedOnThePoseImage)
{
  LogCapture log;
  CameraModel camera;
  ASSERT_EQ(camera.onCameraInfo(cameraInfo(640, 480, 500, 500, 320, 240)), std::nullopt);
  // Before any pose image, a camera info without a size passes the rule for some frame...
  ASSERT_EQ(camera.onCameraInfo(cameraInfo(0, 0, 0.02, 0.02, 320, 240)), std::nullopt);
  // ...and fails on the first pose image, which keeps the intrinsics from before it.
  const PoseCameraModel model = camera.poseCameraModel(640, 480);
  // The source is still camera info, but the earlier message with fx 500. The model therefore has
  // to keep the previous intrinsics until the newer ones have passed on a real image.
  EXPECT_EQ(model.name, "camera_info");
  EXPECT_EQ(model.matrix.at<double>(0, 0), 500.0);
  EXPECT_EQ(model.width, 640);
  EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN), Lines{
    "frame_inspector_node: ignoring camera_info with an unusable fx=0.02; poses keep the "
    "previous intrinsics"});
  // After a pose image, one without a size is checked on it when it arrives.
  EXPECT_EQ(camera.onCameraInfo(cameraInfo(0, 0, 409600, 409600, 320, 240)), "fx=409600");
  // A width of 0 leaves the size unstated although the height is given, so the known pose image is
  // used, and -6400 lies outside its 640 columns.
  EXPECT_EQ(camera.onCameraInfo(cameraInfo(0, 480, 500, 500, -6400, 240)), "cx=-6400");
  // One that fits is used unscaled.
  EXPECT_EQ(camera.onCameraInfo(cameraInfo(0, 0, 450, 450, 320, 240)), std::nullopt);
  // Without a stated width there is no ratio to scale by, so 450 comes back as it was sent.
  EXPECT_EQ(camera.poseCameraModel(640, 480).matrix.at<double>(0, 0), 450.0);
  // Refusals on arrival are returned to the caller and add no warning here. The single warning is
  // the one from the pose image, where no caller is waiting for a reason.
  EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN).size(), 1u);
  // Distortion models that are not OpenCV's order are refused.
  auto fisheye = cameraInfo(640, 480, 500, 500, 320, 240, {0.1, 0.01, 0, 0});
  // OpenCV reads four coefficients as two radial and two tangential ones, while the equidistant
  // model has four radial terms. The same numbers would bend the image differently, so the name
  // has to decide.
  fisheye.distortion_model = "equidistant";
  EXPECT_EQ(camera.onCameraInfo(fisheye), "distortion_model=equidistant");
  fisheye.distortion_model = "rational_polynomial";
  EXPECT_EQ(camera.onCameraInfo(fisheye), std::nullopt);
}

// Covers both moments at which a message of another shape can be caught, on the first pose image
// and on arrival, and then the sizes that must still pass. Only the first moment logs a warning;
// on arrival the reason goes back to the caller.
TEST(CameraModel, ACameraInfoOfAnotherAspectRatioIsRefused)
{
  // Scaled per axis, 1280 x 720 at fx = fy = 915 on 640 x 480 images gives fx 457.5 against
  // fy 610: a tag turned 20 degrees is published at a pitch of -35.
  const std::string warning =
    "frame_inspector_node: ignoring camera_info with an unusable size=1280x720 for 640x480 "
    "pose images (another aspect ratio); poses keep the previous intrinsics";
  {
    SCOPED_TRACE("stored before the first pose image, refused on it");
    LogCapture log;
    CameraModel camera;
    ASSERT_EQ(camera.onCameraInfo(cameraInfo(1280, 720, 915, 915, 640, 360)), std::nullopt);
    // No earlier source exists here, so dropping the message leads back to the field-of-view
    // default, and the received flag is cleared with it.
    EXPECT_EQ(camera.poseCameraModel(640, 480).name, "fov_default");
    EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN), Lines{warning});
    EXPECT_FALSE(camera.cameraInfoReceived);
  }
  {
    SCOPED_TRACE("after a pose image, refused on arrival; the previous one stays");
    LogCapture log;
    CameraModel camera;
    ASSERT_EQ(camera.onCameraInfo(cameraInfo(640, 480, 500, 500, 320, 240)), std::nullopt);
    // Called only to let the model learn the pose image size. Without it the next message would be
    // stored, as in the block above.
    camera.poseCameraModel(640, 480);
    EXPECT_EQ(camera.onCameraInfo(cameraInfo(1280, 720, 915, 915, 640, 360)),
      "size=1280x720 for 640x480 pose images (another aspect ratio)");
    EXPECT_EQ(values(camera.poseCameraModel(640, 480).matrix),
      (Numbers{500, 0, 320, 0, 500, 240, 0, 0, 1}));
    EXPECT_TRUE(visionLines(log, RCUTILS_LOG_SEVERITY_WARN).empty());
  }
  // Sizes of the same aspect ratio, up to rounding each side to a pixel, are scaled as before.
  struct Case
  {
    unsigned width, height;
    int poseWidth, poseHeight;
    Numbers matrix;
  };
  // At 480 rows, 1280 x 720 would be 853.33 columns wide. 854 is less than a pixel away and counts
  // as the same ratio, with fx 1000 * 854 / 1280 = 667.19 and fy 666.67.
  for (const Case & c : {
      Case{1280, 960, 640, 480, {500, 0, 320, 0, 500, 240, 0, 0, 1}},
      Case{320, 240, 640, 480, {2000, 0, 320, 0, 2000, 240, 0, 0, 1}},
      Case{1280, 720, 854, 480, {1000 * 854.0 / 1280, 0, 640 * 854.0 / 1280, 0,
        1000 * 480.0 / 720, 240, 0, 0, 1}}})
  {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
      std::to_string(c.poseWidth) + "x" + std::to_string(c.poseHeight));
    LogCapture log;
    CameraModel camera;
    const double cx = c.width / 2.0;
    const double cy = c.height / 2.0;
    // The second message below uses f + 1, so it differs from the stored one and cannot pass
    // merely as a repeat.
    const double f = 1000;
    ASSERT_EQ(camera.onCameraInfo(cameraInfo(c.width, c.height, f, f, cx, cy)), std::nullopt);
    const PoseCameraModel model = camera.poseCameraModel(c.poseWidth, c.poseHeight);
    EXPECT_EQ(model.name, "camera_info");
    expectNear(values(model.matrix), c.matrix);
    // And on arrival once the pose image is known.
    EXPECT_EQ(camera.onCameraInfo(cameraInfo(c.width, c.height, f + 1, f + 1, cx, cy)),
      std::nullopt);
    EXPECT_TRUE(visionLines(log, RCUTILS_LOG_SEVERITY_WARN).empty());
  }
}

TEST(CameraModel, ACalibrationWithoutASizeIsCheckedOnEachPoseImageSize)
{
  // Made for 640 x 480 frames without saying so: its principal point lies beside smaller ones.
  TempFile file("camera_matrix:\n  data: [500, 0, 320, 0, 480, 240, 0, 0, 1]\n", ".yaml");
  LogCapture log;
  CameraModel camera;
  camera.loadCameraCalibrationFromFile(file.path());
  ASSERT_TRUE(camera.calibrationLoaded);
  // The file passed when it was loaded because it states no size. On 200 x 150 images its cx of
  // 320 lies outside the frame. Asking twice shows that the warning is given once per size and not
  // once per image.
  EXPECT_EQ(camera.poseCameraModel(200, 150).name, "fov_default");
  EXPECT_EQ(camera.poseCameraModel(200, 150).name, "fov_default");
  EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN), Lines{
    "frame_inspector_node: camera calibration has an unusable cx=320 for 200x150 pose images; "
    "using FOV defaults for them"});
  // The refusal holds for that image size alone; the calibration stays loaded and serves the
  // images it fits.
  EXPECT_EQ(camera.poseCameraModel(640, 480).name, "calibration_file");
}

namespace
{

// Writes a calibration with equal focal lengths and the principal point in the middle of the
// frame. `distortion` is pasted between the brackets, so it has to be a list of numbers separated
// by commas.
std::string calibrationText(int width, int height, double f, const std::string & distortion)
{
  return "image_width: " + std::to_string(width) + "\nimage_height: " + std::to_string(height) +
         "\ncamera_matrix:\n  data: [" + std::to_string(f) + ", 0, " +
         std::to_string(width / 2.0) + ", 0, " + std::to_string(f) + ", " +
         std::to_string(height / 2.0) + ", 0, 0, 1]\ndistortion_coefficients:\n  data: [" +
         distortion + "]\n";
}

// Blue follows the column, green the row and red their sum, so a shift in either direction changes
// the pixels. Each channel falls from 255 back to 0 after 256 steps.
cv::Mat gradientFrame(int width, int height)
{
  cv::Mat frame(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, (x + y) % 256);
    }
  }
  return frame;
}

}  // namespace

TEST(CorrectedPreview, WithoutCalibrationTheFrameItself)
{
  CameraModel camera;
  std::mutex configMutex;
  const cv::Mat frame = gradientFrame(64, 48);
  // Starts as true so that the false below proves the function writes the flag even when it
  // corrects nothing.
  bool corrected = true;
  const cv::Mat out = rectifiedFrameForPreview(camera, configMutex, frame, corrected);
  EXPECT_FALSE(corrected);
  // Equal addresses mean the frame is handed back without a copy, so the result shares its pixels
  // with the input.
  EXPECT_EQ(out.data, frame.data);
  corrected = true;
  EXPECT_TRUE(rectifiedFrameForPreview(camera, configMutex, cv::Mat(), corrected).empty());
  EXPECT_FALSE(corrected);
  // Camera info never feeds the preview.
  camera.onCameraInfo(cameraInfo(64, 48, 50, 50, 32, 24, {-0.3}));
  EXPECT_EQ(rectifiedFrameForPreview(camera, configMutex, frame, corrected).data, frame.data);
  EXPECT_FALSE(corrected);
}

TEST(CorrectedPreview, ZeroDistortionKeepsThePixels)
{
  LogCapture log;
  TempFile file(calibrationText(320, 240, 300, "0, 0, 0, 0, 0"), ".yaml");
  CameraModel camera;
  camera.loadCameraCalibrationFromFile(file.path());
  std::mutex configMutex;
  const cv::Mat frame = gradientFrame(320, 240);
  bool corrected = false;
  const cv::Mat out = rectifiedFrameForPreview(camera, configMutex, frame, corrected);
  ASSERT_TRUE(corrected);
  // With a calibration loaded the result lies in a buffer of its own, even where the pixels hardly
  // change.
  EXPECT_NE(out.data, frame.data);
  ASSERT_EQ(out.size(), frame.size());
  ASSERT_EQ(out.type(), frame.type());
  cv::Mat difference;
  cv::absdiff(out, frame, difference);
  double maxDifference = 0;
  // Joining the three channels into one makes this the largest difference over all of them.
  cv::minMaxLoc(difference.reshape(1), nullptr, &maxDifference);
  // A difference of 1 leaves room for rounding. A shift by a whole column would still fail,
  // because blue jumps from 255 to 0 at column 256 of the 320.
  EXPECT_LE(maxDifference, 1.0);
  // A second corrected frame, so that the count below shows the line is logged once and not for
  // each frame.
  rectifiedFrameForPreview(camera, configMutex, frame, corrected);
  const std::string line = "frame_inspector_node: publishing calibration-corrected camera "
    "preview on /tarvos/camera/color/image_rect/compressed";
  Lines infos = visionLines(log, RCUTILS_LOG_SEVERITY_INFO);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), line), 1);
}

TEST(CorrectedPreview, BarrelDistortionMovesADotWhereUndistortPointsPutsIt)
{
  // A 1280 x 720 calibration applied to 640 x 480 frames: the tables use the scaled matrix.
  TempFile file(calibrationText(1280, 720, 1000, "-0.3, 0, 0, 0, 0"), ".yaml");
  CameraModel camera;
  camera.loadCameraCalibrationFromFile(file.path());
  std::mutex configMutex;
  // The dot lies 240 columns and 170 rows from the image centre. Radial distortion grows with that
  // distance, so the correction moves it by several pixels.
  const cv::Point2f dot(560.0f, 410.0f);
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
  cv::circle(frame, cv::Point(560, 410), 2, cv::Scalar::all(255), cv::FILLED);

  bool corrected = false;
  const cv::Mat out = rectifiedFrameForPreview(camera, configMutex, frame, corrected);
  ASSERT_TRUE(corrected);
  cv::Mat grey;
  cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
  // The brightness-weighted centre finds the dot to a fraction of a pixel, although interpolation
  // has smeared it. The check on the total keeps the division from running on a black image, as
  // when the dot has left the frame.
  const cv::Moments m = cv::moments(grey);
  ASSERT_GT(m.m00, 0);
  const cv::Point2d seen(m.m10 / m.m00, m.m01 / m.m00);

  // The calibration scaled by hand to 640 x 480: fx is 1000 * 640 / 1280 = 500 and fy is 1000 *
  // 480 / 720 = 666.67. Using the unscaled matrix in the preview would put the dot somewhere else.
  const cv::Mat k = (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 1000 * 480.0 / 720, 240, 0, 0, 1);
  const cv::Mat d = (cv::Mat_<double>(1, 5) << -0.3, 0, 0, 0, 0);
  std::vector<cv::Point2f> expected;
  // The last argument turns the result back into pixels; without it the points would come out in
  // normalised coordinates.
  cv::undistortPoints(std::vector<cv::Point2f>{dot}, expected, k, d, cv::noArray(), k);
  EXPECT_NEAR(seen.x, expected[0].x, 0.5);
  EXPECT_NEAR(seen.y, expected[0].y, 0.5);
  // The dot moved outwards: undistortion of a barrel lens.
  EXPECT_GT(expected[0].x, dot.x + 5);
}

// Building the tables is work worth saving for frames of an unchanged size, yet tables of the
// wrong size would spoil the picture. The test checks both sides by marking a table and looking
// for the mark afterwards.
TEST(CorrectedPreview, TablesRebuiltOnEverySizeChangeOnly)
{
  TempFile file(calibrationText(640, 480, 500, "-0.1"), ".yaml");
  CameraModel camera;
  camera.loadCameraCalibrationFromFile(file.path());
  std::mutex configMutex;
  const cv::Mat large = gradientFrame(640, 480);
  const cv::Mat small = gradientFrame(320, 240);
  bool corrected = false;

  // Uses EXPECT throughout because the fatal ASSERT macros cannot stand in a function that returns
  // a value.
  const auto tablesFor = [&](const cv::Mat & frame) {
      rectifiedFrameForPreview(camera, configMutex, frame, corrected);
      EXPECT_TRUE(corrected);
      EXPECT_EQ(camera.rectifyMapWidth, frame.cols);
      EXPECT_EQ(camera.rectifyMapHeight, frame.rows);
      EXPECT_EQ(camera.rectifyMap1.size(), frame.size());
      EXPECT_EQ(camera.rectifyMap1.type(), CV_16SC2);
      // Copying a cv::Mat shares its buffer, so what the caller writes into the returned table
      // lands in the model's own table.
      return camera.rectifyMap1;
    };
  // The second round returns to sizes already seen, so going back to an earlier size is covered as
  // well as meeting it for the first time.
  for (int round = 0; round < 2; ++round) {
    for (const cv::Mat * frame : {&large, &small}) {
      cv::Mat held = tablesFor(*frame);
      // A mark in the shared table survives only when the same size does not rebuild it.
      held.at<cv::Vec2s>(0, 0) = cv::Vec2s(-77, -77);
      cv::Mat again = tablesFor(*frame);
      EXPECT_EQ(again.data, held.data);
      // The address alone would also match if the table were filled again in place; in that case
      // the mark would be overwritten.
      EXPECT_EQ(again.at<cv::Vec2s>(0, 0), cv::Vec2s(-77, -77));
    }
  }
  // Loading a calibration empties the tables.
  camera.loadCameraCalibrationFromFile(file.path());
  // The frame size alone decides on a rebuild, so without this reset a new calibration would go on
  // using the old one's tables for frames of the same size.
  EXPECT_TRUE(camera.rectifyMap1.empty());
  EXPECT_EQ(camera.rectifyMapWidth, 0);
}
