/*
 * Finds square fiducial markers in a camera image and turns each into a metric position and
 * orientation relative to the camera. detectAprilTags detects corners, asks the camera for
 * intrinsics matching the image size, and passes each marker through estimateMarkerPose, which
 * collects candidate poses and keeps the one that reprojects closest. record then converts that
 * pose to forward, right and up, preferring a range computed from the marker's pixel size for
 * forward. The marker size and family come from the settings, which loadTagConfigFromFile can
 * overwrite. The detector keeps its dictionary and a warn-once flag between calls, while the
 * camera object holds the flag for the model log line.
 */
#include "korvane_vision/tag_detection.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_vision/vision_log.hpp"
#include "korvane_vision/yaml_lines.hpp"

namespace korvane_control
{
namespace
{

constexpr double kRadToDeg = 180.0 / M_PI;

// From the camera's optical frame (x right, y down, z ahead) to robot axes (forward, right, up).
const cv::Matx33d kAxes(0, 0, 1, 1, 0, 0, 0, -1, 0);
// Turns the detector's marker frame (z out of the face) into one whose z points into the face.
const cv::Matx33d kFlip(1, 0, 0, 0, -1, 0, 0, 0, -1);

double distance(const cv::Point2f & a, const cv::Point2f & b)
{
  return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
}

// These names travel in PoseEstimate::method and end up in the tag's poseMethod. Neither may be
// "unknown", since detectAprilTags drops a pose carrying that name.
const char * const kSquareMethod = "solvePnPGeneric:SOLVEPNP_IPPE_SQUARE";
const char * const kFallbackMethod = "estimatePoseSingleMarkers:fallback";

// The marker's corners in its own frame, in the detector's corner order.
std::vector<cv::Point3f> squareObjectPoints(double tagSizeMeters)
{
  // The order is top left, top right, bottom right, bottom left with y up, which
  // SOLVEPNP_IPPE_SQUARE requires. A 0.2 m tag gives h = 0.1, so the first corner is (-0.1, 0.1,
  // 0).
  const float h = static_cast<float>(tagSizeMeters) / 2.0f;
  return {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
}

// The root mean square, over the corners' coordinates, of the distance between the detected
// corners and the marker projected with a pose: the error solvePnPGeneric reports for its own
// solutions, measured here the same way for every pose. +infinity when it cannot be measured.
double rmsReprojectionError(
  const std::vector<cv::Point3f> & objectPoints, const std::vector<cv::Point2f> & corners,
  const cv::Vec3d & rvec, const cv::Vec3d & tvec, const cv::Mat & cameraMatrix,
  const cv::Mat & distortion)
{
  if (corners.size() != objectPoints.size()) {
    // An infinite error keeps the candidate in the list but stops it from being chosen, because
    // choosePose accepts only an error strictly below its infinite starting value.
    return std::numeric_limits<double>::infinity();
  }
  std::vector<cv::Point2f> projected;
  try {
    cv::projectPoints(objectPoints, rvec, tvec, cameraMatrix, distortion, projected);
  } catch (const cv::Exception &) {
    return std::numeric_limits<double>::infinity();
  }
  if (projected.size() != corners.size()) {
    return std::numeric_limits<double>::infinity();
  }
  double sum = 0;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const double d = distance(projected[i], corners[i]);
    sum += d * d;
  }
  // The divisor counts x and y separately, hence 2 per corner. Four corners each 1 px off give
  // sqrt(4 / 8), about 0.71, not 1.
  return std::sqrt(sum / (2.0 * static_cast<double>(corners.size())));
}

// Both solutions of IPPE square, each with its error measured by rmsReprojectionError.
void addSquareSolutions(
  const std::vector<cv::Point3f> & objectPoints, const std::vector<cv::Point2f> & corners,
  const cv::Mat & cameraMatrix, const cv::Mat & distortion, std::vector<PoseEstimate> & out)
{
  std::vector<cv::Mat> rvecs;
  std::vector<cv::Mat> tvecs;
  try {
    cv::solvePnPGeneric(
      objectPoints, corners, cameraMatrix, distortion, rvecs, tvecs, false,
      cv::SOLVEPNP_IPPE_SQUARE);
  } catch (const cv::Exception &) {
    // A refusal by OpenCV adds nothing to the list, so estimateMarkerPose can still use the
    // single-marker solution.
    return;
  }
  // The two lists are walked in step and the shorter one ends the loop, so a rotation is never
  // paired with a missing translation.
  for (std::size_t j = 0; j < rvecs.size() && j < tvecs.size(); ++j) {
    PoseEstimate pose;
    pose.rvec = matToVec3(rvecs[j]);
    pose.tvec = matToVec3(tvecs[j]);
    pose.reprojectionError = rmsReprojectionError(
      objectPoints, corners, pose.rvec, pose.tvec, cameraMatrix, distortion);
    pose.method = kSquareMethod;
    out.push_back(pose);
  }
}

// The library's single-marker estimator, with its error measured by rmsReprojectionError.
void addSingleMarkerSolution(
  const std::vector<cv::Point3f> & objectPoints, const std::vector<cv::Point2f> & corners,
  double tagSizeMeters, const cv::Mat & cameraMatrix, const cv::Mat & distortion,
  std::vector<PoseEstimate> & out)
{
  std::vector<cv::Vec3d> rvecs;
  std::vector<cv::Vec3d> tvecs;
  try {
    // Without the estimator-parameter argument of 4.6, which 4.5 lacks.
    cv::aruco::estimatePoseSingleMarkers(
      std::vector<std::vector<cv::Point2f>>{corners}, static_cast<float>(tagSizeMeters),
      cameraMatrix, distortion, rvecs, tvecs);
  } catch (const cv::Exception &) {
    return;
  }
  if (rvecs.empty() || tvecs.empty()) {
    return;
  }
  PoseEstimate pose;
  // One marker was passed in, so the first entry is its pose.
  pose.rvec = rvecs.front();
  pose.tvec = tvecs.front();
  pose.reprojectionError = rmsReprojectionError(
    objectPoints, corners, pose.rvec, pose.tvec, cameraMatrix, distortion);
  pose.method = kFallbackMethod;
  out.push_back(pose);
}

// A NaN or infinite component disqualifies a pose; matToVec3 relies on this when it returns NaN
// for a vector of the wrong size.
bool finite(const cv::Vec3d & v)
{
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// One accepted spelling of a marker family. Several spellings may map to the same dictionary.
struct NamedDictionary
{
  const char * name;
  cv::aruco::PREDEFINED_DICTIONARY_NAME dictionary;
};

// Names are compared exactly, including case, which is why both "4x4_250" and "4X4_250" are
// listed. A new spelling needs its own row, or aprilTagDictionary falls back to 36h11.
const NamedDictionary kDictionaries[] = {
  {"DICT_4X4_250", cv::aruco::DICT_4X4_250},
  {"4x4_250", cv::aruco::DICT_4X4_250},
  {"4X4_250", cv::aruco::DICT_4X4_250},
  {"aruco4x4_250", cv::aruco::DICT_4X4_250},
  {"DICT_APRILTAG_16h5", cv::aruco::DICT_APRILTAG_16h5},
  {"16h5", cv::aruco::DICT_APRILTAG_16h5},
  {"tag16h5", cv::aruco::DICT_APRILTAG_16h5},
  {"DICT_APRILTAG_25h9", cv::aruco::DICT_APRILTAG_25h9},
  {"25h9", cv::aruco::DICT_APRILTAG_25h9},
  {"tag25h9", cv::aruco::DICT_APRILTAG_25h9},
  {"DICT_APRILTAG_36h10", cv::aruco::DICT_APRILTAG_36h10},
  {"36h10", cv::aruco::DICT_APRILTAG_36h10},
  {"tag36h10", cv::aruco::DICT_APRILTAG_36h10},
  {"DICT_APRILTAG_36h11", cv::aruco::DICT_APRILTAG_36h11},
  {"36h11", cv::aruco::DICT_APRILTAG_36h11},
  {"tag36h11", cv::aruco::DICT_APRILTAG_36h11},
};

}  // namespace

// An unknown family still yields a usable dictionary, so detection goes on with 36h11 and only the
// warning shows that the configured name was not used.
cv::Ptr<cv::aruco::Dictionary> aprilTagDictionary(
  const std::string & family, const VisionLog & log)
{
  for (const NamedDictionary & entry : kDictionaries) {
    if (family == entry.name) {
      return cv::aruco::getPredefinedDictionary(entry.dictionary);
    }
  }
  log.warn(
    "frame_inspector_node: unsupported marker dictionary '%s'; using DICT_APRILTAG_36h11",
    family.c_str());
  return cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
}

// Accepts three values in any layout, such as 3x1, 1x3 or one 3-channel element, and of any depth.
// Any other count gives NaNs, which choosePose then rejects, instead of an exception.
cv::Vec3d matToVec3(const cv::Mat & vector)
{
  if (vector.total() * static_cast<std::size_t>(vector.channels()) != 3) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan};
  }
  cv::Mat values;
  // The clone makes the data continuous, which reshape needs to flatten it into one row.
  vector.clone().reshape(1, 1).convertTo(values, CV_64F);
  return {values.at<double>(0), values.at<double>(1), values.at<double>(2)};
}

