/*
 * Tests the path from an image of a marker to a published tag record, first in parts and then
 * whole. Pose choice, angle extraction, label placement and config reading get plain values; pose
 * estimation gets corner quads and is judged by reprojecting its result and by OpenCV's own
 * solvers. The remaining tests draw markers at a known pose into synthetic frames and run them
 * through Detection. Its detector and camera keep state between calls, such as the cached
 * dictionary and warnings already given, so tests of first-time behaviour start with a new
 * Detection and open a LogCapture before detecting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "korvane_vision/tag_detection.hpp"
#include "synthetic_tags.hpp"
#include "vision_test_support.hpp"

using namespace korvane_control;
using namespace korvane_control::testing;
using Lines = std::vector<std::string>;

namespace
{

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// In metres. It differs from the 0.056 default seen in the config tests, so a record that carries
// 0.16 shows that the configured size was used.
constexpr double kTagSize = 0.16;

// A node's detection state with the field-of-view model (no camera info, no calibration).
struct Detection
{
  PipelineSettings settings;
  CameraModel camera;
  TagDetector detector;

  // Sets nothing but the size. The camera stays without camera info, which is why detections
  // report the model fov_default and log the FOV warning.
  Detection()
  {
    settings.config.tagSizeMeters = kTagSize;
  }
  // The image is passed by non-const reference because the overlay draws into it and may replace a
  // grey image by a colour one. The "processed" label comes back as the record's poseImageSource.
  // Repeated calls on one Detection share the dictionary cache and the warning flags.
  std::vector<TagDetection> detect(cv::Mat & image, bool overlay = false)
  {
    return detector.detectAprilTags(image, "processed", overlay, settings, camera);
  }
};

cv::Ptr<cv::aruco::Dictionary> dict36h11()
{
  return cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
}

// The turn multiplies from the left, so it acts about the camera's axes after the tag has been
// made to face the camera. The translation is not rotated: the tag turns about its own centre and
// stays where it was put.
MarkerPose poseAt(cv::Vec3d translation, const cv::Matx33d & turn = cv::Matx33d::eye())
{
  MarkerPose pose;
  pose.rotation = turn * facingRotation();
  pose.translation = translation;
  return pose;
}

// 1.5 m ahead, 0.2 m right and 0.1 m up: off-centre in both image axes.
const cv::Vec3d kAhead(0.2, -0.1, 1.5);

}  // namespace

TEST(TagPose, PoseChoice)
{
  struct Case
  {
    const char * name;
    std::vector<PoseEstimate> candidates;
    // Index into candidates, or -1 when none may be used.
    int chosen;
  };
  // The default rotation is finite, so a row that passes only a translation and an error can be
  // rejected for those two alone.
  const auto pose = [](cv::Vec3d tvec, double error, cv::Vec3d rvec = {3.1, 0, 0}) {
      PoseEstimate p;
      p.rvec = rvec;
      p.tvec = tvec;
      p.reprojectionError = error;
      return p;
    };
  // Validity is decided before the errors are compared. In the row with z of 0 or less, the errors
  // 0.01 and 0.02 belong to z -1 and 0, so index 2 wins with 0.9. Likewise an error of 9 beats NaN
  // and infinity. A tie keeps the earlier candidate.
  const std::vector<Case> cases = {
    {"the smaller error", {pose({0, 0, 1}, 0.4), pose({0, 0, 1.1}, 0.2)}, 1},
    {"equal errors: the first", {pose({0, 0, 1}, 0.3), pose({0, 0, 1.1}, 0.3)}, 0},
    {"the third of three", {pose({0, 0, 1}, 1.1), pose({0, 0, 1}, 57), pose({0, 0, 1}, 0)}, 2},
    {"z of 0 or less never chosen, even with the smaller error",
      {pose({0, 0, -1}, 0.01), pose({0, 0, 0}, 0.02), pose({0, 0, 3}, 0.9)}, 2},
    {"a translation not finite", {pose({kNaN, 0, 1}, 0.1), pose({0, kInf, 1}, 0.1),
        pose({0, 0, 2}, 0.5)}, 2},
    {"a rotation not finite", {pose({0, 0, 1}, 0.1, {kNaN, 0, 0}), pose({0, 0, 2}, 0.5)}, 1},
    {"an error not finite", {pose({0, 0, 1}, kNaN), pose({0, 0, 1}, kInf), pose({0, 0, 2}, 9)},
      2},
    {"none qualifies", {pose({0, 0, -1}, 0.1), pose({0, 0, kNaN}, 0.1)}, -1},
    {"no candidates", {}, -1},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(choosePose(c.candidates), c.chosen) << c.name;
  }
}

TEST(TagPose, OrientationOfConstructedRotations)
{
  struct Case
  {
    const char * name;
    cv::Matx33d rotation;
    double pitch, roll, yaw;
  };
  // A rotation in robot axes Q becomes the detector's R = A^T Q A F.
  const cv::Matx33d a(0, 0, 1, 1, 0, 0, 0, -1, 0);
  // The matrix a takes camera axes (x right, y down, z forward) to forward, right, up. f is the
  // half turn about x that points the tag's y up and its face at the camera, so Q = identity gives
  // R = f, the facing case with all angles 0.
  const cv::Matx33d f(1, 0, 0, 0, -1, 0, 0, 0, -1);
  // At a pitch of 90 degrees yaw and roll turn about the same axis, so the matrix fixes only their
  // combination. The expected split is a matter of convention: yaw 0 and the whole 25 degrees in
  // roll.
  const double s = std::sin(25 * CV_PI / 180);
  const double c = std::cos(25 * CV_PI / 180);
  const cv::Matx33d faceUp(0, s, c, 0, c, -s, -1, 0, 0);  // face normal vertical, turned 25°
  const std::vector<Case> cases = {
    {"facing", facingRotation(), 0, 0, 0},
    {"right edge nearer", cameraAxisRotation(1, 30) * facingRotation(), 0, 0, 30},
    {"top edge nearer", cameraAxisRotation(0, 20) * facingRotation(), -20, 0, 0},
    {"clockwise in the image", cameraAxisRotation(2, 15) * facingRotation(), 0, -15, 0},
    {"face normal vertical: yaw 0, roll takes the turn", a.t() * faceUp * a * f, 90, 25, 0},
  };
  for (const Case & k : cases) {
    const TagOrientation o = tagOrientation(k.rotation);
    // Closed-form angles of exact rotations, so the tolerance covers rounding alone; the detection
    // tests below need degrees instead.
    EXPECT_NEAR(o.pitch, k.pitch, 1e-9) << k.name;
    EXPECT_NEAR(o.roll, k.roll, 1e-9) << k.name;
    EXPECT_NEAR(o.yaw, k.yaw, 1e-9) << k.name;
  }
}

TEST(TagOverlay, LabelPlacementAndText)
{
  struct Case
  {
    int u, v, width, height, left, baseline;
  };
  // The rows fit left = u + 8 and baseline = v - 24, held within the image. For (635, 475), 643 is
  // limited to 640 - 120 = 520 and 451 to 480 - 34 = 446. For (5, 5), -19 is raised to 12. In the
  // 100 x 40 image the upper limits are -20 and 6, and the lower ones, 0 and 12, win.
  const std::vector<Case> cases = {
    {5, 5, 640, 480, 13, 12},
    {635, 475, 640, 480, 520, 446},
    {300, 200, 640, 480, 308, 176},
    {50, 50, 100, 40, 0, 12},  // smaller than the label: pinned to the top left
  };
  for (const Case & c : cases) {
    const LabelPlacement label = labelPlacement(c.u, c.v, c.width, c.height);
    EXPECT_EQ(label.left, c.left) << c.u << "," << c.v;
    EXPECT_EQ(label.baseline, c.baseline) << c.u << "," << c.v;
  }
  // The double nearest to 1.005 lies slightly below it, so two decimals give 1.00 and not 1.01.
  // The next two lines pin the kept minus sign of a value that rounds to zero and the carry from
  // 29.96 to 30.0.
  EXPECT_EQ(formatFixed(2, 1.005), "1.00");
  EXPECT_EQ(formatFixed(2, -0.001), "-0.00");
  EXPECT_EQ(formatFixed(1, 29.96), "30.0");

  // The label's three lines end at baselines 446, 460 and 474: nothing drawn below row 477.
  TagDetection tag;
  // The same point as the second placement row, so the label is expected at left 520 and baseline
  // 446.
  tag.centerX = 635;
  tag.centerY = 475;
  cv::Mat image(480, 640, CV_8UC3, cv::Scalar::all(255));
  drawTagOverlay(image, tag);
  // Pixels are in BGR order and at() takes the row first: the tag centre at column 635, row 475 is
  // pure blue.
  EXPECT_EQ(image.at<cv::Vec3b>(475, 635), cv::Vec3b(255, 0, 0));
  // The last 120 columns and 80 rows, where the label must lie. The clone lets the next step paint
  // over the centre dot without changing the image; in this cut the dot sits at (635 - 520, 475 -
  // 400) = (115, 75).
  cv::Mat label = image(cv::Rect(520, 400, 120, 80)).clone();
  cv::circle(label, cv::Point(115, 75), 6, cv::Scalar::all(255), cv::FILLED);
  cv::Mat grey;
  cv::cvtColor(label, grey, cv::COLOR_BGR2GRAY);
  // On a white background whatever is darker than 250 counts as text, including the softened edges
  // of the letters.
  cv::Mat ink = grey < 250;
  const cv::Rect inked = cv::boundingRect(ink);
  EXPECT_GE(inked.x + 520, 518);
  EXPECT_LE(inked.x + 520, 524);
  // The top of the first text line must be 5 to 16 rows above baseline 446. If no text were drawn,
  // boundingRect would return an empty rectangle at 0 and the top would read 400, which fails
  // here.
  EXPECT_GE(inked.y + 400, 446 - 16);
  EXPECT_LE(inked.y + 400, 446 - 5);
}

TEST(TagConfigFile, SizeAndFamily)
{
  struct Case
  {
    const char * name;
    // No value stands for a file that does not exist, as opposed to one without usable keys.
    std::optional<std::string> text;
    double size;
    std::string family;
    // True as soon as either the size or the family was taken from the file. A file whose only
    // entry is an invalid size leaves it false.
    bool fromTagMap;
    // Complete expected lines in order, with {path} in place of the file's real path, which is
    // known only at run time.
    Lines infos;
    Lines warnings;
  };
  const std::string family = "DICT_APRILTAG_36h11";
  // The two keys are read independently: a bad size keeps the default of 0.056 and warns, while
  // the family is still taken. The values are also read differently. Text after the number is
  // ignored for the size, but the family runs to the end of its line, so "# outdoor set" becomes
  // part of the name; surrounding quotes are dropped.
  const std::vector<Case> cases = {
    {"size with a comment", "tag_size: 0.16 # printed on A4\ntags: []\n", 0.16, family, true,
      {"frame_inspector_node: loaded AprilTag size 0.160000m from '{path}'"}, {}},
    {"size clamped", "tag_size: 5\ntag_family: tag16h5\n", 2.0, "tag16h5", true,
      {"frame_inspector_node: loaded AprilTag size 2.000000m from '{path}'",
        "frame_inspector_node: loaded AprilTag family 'tag16h5' from '{path}'"}, {}},
    {"size 0: kept, family still read", "tag_size: 0\ntag_family: \"36h10\"\n", 0.056, "36h10",
      true, {"frame_inspector_node: loaded AprilTag family '36h10' from '{path}'"},
      {"frame_inspector_node: tag config '{path}' has no valid tag_size; using 0.056m"}},
    {"negative size", "tag_size: -1\n", 0.056, family, false, {},
      {"frame_inspector_node: tag config '{path}' has no valid tag_size; using 0.056m"}},
    {"nan size", "tag_size: nan\n", 0.056, family, false, {},
      {"frame_inspector_node: tag config '{path}' has no valid tag_size; using 0.056m"}},
    {"only tag_family", "  tag_family: tag36h11 # outdoor set\n", 0.056,
      "tag36h11 # outdoor set", true,
      {"frame_inspector_node: loaded AprilTag family 'tag36h11 # outdoor set' from '{path}'"},
      {"frame_inspector_node: tag config '{path}' has no valid tag_size; using 0.056m"}},
    {"first line decides", "tag_size: 0.1\ntag_size: 0.2\n", 0.1, family, true,
      {"frame_inspector_node: loaded AprilTag size 0.100000m from '{path}'"}, {}},
    {"missing file", std::nullopt, 0.056, family, false, {},
      {"frame_inspector_node: could not open tag config '{path}'; using AprilTag size 0.056m"}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const OptionalFile file(c.text, "/nonexistent/site.tags.yaml", ".tags.yaml");
    const std::string & path = file.path();
    const auto withPath = [&file](const Lines & lines) {return file.withPath(lines);};
    // Has to exist before the load, since the lines compared below are logged during that call.
    LogCapture log;
    PipelineSettings settings;
    loadTagConfigFromFile(path, settings);
    // Exact comparison works because the parsed or clamped value should be the same double as the
    // literal.
    EXPECT_EQ(settings.config.tagSizeMeters, c.size);
    EXPECT_EQ(settings.config.aprilTagFamily, c.family);
    EXPECT_EQ(settings.tagConfigFromTagMap, c.fromTagMap);
    EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_INFO), withPath(c.infos));
    EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN), withPath(c.warnings));
  }
}

TEST(TagPose, MatToVec3TakesEveryShape)
{
  // These three values are exact in float as well as double, so the float input can be compared
  // without a tolerance.
  const cv::Vec3d expected(1, -2, 3.5);
  EXPECT_EQ(matToVec3(cv::Mat(cv::Vec3d(1, -2, 3.5))), expected);
  EXPECT_EQ(matToVec3((cv::Mat_<float>(1, 3) << 1, -2, 3.5)), expected);
  EXPECT_EQ(matToVec3(cv::Mat(1, 1, CV_64FC3, cv::Scalar(1, -2, 3.5))), expected);
  // Row 1 is a view into the larger matrix. Code that read from the parent's start would return
  // the nines.
  const cv::Mat wide = (cv::Mat_<double>(2, 3) << 9, 9, 9, 1, -2, 3.5);
  EXPECT_EQ(matToVec3(wide.row(1)), expected);
  // The column's elements are three doubles apart in memory. Reading them as one packed run would
  // give 1, 0, 0.
  const cv::Mat square = (cv::Mat_<double>(3, 3) << 1, 0, 0, -2, 0, 0, 3.5, 0, 0);
  EXPECT_EQ(matToVec3(square.col(0)), expected);  // not continuous
  // Four elements are not a vector. The NaN in z matters because a pose with such a z is never
  // chosen.
  EXPECT_TRUE(std::isnan(matToVec3(cv::Mat::zeros(2, 2, CV_64F))[2]));
}

// The mean pixel distance between the corners and the marker projected with `pose`.
double fitOf(const PoseEstimate & pose, const std::vector<cv::Point2f> & corners, const cv::Mat & k)
{
  // Half the side, because the marker's origin is its centre. The object points run top left, top
  // right, bottom right, bottom left with y up, and have to be in the same order as the image
  // corners, since they are compared index by index.
  const float h = static_cast<float>(kTagSize / 2);
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  std::vector<cv::Point2f> projected;
  cv::projectPoints(object, pose.rvec, pose.tvec, k, cv::Mat(), projected);
  double sum = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    sum += cv::norm(projected[i] - corners[i]);
  }
  return sum / 4;
}

// The root mean square over the coordinates, as solvePnPGeneric reports its errors.
double rmsOf(const PoseEstimate & pose, const std::vector<cv::Point2f> & corners, const cv::Mat & k)
{
  const float h = static_cast<float>(kTagSize / 2);
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  std::vector<cv::Point2f> projected;
  cv::projectPoints(object, pose.rvec, pose.tvec, k, cv::Mat(), projected);
  double sum = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const cv::Point2f e = projected[i] - corners[i];
    // Both coordinates of four corners make eight squared terms, hence the division by 8. If each
    // corner is off by (1, 0), the sum is 4 and the result sqrt(0.5) = 0.707, where fitOf gives 1.
    // The two figures are therefore not interchangeable.
    sum += e.x * e.x + e.y * e.y;
  }
  return std::sqrt(sum / 8);
}

TEST(TagPose, FallbackForTheQuadIppeCannotSolve)
{
  // A square centred on the principal point makes IPPE square return NaN in OpenCV 4.6.
  const std::vector<cv::Point2f> quad = {{282, 202}, {358, 202}, {358, 278}, {282, 278}};
  // The quad is 76 px wide and high around (320, 240), which is this matrix's principal point.
  const cv::Mat k = fovMatrix640();
  const cv::Mat d = cv::Mat::zeros(1, 5, CV_64F);
  const float h = static_cast<float>(kTagSize / 2);
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  std::vector<cv::Mat> rvecs;
  std::vector<cv::Mat> tvecs;
  cv::solvePnPGeneric(object, quad, k, d, rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE);
  bool ippeSolves = false;
  // One finite solution in front of the camera is enough to count as solved. With no solutions at
  // all the flag stays false and the fallback is tested.
  for (const cv::Mat & t : tvecs) {
    const cv::Vec3d v = matToVec3(t);
    ippeSolves = ippeSolves || (std::isfinite(v[2]) && v[2] > 0);
  }
  if (ippeSolves) {
    GTEST_SKIP() << "this OpenCV solves the centred quad with IPPE square";
  }
  const PoseEstimate pose = estimateMarkerPose(quad, kTagSize, k, d);
  EXPECT_EQ(pose.method, "estimatePoseSingleMarkers:fallback");
  EXPECT_NEAR(pose.reprojectionError, rmsOf(pose, quad, k), 1e-4);
  // From the width the distance is 483.467 * 0.16 / 76 = 1.018 m. The quad is square while fy is
  // slightly smaller than fx, so the height suggests about 1.00 m; the tolerance of 0.03 leaves
  // room for a fit between them.
  EXPECT_NEAR(pose.tvec[2], 483.467 * kTagSize / 76, 0.03);
}

TagOrientation orientationOf(const PoseEstimate & pose)
{
  cv::Matx33d rotation;
  // The estimate holds a rotation vector, while tagOrientation takes a matrix.
  cv::Rodrigues(pose.rvec, rotation);
  return tagOrientation(rotation);
}

TEST(TagPose, FacingQuadsOfTheFieldOfViewCamera)
{
  // Whole-pixel, axis-aligned quads of an upright tag facing the 640 x 480 field-of-view
  // camera, left of, nearer than and right of the centre. OpenCV 4.6's IPPE square turns
  // them 180 degrees about the optical axis with errors of 54 to 108 px.
  const std::vector<std::vector<cv::Point2f>> quads = {
    {{153, 202}, {231, 202}, {231, 278}, {153, 278}},
    {{115, 164}, {269, 164}, {269, 316}, {115, 316}},
    {{409, 202}, {487, 202}, {487, 278}, {409, 278}},
  };
  const cv::Mat k = fovMatrix640();
  for (const auto & quad : quads) {
    SCOPED_TRACE(::testing::PrintToString(quad));
    const PoseEstimate pose = estimateMarkerPose(quad, kTagSize, k, cv::Mat::zeros(1, 5, CV_64F));
    // Without a pose the angle checks below would say nothing useful, so this one ends the test.
    ASSERT_NE(pose.method, "unknown");
    const TagOrientation o = orientationOf(pose);
    EXPECT_LT(std::fabs(o.yaw), 5);
    EXPECT_LT(std::fabs(o.roll), 5);
    EXPECT_LT(std::fabs(o.pitch), 5);
    // The fit is measured here independently, and the next line checks the error the estimate
    // reports about itself. A bound of 2 px is far below the 54 px of the mildest wrong solution.
    EXPECT_LT(fitOf(pose, quad, k), 2);
    EXPECT_LT(pose.reprojectionError, 2);
    // The middle quad is the nearest: 483.467 * 0.16 / 154 = 0.50 m.
    EXPECT_GT(pose.tvec[2], 0.4);
  }
}

TEST(TagPose, TheClosestOfTheThreeIsPublished)
{
  struct Case
  {
    const char * name;
    std::vector<cv::Point2f> quad;
    const char * method;
  };
  const char * const square = "solvePnPGeneric:SOLVEPNP_IPPE_SQUARE";
  const char * const fallback = "estimatePoseSingleMarkers:fallback";
  // Quads no tag makes exactly: which estimate fits closer depends on the quad.
  const std::vector<Case> cases = {
    {"a small turn", {{300, 200}, {360, 202}, {358, 262}, {298, 260}}, fallback},
    {"a strong turn", {{300, 200}, {380, 205}, {350, 262}, {298, 250}}, fallback},
    {"a quad across the frame", {{43, 147}, {185, 149}, {174, 317}, {6, 343}}, square},
  };
  const cv::Mat k = fovMatrix640();
  const cv::Mat d = cv::Mat::zeros(1, 5, CV_64F);
  const float h = static_cast<float>(kTagSize / 2);
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    // The three estimates, measured here as the solver measures its own errors.
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    cv::Mat solverErrors;
    cv::solvePnPGeneric(
      object, c.quad, k, d, rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE, cv::noArray(),
      cv::noArray(), solverErrors);
    std::vector<cv::Vec3d> r;
    std::vector<cv::Vec3d> t;
    cv::aruco::estimatePoseSingleMarkers(
      std::vector<std::vector<cv::Point2f>>{c.quad}, static_cast<float>(kTagSize), k, d, r, t);
    // Only the pose is filled in, which is all rmsOf reads. The estimator returns no error, so it
    // is measured in the solver's own metric to make the two comparable.
    PoseEstimate estimator;
    estimator.rvec = r[0];
    estimator.tvec = t[0];
    const double estimatorError = rmsOf(estimator, c.quad, k);
    // Infinity means that no square solution lies in front of the camera; the estimator's finite
    // error then compares as smaller.
    double squareError = kInf;
    for (std::size_t j = 0; j < tvecs.size(); ++j) {
      // A NaN depth also fails this test, so an unusable solution cannot lower the minimum.
      if (matToVec3(tvecs[j])[2] > 0) {
        squareError = std::min(squareError, static_cast<double>(solverErrors.at<float>(j)));
      }
    }

    const PoseEstimate pose = estimateMarkerPose(c.quad, kTagSize, k, d);
    EXPECT_EQ(pose.method, c.method);
    // The branch follows the method actually returned, and both sides check that the winner had
    // the smaller error. The expected method name alone would not show that the choice was made on
    // the error.
    if (pose.method == square) {
      EXPECT_LT(squareError, estimatorError);
      EXPECT_NEAR(pose.reprojectionError, squareError, 1e-4);  // the solver's own figure
      EXPECT_NEAR(rmsOf(pose, c.quad, k), pose.reprojectionError, 1e-5);
    } else {
      EXPECT_LT(estimatorError, squareError);
      EXPECT_NEAR(pose.reprojectionError, estimatorError, 1e-5);
      EXPECT_NEAR(rmsOf(pose, c.quad, k), estimatorError, 1e-5);
    }
  }
}

TEST(TagPose, FacingTagsOnExactCornersGetTheirTruePose)
{
  // OpenCV 4.6's IPPE square turns these exact quads of a 0.16 m tag facing the camera
  // (K = [525, 0, 319.5; 0, 525, 239.5]) by 27.5 degrees of yaw at 1.10 px, -20.6 of pitch at
  // 0.21 px and 40.3 of yaw at 1.54 px; its second solution is tens of pixels off.
  const cv::Mat k525 = (cv::Mat_<double>(3, 3) << 525, 0, 319.5, 0, 525, 239.5, 0, 0, 1);
  const cv::Mat d = cv::Mat::zeros(1, 5, CV_64F);
  struct Case
  {
    std::vector<cv::Point2f> quad;
    double range;
  };
  // The ranges follow from the quad widths: 525 * 0.16 / 84 = 1.0 m and 525 * 0.16 / 42 = 2.0 m.
  const std::vector<Case> cases = {
    {{{406, 198}, {490, 198}, {490, 282}, {406, 282}}, 1.0},
    {{{299, 123}, {341, 123}, {341, 165}, {299, 165}}, 2.0},
    {{{470, 198}, {554, 198}, {554, 282}, {470, 282}}, 1.0},
  };
  const auto expectFacing = [](const PoseEstimate & pose) {
      // A failed ASSERT leaves only this lambda, not the test, so the caller's later checks and
      // the remaining cases still run. It also requires the lambda to return void.
      ASSERT_NE(pose.method, "unknown");
      const TagOrientation o = orientationOf(pose);
      EXPECT_LT(std::fabs(o.yaw), 5);
      EXPECT_LT(std::fabs(o.pitch), 5);
      EXPECT_LT(std::fabs(o.roll), 5);
    };
  for (const Case & c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.quad));
    const PoseEstimate pose = estimateMarkerPose(c.quad, kTagSize, k525, d);
    expectFacing(pose);
    EXPECT_NEAR(pose.tvec[2], c.range, 1e-3);
  }

  // A grid of facing tags: three cameras, 0.5 to 3 m, fifteen centres across each frame.
  struct Camera
  {
    cv::Mat k;
    int width, height;
  };
  const std::vector<Camera> cameras = {
    {k525, 640, 480},
    {fovMatrix640(), 640, 480},
    {(cv::Mat_<double>(3, 3) << 910, 0, 640, 0, 910, 360, 0, 0, 1), 1280, 720},
  };
  for (const Camera & camera : cameras) {
    const double fx = camera.k.at<double>(0, 0);
    const double fy = camera.k.at<double>(1, 1);
    const double cx = camera.k.at<double>(0, 2);
    const double cy = camera.k.at<double>(1, 2);
    for (const double range : {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0}) {
      for (int column = 0; column < 5; ++column) {
        for (int row = 0; row < 3; ++row) {
          // Columns run from 15 to 85 percent of the width, rows from 25 to 75 percent of the
          // height. For 640 x 480 that is u = 96 to 544 and v = 120 to 360. At 0.5 m with fx 525
          // the tag spans 168 px, so even at u = 96 its left edge stays in the frame, at column
          // 12.
          const double u = camera.width * (0.15 + 0.175 * column);
          const double v = camera.height * (0.25 + 0.25 * row);
          SCOPED_TRACE(
            "fx " + std::to_string(fx) + " at " + std::to_string(range) + " m, centre (" +
            std::to_string(u) + ", " + std::to_string(v) + ")");
          MarkerPose truth;
          // The pinhole projection inverted: at 1 m, u = 96 with fx 525 and cx 319.5 gives x =
          // -223.5 / 525 = -0.426 m. The rotation keeps MarkerPose's default.
          truth.translation = {(u - cx) / fx * range, (v - cy) / fy * range, range};
          const std::vector<cv::Point2f> corners = projectedCorners(kTagSize, truth, camera.k);
          const PoseEstimate pose = estimateMarkerPose(corners, kTagSize, camera.k, d);
          expectFacing(pose);
          // The published error is the chosen pose's own, whichever method won.
          EXPECT_NEAR(pose.reprojectionError, rmsOf(pose, corners, camera.k), 1e-4);
          // The allowed error grows with distance: 5 mm at 0.5 m, 30 mm at 3 m.
          EXPECT_LT(cv::norm(pose.tvec - truth.translation), 0.01 * range);
        }
      }
    }
  }
}

TEST(TagPose, TheEstimatorsPoseCarriesItsMeasuredError)
{
  // A quad no tag makes: the single-marker estimator fits it closest, at 9.24 px, far from
  // any real tag; its record must say so, so that the localization's gate can refuse it.
  const cv::Mat k525 = (cv::Mat_<double>(3, 3) << 525, 0, 319.5, 0, 525, 239.5, 0, 0, 1);
  const std::vector<cv::Point2f> quad = {{300, 200}, {400, 210}, {380, 260}, {310, 300}};
  const PoseEstimate pose = estimateMarkerPose(quad, kTagSize, k525, cv::Mat::zeros(1, 5, CV_64F));
  EXPECT_EQ(pose.method, "estimatePoseSingleMarkers:fallback");
  // The literal pins the size of the error, and the next line ties it to the returned pose. A
  // small placeholder value would fail both.
  EXPECT_NEAR(pose.reprojectionError, 9.24, 0.05);
  EXPECT_NEAR(pose.reprojectionError, rmsOf(pose, quad, k525), 1e-4);
}

TEST(TagPose, NoPoseBehindTheCamera)
{
  // With fx 1e-300 IPPE square gives not-a-number and the single-marker estimator a tag
  // 0.56 m behind the camera: no estimate qualifies.
  const cv::Mat k = (cv::Mat_<double>(3, 3) << 1e-300, 0, 319.5, 0, 525, 239.5, 0, 0, 1);
  const std::vector<cv::Point2f> quad = {{406, 198}, {490, 198}, {490, 282}, {406, 282}};
  std::vector<cv::Vec3d> r;
  std::vector<cv::Vec3d> t;
  cv::aruco::estimatePoseSingleMarkers(
    std::vector<std::vector<cv::Point2f>>{quad}, static_cast<float>(kTagSize), k,
    cv::Mat::zeros(1, 5, CV_64F), r, t);
  // These two checks establish the situation under test. If the estimator put the tag in front,
  // the expectations below would be about something else.
  ASSERT_EQ(t.size(), 1u);
  ASSERT_LT(t[0][2], 0);
  const PoseEstimate pose = estimateMarkerPose(quad, kTagSize, k, cv::Mat::zeros(1, 5, CV_64F));
  EXPECT_EQ(pose.method, "unknown");
  // NaN rather than 0 or a large number: a comparison such as error < limit is false for it, so a
  // missing pose cannot pass as a good fit.
  EXPECT_TRUE(std::isnan(pose.reprojectionError));
}

TEST(TagPose, NoPoseWithoutAUsableSize)
{
  const std::vector<cv::Point2f> quad = {{300, 200}, {360, 202}, {358, 262}, {298, 260}};
  // The quad is the one called "a small turn" above, which does get a pose at 0.16 m, so the size
  // is the only reason for a refusal here.
  for (const double size : {0.0, -1.0, kNaN}) {
    EXPECT_EQ(
      estimateMarkerPose(quad, size, fovMatrix640(), cv::Mat::zeros(1, 5, CV_64F)).method,
      "unknown") << size;
  }
}

TEST(TagDetection, FacingTagAhead)
{
  LogCapture log;
  Detection detection;
  const MarkerPose truth = poseAt(kAhead);
  cv::Mat frame = greyFrame640();
  drawMarkerAt(frame, dict36h11(), 7, kTagSize, truth, fovMatrix640());

  const std::vector<TagDetection> tags = detection.detect(frame);
  ASSERT_EQ(tags.size(), 1u);
  const TagDetection & t = tags[0];
  EXPECT_EQ(t.id, 7);
  // Back to camera axes, where y points down; hence the minus before pnpUp.
  const cv::Vec3d estimated(t.pnpRight, -t.pnpUp, t.pnpForward);
  // Relative to the whole distance of about 1.517 m, so the estimate may be some 45 mm off.
  EXPECT_LT(cv::norm(estimated - kAhead) / cv::norm(kAhead), 0.03);
  const std::vector<cv::Point2f> corners = projectedCorners(kTagSize, truth, fovMatrix640());
  // For a facing tag all corners have the same depth, so their mean is the projected centre: about
  // (384.5, 208.3) here. For a turned tag perspective would shift it.
  const cv::Point2f centre = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
  EXPECT_NEAR(t.centerX, centre.x, 1.5);
  EXPECT_NEAR(t.centerY, centre.y, 1.5);
  // The published forward comes from the tag's apparent size, not from the PnP translation checked
  // above; pnpForward keeps that one.
  EXPECT_NEAR(t.forward, 1.5, 1.5 * 0.03);
  EXPECT_EQ(t.forwardSource, "pinhole_marker_size");
  // Whichever estimate fits the detected corners closer, with the error it was chosen by.
  EXPECT_TRUE(t.poseMethod == "estimatePoseSingleMarkers:fallback+pinhole_forward" ||
    t.poseMethod == "solvePnPGeneric:SOLVEPNP_IPPE_SQUARE+pinhole_forward") << t.poseMethod;
  EXPECT_TRUE(std::isfinite(t.reprojectionError));
  EXPECT_GE(t.reprojectionError, 0);
  EXPECT_LT(t.reprojectionError, 2);
  // Small turns out of the image plane hardly change the outline of a facing square, so yaw and
  // pitch are allowed 10 degrees. Roll turns the outline itself and is held to 1.5.
  EXPECT_NEAR(t.yaw, 0, 10);
  EXPECT_NEAR(t.pitch, 0, 10);
  EXPECT_NEAR(t.roll, 0, 1.5);

  // The rest of the record.
  EXPECT_EQ(t.x, t.forward);
  EXPECT_EQ(t.y, t.right);
  EXPECT_EQ(t.z, t.up);
  EXPECT_EQ(t.right, t.pnpRight);
  EXPECT_EQ(t.up, t.pnpUp);
  // The range combines the pinhole forward with the PnP right and up, so it is not the length of
  // the PnP translation.
  EXPECT_DOUBLE_EQ(t.range, std::sqrt(t.forward * t.forward + t.right * t.right + t.up * t.up));
  // About 51.6 px at 1.5 m.
  EXPECT_NEAR(t.tagPixelWidth, 483.467 * kTagSize / 1.5, 2.0);
  EXPECT_DOUBLE_EQ(t.rangeFromPixelWidth, t.fx * kTagSize / t.tagPixelWidth);
  EXPECT_DOUBLE_EQ(t.rangeFromPixelHeight, t.fy * kTagSize / t.tagPixelHeight);
  EXPECT_DOUBLE_EQ(t.forward, (t.rangeFromPixelWidth + t.rangeFromPixelHeight) / 2);
  EXPECT_EQ(t.tagSizeMeters, kTagSize);
  EXPECT_EQ(t.cameraModel, "fov_default");
  EXPECT_EQ(t.tagSizeSource, "vision_params");
  EXPECT_EQ(t.poseImageSource, "processed");
  EXPECT_EQ(t.poseImageWidth, 640);
  EXPECT_EQ(t.poseImageHeight, 480);
  EXPECT_EQ(t.cameraModelWidth, 640);
  EXPECT_EQ(t.cameraModelHeight, 480);
  EXPECT_NEAR(t.fx, 483.467, 1e-3);
  EXPECT_NEAR(t.fy, 475.119, 1e-3);
  EXPECT_EQ(t.cx, 320);
  EXPECT_EQ(t.cy, 240);

  // The camera model is logged once, with the FOV warning.
  EXPECT_EQ(
    visionLines(log, RCUTILS_LOG_SEVERITY_INFO),
    Lines{"frame_inspector_node: AprilTag pose camera model=fov_default modelImage=640x480 "
      "poseImage=640x480 poseImageSource=processed fx=483.467 fy=475.119 cx=320.000 "
      "cy=240.000 tagSizeMeters=0.160000"});
  EXPECT_EQ(
    visionLines(log, RCUTILS_LOG_SEVERITY_WARN),
    Lines{"frame_inspector_node: AprilTag distance is using FOV defaults because "
      "camera_info/calibration is missing; forward/right/up may be badly scaled until camera "
      "intrinsics are available."});
  // The same Detection again: the count staying at 1 shows that the line is not repeated for later
  // frames.
  detection.detect(frame);
  EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_INFO).size(), 1u);
  // A camera info change re-arms the line; without the FOV warning this time.
  detection.camera.onCameraInfo([] {
      // The size matches the frame, and the focal length of 480 differs from the field-of-view
      // value, so this is a real change of camera model.
      sensor_msgs::msg::CameraInfo info;
      info.width = 640;
      info.height = 480;
      info.k = {480, 0, 320, 0, 480, 240, 0, 0, 1};
      return info;
    }());
  detection.detect(frame);
  // Two more INFO lines since the last count, while the WARN count stays at 1.
  EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_INFO).size(), 3u);
  EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN).size(), 1u);
}

TEST(TagDetection, UprightFacingTagsAcrossTheFrame)
{
  // The tag rendered squarely facing the camera, upright, at 0.5 and 1.0 m with its centre at
  // columns 192, 320 and 448 of the 640 x 480 field-of-view camera.
  const cv::Mat k = fovMatrix640();
  const double fx = k.at<double>(0, 0);
  for (const double range : {0.5, 1.0}) {
    for (const double column : {192.0, 320.0, 448.0}) {
      SCOPED_TRACE("range " + std::to_string(range) + " column " + std::to_string(column));
      Detection detection;
      cv::Mat frame = greyFrame640();
      // The x translation inverts the projection, so the centre falls on the wanted column: 192 at
      // 1 m needs (192 - 320) / 483.467 = -0.265 m.
      drawMarkerAt(frame, dict36h11(), 6, kTagSize, poseAt({(column - 320) / fx * range, 0, range}), k);
      const std::vector<TagDetection> tags = detection.detect(frame);
      ASSERT_EQ(tags.size(), 1u);
      EXPECT_NEAR(tags[0].yaw, 0, 5);
      EXPECT_NEAR(tags[0].pitch, 0, 5);
      EXPECT_NEAR(tags[0].roll, 0, 5);
      EXPECT_NEAR(tags[0].centerX, column, 1.5);
      EXPECT_NEAR(tags[0].pnpForward, range, range * 0.05);
      EXPECT_LT(tags[0].reprojectionError, 2);
    }
  }
}

TEST(TagDetection, TurnedTags)
{
  struct Case
  {
    const char * name;
    int axis;
    double degrees;
    double pitch, roll, yaw;
  };
  // The same turns and expected angles as in OrientationOfConstructedRotations, this time
  // recovered from drawn pixels. A failure here alone points to detection or estimation and not to
  // the angle formulas.
  const std::vector<Case> cases = {
    {"right edge nearer", 1, 30, 0, 0, 30},
    {"top edge nearer", 0, 20, -20, 0, 0},
    {"clockwise in the image", 2, 15, 0, -15, 0},
  };
  // 0.7 m ahead: at 1.5 m the yaw and pitch of a tag turned in the image plane are as
  // ill-conditioned as those of a facing tag. The drawn tag's detected corners lie up to
  // 1.6 px off its projected ones, which turns the closest fit by up to 2 degrees.
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    Detection detection;
    cv::Mat frame = greyFrame640();
    drawMarkerAt(
      frame, dict36h11(), 3, kTagSize,
      poseAt({0.1, -0.06, 0.7}, cameraAxisRotation(c.axis, c.degrees)),
      fovMatrix640());
    const std::vector<TagDetection> tags = detection.detect(frame);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_NEAR(tags[0].pitch, c.pitch, 2.0);
    EXPECT_NEAR(tags[0].roll, c.roll, 2.0);
    EXPECT_NEAR(tags[0].yaw, c.yaw, 2.0);
  }
}

TEST(TagDetection, DisagreementWarningOncePerDetector)
{
  const std::string start = "frame_inspector_node: AprilTag PnP forward ";
  const auto disagreements = [&start](const LogCapture & log) {
      int n = 0;
      for (const std::string & line : visionLines(log, RCUTILS_LOG_SEVERITY_WARN)) {
        // rfind limited to position 0 is a prefix test. It leaves out the FOV warning, which is
        // logged at the same severity.
        n += line.rfind(start, 0) == 0 ? 1 : 0;
      }
      return n;
    };
  cv::Mat frame = greyFrame640();
  // Turned by 70 degrees at this position, the tag covers only about half its facing width, so a
  // range taken from the width comes out near 2 m for a tag 1 m away. That sets the pinhole
  // forward apart from the PnP one.
  drawMarkerAt(
    frame, dict36h11(), 5, kTagSize, poseAt({0.15, -0.08, 1.0}, cameraAxisRotation(1, 70)),
    fovMatrix640());
  {
    LogCapture log;
    Detection detection;
    const auto seen = detection.detect(frame);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(disagreements(log), 1);
    EXPECT_TRUE(detection.detector.pinholeDisagreementWarned);
    detection.detect(frame);
    EXPECT_EQ(disagreements(log), 1);
  }
  {
    // With WARN lines off the warning still counts as given.
    LogCapture log;
    Detection detection;
    {
      // Lives only for the first detect. If the level were still raised for the second one,
      // finding no warning there would prove nothing.
      LoggerLevel quiet(RCUTILS_LOG_SEVERITY_ERROR);
      ASSERT_EQ(detection.detect(frame).size(), 1u);
    }
    EXPECT_TRUE(detection.detector.pinholeDisagreementWarned);
    detection.detect(frame);
    EXPECT_EQ(disagreements(log), 0);
  }
  {
    // A facing tag agrees with its pinhole range.
    LogCapture log;
    Detection detection;
    cv::Mat facing = greyFrame640();
    drawMarkerAt(facing, dict36h11(), 5, kTagSize, poseAt(kAhead), fovMatrix640());
    ASSERT_EQ(detection.detect(facing).size(), 1u);
    EXPECT_FALSE(detection.detector.pinholeDisagreementWarned);
  }
}

TEST(TagDetection, TwoTagsInDetectorOrder)
{
  Detection detection;
  cv::Mat frame = greyFrame640();
  drawMarkerAt(frame, dict36h11(), 11, kTagSize, poseAt({-0.35, -0.1, 1.4}), fovMatrix640());
  drawMarkerAt(frame, dict36h11(), 4, kTagSize, poseAt({0.3, 0.12, 1.2}), fovMatrix640());
  std::vector<int> ids;
  std::vector<std::vector<cv::Point2f>> corners;
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  // A reference run with default parameters on the same picture. The expected order is whatever
  // this call returns, neither by id nor from left to right.
  cv::aruco::detectMarkers(grey, dict36h11(), corners, ids, cv::aruco::DetectorParameters::create());
  ASSERT_EQ(ids.size(), 2u);
  const std::vector<TagDetection> tags = detection.detect(frame);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].id, ids[0]);
  EXPECT_EQ(tags[1].id, ids[1]);
}

TEST(TagDetection, FamiliesAndAliases)
{
  struct Case
  {
    cv::aruco::PREDEFINED_DICTIONARY_NAME dictionary;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
    {cv::aruco::DICT_APRILTAG_16h5, {"DICT_APRILTAG_16h5", "16h5", "tag16h5"}},
    {cv::aruco::DICT_4X4_250, {"DICT_4X4_250", "4x4_250", "4X4_250", "aruco4x4_250"}},
    {cv::aruco::DICT_APRILTAG_25h9, {"DICT_APRILTAG_25h9", "25h9", "tag25h9"}},
    {cv::aruco::DICT_APRILTAG_36h10, {"DICT_APRILTAG_36h10", "36h10", "tag36h10"}},
    {cv::aruco::DICT_APRILTAG_36h11, {"DICT_APRILTAG_36h11", "36h11", "tag36h11"}},
  };
  for (const Case & c : cases) {
    // One frame serves all names of a dictionary; detecting without the overlay leaves it
    // unchanged.
    cv::Mat frame = greyFrame640();
    drawMarkerAt(
      frame, cv::aruco::getPredefinedDictionary(c.dictionary), 2, kTagSize, poseAt(kAhead),
      fovMatrix640());
    for (const std::string & name : c.names) {
      LogCapture log;
      // A new detector for each name, so the dictionary is built from that name and the FOV
      // warning is due again.
      Detection detection;
      detection.settings.config.aprilTagFamily = name;
      const std::vector<TagDetection> tags = detection.detect(frame);
      ASSERT_EQ(tags.size(), 1u) << name;
      EXPECT_EQ(tags[0].id, 2) << name;
      // The cache key is the configured text, not a canonical name.
      EXPECT_EQ(detection.detector.dictionaryFamily, name);
      // An unknown name falls back to 36h11 and adds a second warning. In the 36h11 row the tag
      // would be found even then, so only this count shows that the alias was recognised.
      EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN).size(), 1u) << name;  // FOV only
    }
  }
}

TEST(TagDetection, UnsupportedFamilyWarnsAtEachRebuild)
{
  LogCapture log;
  Detection detection;
  cv::Mat frame = greyFrame640();
  drawMarkerAt(frame, dict36h11(), 9, kTagSize, poseAt(kAhead), fovMatrix640());
  const std::string warning =
    "frame_inspector_node: unsupported marker dictionary 'tag36h11 '; using DICT_APRILTAG_36h11";
  // Counts exact matches at the moment of the call, so the FOV warning does not disturb it.
  const auto count = [&] {
      const Lines warnings = visionLines(log, RCUTILS_LOG_SEVERITY_WARN);
      return std::count(warnings.begin(), warnings.end(), warning);
    };
  // The trailing space makes the name unknown, as names are not trimmed. The tag is still found
  // because the fallback is the family it was drawn with.
  detection.settings.config.aprilTagFamily = "tag36h11 ";
  const std::vector<TagDetection> tags = detection.detect(frame);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].id, 9);
  EXPECT_EQ(count(), 1);
  // The same name again: cached, no rebuild.
  const cv::aruco::Dictionary * cached = detection.detector.dictionary.get();
  // The pointer was taken after the first detect; finding the same object afterwards shows that
  // the dictionary was kept.
  detection.detect(frame);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(detection.detector.dictionary.get(), cached);
  // Another family and back: rebuilt, warned again.
  detection.settings.config.aprilTagFamily = "36h11";
  // Detecting here is what replaces the cached family. Changing the setting and back without a
  // call between would leave the cache valid.
  detection.detect(frame);
  detection.settings.config.aprilTagFamily = "tag36h11 ";
  detection.detect(frame);
  EXPECT_EQ(count(), 2);
}

TEST(TagDetection, OverlayAndImages)
{
  {
    // A grey image with the overlay comes back in colour.
    Detection detection;
    cv::Mat frame(480, 640, CV_8UC1, cv::Scalar(128));
    drawMarkerAt(frame, dict36h11(), 1, kTagSize, poseAt(kAhead), fovMatrix640());
    const std::vector<TagDetection> tags = detection.detect(frame, true);
    ASSERT_EQ(tags.size(), 1u);
    // Must hold before pixels are read as three-channel values.
    ASSERT_EQ(frame.channels(), 3);
    EXPECT_EQ(
      frame.at<cv::Vec3b>(cvRound(tags[0].centerY), cvRound(tags[0].centerX)),
      cv::Vec3b(255, 0, 0));
  }
  {
    // Without the flag the image is not touched.
    Detection detection;
    cv::Mat frame = greyFrame640();
    drawMarkerAt(frame, dict36h11(), 1, kTagSize, poseAt(kAhead), fovMatrix640());
    const cv::Mat before = frame.clone();
    ASSERT_EQ(detection.detect(frame, false).size(), 1u);
    // The infinity norm is the largest difference of any channel value, so 0 means that the images
    // are identical.
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0);
  }
  {
    // No marker: an empty list, a grey image stays grey, nothing logged.
    LogCapture log;
    Detection detection;
    cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(128));
    // The overlay is requested, yet without a marker even the conversion to colour does not
    // happen.
    EXPECT_TRUE(detection.detect(grey, true).empty());
    EXPECT_EQ(grey.channels(), 1);
    cv::Mat empty;
    EXPECT_TRUE(detection.detect(empty, true).empty());
    EXPECT_TRUE(log.lines_of("frame_inspector_node").empty());
    // The camera model line waits for the first frame with a marker, so frames without one do not
    // use up its single logging.
    EXPECT_FALSE(detection.camera.poseModelLogged);
  }
}