std::string formatFixed(int decimals, double value)
{
  return korvane_common::format_fixed(value, decimals);
}

// Returns the index of the candidate with the smallest error, or -1 when none is usable. On a tie
// the earlier one wins, so the order in which estimateMarkerPose adds candidates matters.
int choosePose(const std::vector<PoseEstimate> & candidates)
{
  int best = -1;
  double bestError = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < candidates.size(); ++j) {
    const PoseEstimate & pose = candidates[j];
    // The marker must lie ahead of the camera. Writing the test as a negated "greater than" means
    // a NaN depth would fail it too.
    if (!finite(pose.rvec) || !finite(pose.tvec) || !(pose.tvec[2] > 0)) {
      continue;
    }
    if (pose.reprojectionError < bestError) {
      best = static_cast<int>(j);
      bestError = pose.reprojectionError;
    }
  }
  return best;
}

// Angles in degrees, zero for a tag squarely facing the camera. There the rotation equals kFlip,
// so rotation * kFlip is the identity and q becomes kAxes * kAxes.t(), again the identity.
TagOrientation tagOrientation(const cv::Matx33d & rotation)
{
  // kAxes swaps handedness (its determinant is -1), but it stands on both sides, so q is still a
  // proper rotation and the Euler formulas below apply.
  const cv::Matx33d q = kAxes * rotation * kFlip * kAxes.t();
  const double sy = std::sqrt(q(0, 0) * q(0, 0) + q(1, 0) * q(1, 0));
  TagOrientation o;
  // sy is the cosine of the pitch. Near 90 degrees of pitch, yaw and roll turn about the same axis
  // and cannot be told apart, so yaw is fixed at 0 and roll takes the whole turn.
  if (sy < 1e-6) {
    o.yaw = 0;
    o.pitch = std::atan2(-q(2, 0), sy);
    o.roll = std::atan2(-q(1, 2), q(1, 1));
  } else {
    o.yaw = std::atan2(q(1, 0), q(0, 0));
    o.pitch = std::atan2(-q(2, 0), sy);
    o.roll = std::atan2(q(2, 1), q(2, 2));
  }
  o.yaw *= kRadToDeg;
  o.pitch *= kRadToDeg;
  o.roll *= kRadToDeg;
  return o;
}

// Puts the label right of and above the tag centre, kept inside the image where it is large
// enough. At 640 x 480, a centre of (600, 10) gives left = min(608, 520) = 520 and baseline =
// max(-14, 12) = 12.
LabelPlacement labelPlacement(int u, int v, int width, int height)
{
  LabelPlacement label;
  // The inner max keeps the upper bound from dropping below the lower one on tiny images, where
  // std::clamp would be undefined.
  label.left = std::clamp(u + 8, 0, std::max(0, width - 120));
  // The 34 px below the first baseline hold the two further lines drawTagOverlay writes, 14 px
  // apart, with 6 px to spare.
  label.baseline = std::clamp(v - 24, 12, std::max(12, height - 34));
  return label;
}

// A default PoseEstimate means no pose was found; detectAprilTags recognises it by the method
// "unknown".
PoseEstimate estimateMarkerPose(
  const std::vector<cv::Point2f> & corners, double tagSizeMeters, const cv::Mat & cameraMatrix,
  const cv::Mat & distortion)
{
  // The estimator asserts a positive marker length, and no size gives no pose.
  if (!(tagSizeMeters > 0) || !std::isfinite(tagSizeMeters)) {
    return PoseEstimate{};
  }
  // OpenCV 4.6's IPPE square returns wrong rotations for the axis-aligned quads of a tag
  // facing the camera, even on exact corners (turned 17 to 48 degrees, within 2 px), and its
  // second solution is no better; the single-marker estimator solves those exactly, while
  // IPPE square fits best elsewhere. So all three are measured alike and the closest kept.
  const std::vector<cv::Point3f> objectPoints = squareObjectPoints(tagSizeMeters);
  std::vector<PoseEstimate> candidates;
  candidates.reserve(3);
  // The square solver takes exactly four points, in the order squareObjectPoints gives.
  if (corners.size() == 4) {
    addSquareSolutions(objectPoints, corners, cameraMatrix, distortion, candidates);
  }
  addSingleMarkerSolution(
    objectPoints, corners, tagSizeMeters, cameraMatrix, distortion, candidates);
  const int best = choosePose(candidates);
  if (best < 0) {
    return PoseEstimate{};
  }
  // The chosen pose keeps the error it was chosen by, whichever method gave it, so that the
  // localization can gate every tag on it.
  return candidates[static_cast<std::size_t>(best)];
}

// Size and family are read independently, so a file may supply either one. Whatever is missing or
// unreadable leaves the current setting in place.
void loadTagConfigFromFile(const std::string & path, PipelineSettings & settings)
{
  PipelineConfig & config = settings.config;
  std::string text;
  try {
    text = korvane_common::read_file(path);
  } catch (const korvane_common::FileError &) {
    settings.log.warn(
      "frame_inspector_node: could not open tag config '%s'; using AprilTag "
      "size %.3fm", path.c_str(), config.tagSizeMeters);
    return;
  }
  // The default of -1 makes an absent key fail the same test as a zero or negative size.
  const double size = readYamlDouble(text, "tag_size", -1.0);
  if (size > 0) {
    // Sizes are in metres and are limited, not rejected: 5.0 becomes 2.0 and 0.005 becomes 0.01.
    config.tagSizeMeters = std::clamp(size, 0.01, 2.0);
    settings.tagConfigFromTagMap = true;
    settings.log.info(
      "frame_inspector_node: loaded AprilTag size %.6fm from '%s'",
      config.tagSizeMeters, path.c_str());
  } else {
    settings.log.warn(
      "frame_inspector_node: tag config '%s' has no valid tag_size; using %.3fm",
      path.c_str(), config.tagSizeMeters);
  }
  const std::string family = readYamlString(text, "tag_family", "");
  if (!family.empty()) {
    config.aprilTagFamily = family;
    settings.tagConfigFromTagMap = true;
    settings.log.info(
      "frame_inspector_node: loaded AprilTag family '%s' from '%s'",
      family.c_str(), path.c_str());
  }
}

TagDetector::TagDetector()
: detectorParameters(cv::aruco::DetectorParameters::create())
{
}

// Returns one entry per marker that got a pose, and an empty list when the image is empty, nothing
// is detected or no camera matrix is available. The image is modified only when overlay is true,
// which is what lets the raw camera frame be passed in without a copy.
std::vector<TagDetection> TagDetector::detectAprilTags(
  cv::Mat & image, const std::string & poseImageSource, bool overlay,
  const PipelineSettings & settings, CameraModel & camera)
{
  std::vector<TagDetection> tags;
  if (image.empty()) {
    return tags;
  }
  // For a single-channel image this shares the pixels. For a colour one, cvtColor allocates a new
  // buffer because the type differs, so the caller's image is not overwritten.
  cv::Mat gray = image;
  if (image.channels() > 1) {
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  }
  const PipelineConfig & config = settings.config;
  // The dictionary is rebuilt only when the family changes. It is stored under the requested name,
  // even after a fallback, so an unsupported family warns once and not on every frame.
  if (dictionary.empty() || dictionaryFamily != config.aprilTagFamily) {
    dictionary = aprilTagDictionary(config.aprilTagFamily, log);
    dictionaryFamily = config.aprilTagFamily;
  }
  std::vector<int> ids;
  std::vector<std::vector<cv::Point2f>> corners;
  cv::aruco::detectMarkers(gray, dictionary, corners, ids, detectorParameters);
  if (ids.empty()) {
    return tags;
  }

  // Intrinsics are in pixels, so the model is requested for the size of the very image the corners
  // were found in, which an earlier resize may have changed.
  const PoseCameraModel model = camera.poseCameraModel(image.cols, image.rows);
  if (model.matrix.empty()) {
    return tags;
  }
  if (!camera.poseModelLogged) {
    log.info(
      "frame_inspector_node: AprilTag pose camera model=%s modelImage=%dx%d poseImage=%dx%d "
      "poseImageSource=%s fx=%.3f fy=%.3f cx=%.3f cy=%.3f tagSizeMeters=%.6f",
      model.name.c_str(), model.width, model.height, image.cols, image.rows,
      poseImageSource.c_str(), model.matrix.at<double>(0, 0), model.matrix.at<double>(1, 1),
      model.matrix.at<double>(0, 2), model.matrix.at<double>(1, 2), config.tagSizeMeters);
    if (model.name == "fov_default") {
      log.warn(
        "frame_inspector_node: AprilTag distance is using FOV defaults because "
        "camera_info/calibration is missing; forward/right/up may be badly scaled until camera "
        "intrinsics are available.");
    }
    camera.poseModelLogged = true;
  }
  // The overlay draws in colour and needs three channels. Detection is already done, so neither
  // this conversion nor the drawing can affect the corners.
  if (overlay && image.channels() == 1) {
    cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
  }
  for (std::size_t i = 0; i < ids.size() && i < corners.size(); ++i) {
    const PoseEstimate pose =
      estimateMarkerPose(corners[i], config.tagSizeMeters, model.matrix, model.distortion);
    if (pose.method == "unknown") {
      continue;
    }
    tags.push_back(
      record(ids[i], corners[i], pose, model, image.size(), poseImageSource, settings));
    if (overlay) {
      drawTagOverlay(image, tags.back());
    }
  }
  return tags;
}

// Combines the solved pose, the pixel geometry and the origin of each input into one result.
// Right, up and the angles come from the solved pose, whereas forward usually comes from the
// marker's pixel size.
TagDetection TagDetector::record(
  int id, const std::vector<cv::Point2f> & corners, const PoseEstimate & pose,
  const PoseCameraModel & model, const cv::Size & imageSize,
  const std::string & poseImageSource, const PipelineSettings & settings)
{
  TagDetection tag;
  cv::Matx33d rotation;
  cv::Rodrigues(pose.rvec, rotation);
  // The camera's optical frame has y pointing down, hence the sign change for up.
  tag.pnpForward = pose.tvec[2];
  tag.pnpRight = pose.tvec[0];
  tag.pnpUp = -pose.tvec[1];

  tag.id = id;
  for (const cv::Point2f & corner : corners) {
    tag.centerX += corner.x;
    tag.centerY += corner.y;
  }
  if (!corners.empty()) {
    tag.centerX /= static_cast<double>(corners.size());
    tag.centerY /= static_cast<double>(corners.size());
  }
  tag.tagSizeMeters = settings.config.tagSizeMeters;
  tag.poseMethod = pose.method;
  tag.reprojectionError = pose.reprojectionError;
  tag.cameraModel = model.name;
  tag.tagSizeSource = settings.tagConfigFromTagMap ? "tag_map" : "vision_params";
  tag.poseImageSource = poseImageSource;
  tag.forwardSource = "pnp";
  tag.poseImageWidth = imageSize.width;
  tag.poseImageHeight = imageSize.height;
  tag.cameraModelWidth = model.width;
  tag.cameraModelHeight = model.height;
  tag.fx = model.matrix.at<double>(0, 0);
  tag.fy = model.matrix.at<double>(1, 1);
  tag.cx = model.matrix.at<double>(0, 2);
  tag.cy = model.matrix.at<double>(1, 2);

  // Opposite edges are averaged: corners 0-1 and 2-3 are the top and bottom, 0-3 and 1-2 the
  // sides.
  if (corners.size() == 4) {
    tag.tagPixelWidth = (distance(corners[0], corners[1]) + distance(corners[2], corners[3])) / 2;
    tag.tagPixelHeight =
      (distance(corners[0], corners[3]) + distance(corners[1], corners[2])) / 2;
    if (tag.tagPixelWidth > 0) {
      // Similar triangles: with fx = 600, a 0.2 m tag spanning 60 px is 600 * 0.2 / 60 = 2.0 m
      // away.
      tag.rangeFromPixelWidth = tag.fx * tag.tagSizeMeters / tag.tagPixelWidth;
    }
    if (tag.tagPixelHeight > 0) {
      tag.rangeFromPixelHeight = tag.fy * tag.tagSizeMeters / tag.tagPixelHeight;
    }
  }
  double pinhole = 0;
  const bool byWidth = tag.rangeFromPixelWidth > 0;
  const bool byHeight = tag.rangeFromPixelHeight > 0;
  if (byWidth && byHeight) {
    pinhole = (tag.rangeFromPixelWidth + tag.rangeFromPixelHeight) / 2;
  } else if (byWidth || byHeight) {
    pinhole = byWidth ? tag.rangeFromPixelWidth : tag.rangeFromPixelHeight;
  }
  const bool hasPinhole = byWidth || byHeight;
  if (hasPinhole && std::isfinite(pinhole)) {
    tag.forward = pinhole;
    tag.forwardSource = "pinhole_marker_size";
    // The suffix tells a reader of the result that forward does not come from the named solver,
    // although right, up and the angles do.
    tag.poseMethod = pose.method + "+pinhole_forward";
  } else {
    tag.forward = tag.pnpForward;
  }
  tag.right = tag.pnpRight;
  tag.up = tag.pnpUp;
  tag.x = tag.forward;
  tag.y = tag.right;
  tag.z = tag.up;
  // Computed from the final forward, so it follows the pinhole value when that was used: 2.0
  // forward, 0.5 right and 0 up give about 2.06.
  tag.range = std::sqrt(tag.forward * tag.forward + tag.right * tag.right + tag.up * tag.up);

  // hasPinhole also guards the division, since it implies a pinhole range above zero. A solved 2.8
  // m against 2.0 m differs by 0.4 of the pinhole range and warns; 2.4 m gives 0.2 and does not.
  if (!pinholeDisagreementWarned && tag.pnpForward > 0 && hasPinhole &&
    std::fabs(tag.pnpForward - pinhole) / pinhole > 0.3)
  {
    // Set whether or not WARN lines are shown: the warning is meant once per process.
    pinholeDisagreementWarned = true;
    log.warn(
      "frame_inspector_node: AprilTag PnP forward %.3fm disagrees with pinhole pixel range "
      "%.3fm (tag id %d, %.0f x %.0f px). Publishing pinhole range as forward.",
      tag.pnpForward, pinhole, tag.id, tag.tagPixelWidth, tag.tagPixelHeight);
  }

  const TagOrientation orientation = tagOrientation(rotation);
  tag.pitch = orientation.pitch;
  tag.roll = orientation.roll;
  tag.yaw = orientation.yaw;
  return tag;
}

// Draws into the image in place and expects BGR, which detectAprilTags ensures by converting grey
// images first.
void drawTagOverlay(cv::Mat & image, const TagDetection & tag)
{
  const cv::Point centre(cvRound(tag.centerX), cvRound(tag.centerY));
  const cv::Scalar blue(255, 0, 0);
  cv::circle(image, centre, 5, blue, cv::FILLED, cv::LINE_8);
  const LabelPlacement label = labelPlacement(centre.x, centre.y, image.cols, image.rows);
  const std::string lines[] = {
    "id: " + std::to_string(tag.id),
    formatFixed(2, tag.forward) + "," + formatFixed(2, tag.right) + "," + formatFixed(2, tag.up),
    formatFixed(1, tag.pitch) + "," + formatFixed(1, tag.roll) + "," + formatFixed(1, tag.yaw),
  };
  for (int i = 0; i < 3; ++i) {
    const cv::Point origin(label.left, label.baseline + 14 * i);
    // A thicker black pass goes under the thin blue one as an outline, keeping the text legible on
    // any background; the order of the two calls matters.
    cv::putText(
      image, lines[i], origin, cv::FONT_HERSHEY_SIMPLEX, 0.38, cv::Scalar(0, 0, 0), 3,
      cv::LINE_AA);
    cv::putText(image, lines[i], origin, cv::FONT_HERSHEY_SIMPLEX, 0.38, blue, 1, cv::LINE_AA);
  }
}

}  // namespace korvane_control
