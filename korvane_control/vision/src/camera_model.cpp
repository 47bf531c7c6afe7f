#include "korvane_vision/camera_model.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "korvane_common/calibration_file.hpp"
#include "korvane_common/calibration_rule.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_vision/vision_log.hpp"

namespace korvane_control
{
namespace
{

// Tangents of half the built-in horizontal (67 degrees) and vertical (53.6 degrees) fields of
// view.
constexpr double kHalfFovTanX = 0.6618855611956914;
constexpr double kHalfFovTanY = 0.5051363480895523;

// `matrix` for an image of width x height when it was calibrated at modelWidth x modelHeight:
// the fx row and the fy row scale with their axis. A source without a size is used as it is.
cv::Mat scaledMatrix(const cv::Mat & matrix, int modelWidth, int modelHeight, int width, int height)
{
  if (modelWidth <= 0 || modelHeight <= 0 || (modelWidth == width && modelHeight == height)) {
    return matrix;
  }
  cv::Mat scaled = matrix.clone();
  scaled.row(0) *= static_cast<double>(width) / modelWidth;
  scaled.row(1) *= static_cast<double>(height) / modelHeight;
  return scaled;
}

const cv::Mat & distortionOrZeros(const cv::Mat & distortion)
{
  return distortion.empty() ? korvane_common::zero_distortion_row() : distortion;
}

// A side that passed the calibration rule: a whole number of pixels, or 0 when not stated.
int sideOrZero(const std::optional<double> & side)
{
  return side ? static_cast<int>(*side) : 0;
}

// Whether `stored` is the row distortion_row(d) would give, without building it.
bool sameDistortion(const cv::Mat & stored, const std::vector<double> & d)
{
  const std::size_t length = korvane_common::distortion_row_length(d.size());
  if (stored.empty() || stored.total() != length) {
    return false;
  }
  const double * row = stored.ptr<double>(0);
  for (std::size_t i = 0; i < length; ++i) {
    if (row[i] != (i < d.size() ? d[i] : 0.0)) {
      return false;
    }
  }
  return true;
}

// The side a pose is checked on: the stated one, else that of the last pose image (0 when
// there was none).
int checkedSide(int stated, int lastPose)
{
  return stated > 0 ? stated : lastPose;
}

// Why a camera info stating statedWidth x statedHeight does not fit width x height pose images:
// their aspect ratios differ by more than rounding each side to a whole pixel (some scale takes
// both sides to within a pixel of the image's). Its matrix would be scaled by two different
// factors, fx against fy, and every pose tilted: 1280 x 720 on 640 x 480 turns a tag's yaw of
// -19 degrees into a pitch of -35. Nothing when it fits or a side is not stated.
std::optional<std::string> aspectProblem(int statedWidth, int statedHeight, int width, int height)
{
  if (statedWidth <= 0 || statedHeight <= 0 || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  const long long cross = static_cast<long long>(width) * statedHeight -
    static_cast<long long>(height) * statedWidth;
  if (std::llabs(cross) <= static_cast<long long>(statedWidth) + statedHeight) {
    return std::nullopt;
  }
  return "size=" + std::to_string(statedWidth) + "x" + std::to_string(statedHeight) + " for " +
         std::to_string(width) + "x" + std::to_string(height) +
         " pose images (another aspect ratio)";
}

// The calibration rule and korvane_common::intrinsics_problem on a width x height frame.
std::optional<std::string> frameProblem(
  const cv::Mat & matrix, const cv::Mat & distortion, int width, int height)
{
  const std::vector<double> d(distortion.begin<double>(), distortion.end<double>());
  if (const auto problem = korvane_common::calibration_problem(
      matrix.at<double>(0, 0), matrix.at<double>(1, 1), matrix.at<double>(0, 2),
      matrix.at<double>(1, 2), {static_cast<double>(width), static_cast<double>(height)}, d))
  {
    return korvane_common::describe(*problem);
  }
  return korvane_common::intrinsics_problem(matrix, distortion, width, height);
}

}  // namespace

void CameraModel::loadCameraCalibrationFromFile(const std::string & path)
{
  const korvane_common::CalibrationFileReading reading =
    korvane_common::read_calibration_file(path);
  if (!reading.opened) {
    log.info(
      "frame_inspector_node: no camera calibration at '%s', using FOV defaults",
      path.c_str());
    return;
  }
  // Every source of intrinsics passes the same rule as the bird's-eye node's: a value outside
  // it turns every pose and the preview into nonsense or NaN, so the file is refused whole.
  std::optional<korvane_common::CalibrationProblem> problem = reading.problem;
  if (reading.calibration) {
    const korvane_common::CalibrationFile & file = *reading.calibration;
    const std::vector<double> & k = file.camera_matrix;
    problem = korvane_common::calibration_problem(k[0], k[4], k[2], k[5], file.size, file.distortion);
  }
  if (problem) {
    log.warn(
      "frame_inspector_node: camera calibration '%s' has an unusable %s; using "
      "FOV defaults", path.c_str(), korvane_common::describe(*problem).c_str());
    return;
  }
  // On the frame the file states; a file that states none is checked on each pose image.
  if (reading.calibration && reading.calibration->size.width && reading.calibration->size.height) {
    const korvane_common::CalibrationFile & file = *reading.calibration;
    const cv::Mat matrix = cv::Mat(file.camera_matrix, true).reshape(1, 3);
    if (const auto unusable = korvane_common::intrinsics_problem(
        matrix, korvane_common::distortion_row(file.distortion),
        static_cast<int>(*file.size.width), static_cast<int>(*file.size.height)))
    {
      log.warn(
        "frame_inspector_node: camera calibration '%s' has an unusable %s; using "
        "FOV defaults", path.c_str(), unusable->c_str());
      return;
    }
  }
  if (reading.no_camera_matrix) {
    log.warn(
      "frame_inspector_node: camera calibration '%s' has no valid camera_matrix", path.c_str());
    return;
  }
  if (!reading.calibration) {
    log.warn(
      "frame_inspector_node: camera calibration '%s' has %s; using FOV defaults", path.c_str(),
      reading.layout.c_str());
    return;
  }
  const korvane_common::CalibrationFile & file = *reading.calibration;
  const std::vector<double> & k = file.camera_matrix;
  const std::vector<double> & d = file.distortion;
  const korvane_common::StatedSize & size = file.size;

  calibrationMatrix = cv::Mat(3, 3, CV_64F);
  for (int i = 0; i < 9; ++i) {
    calibrationMatrix.at<double>(i / 3, i % 3) = k[static_cast<std::size_t>(i)];
  }
  calibrationDistortion = korvane_common::distortion_row(d);
  calibrationWidth = sideOrZero(size.width);
  calibrationHeight = sideOrZero(size.height);
  calibrationLoaded = true;
  rectifyMapWidth = 0;
  rectifyMapHeight = 0;
  rectifyMap1.release();
  rectifyMap2.release();
  log.info(
    "frame_inspector_node: loaded camera calibration from '%s'", path.c_str());
}

std::optional<std::string> CameraModel::onCameraInfo(const sensor_msgs::msg::CameraInfo & msg)
{
  const auto & k = msg.k;
  // A focal length of 0 or less is how a driver without a calibration fills its message.
  if (k[0] <= 0.0 || k[4] <= 0.0) {
    return std::nullopt;
  }
  if (msg.d.size() > korvane_common::kMaxDistortionCoefficients) {
    return std::to_string(msg.d.size()) + " distortion coefficients (at most " +
           std::to_string(korvane_common::kMaxDistortionCoefficients) + ")";
  }
  // The coefficients are applied in OpenCV's order, which is what these two models mean; an
  // equidistant (fisheye) set read that way moves every corner. A driver that names no model
  // sends OpenCV's order.
  const std::string & model = msg.distortion_model;
  if (!model.empty() && model != "plumb_bob" && model != "rational_polynomial") {
    return "distortion_model=" + model;
  }
  // A width or height of 0 states no size: that side of the matrix is used unscaled.
  korvane_common::StatedSize size;
  if (msg.width > 0) {
    size.width = static_cast<double>(msg.width);
  }
  if (msg.height > 0) {
    size.height = static_cast<double>(msg.height);
  }
  if (const auto problem = korvane_common::calibration_problem(k[0], k[4], k[2], k[5], size, msg.d)) {
    return korvane_common::describe(*problem);
  }
  const int width = static_cast<int>(msg.width);
  const int height = static_cast<int>(msg.height);
  bool unchanged = cameraInfoReceived && width == cameraInfoWidth &&
    height == cameraInfoHeight && cameraInfoMatrix.total() == 9 &&
    sameDistortion(cameraInfoDistortion, msg.d);
  for (int i = 0; unchanged && i < 9; ++i) {
    unchanged = cameraInfoMatrix.at<double>(i / 3, i % 3) == k[static_cast<std::size_t>(i)];
  }
  if (unchanged) {
    return std::nullopt;
  }
  cv::Mat matrix(3, 3, CV_64F);
  for (int i = 0; i < 9; ++i) {
    matrix.at<double>(i / 3, i % 3) = k[static_cast<std::size_t>(i)];
  }
  cv::Mat distortion = korvane_common::distortion_row(msg.d);
  // On the frame it states; a side it does not state on the last pose image, or when the next
  // pose is solved.
  const int checkedWidth = checkedSide(width, lastPoseWidth);
  const int checkedHeight = checkedSide(height, lastPoseHeight);
  if (checkedWidth > 0 && checkedHeight > 0) {
    if (auto problem = frameProblem(matrix, distortion, checkedWidth, checkedHeight)) {
      return problem;
    }
  }
  if (auto problem = aspectProblem(width, height, lastPoseWidth, lastPoseHeight)) {
    return problem;
  }
  if (cameraInfoReceived) {
    previousCameraInfo =
      StoredCameraInfo{cameraInfoWidth, cameraInfoHeight, cameraInfoMatrix, cameraInfoDistortion};
  }
  cameraInfoMatrix = matrix;
  cameraInfoDistortion = distortion;
  cameraInfoWidth = width;
  cameraInfoHeight = height;
  if (!cameraInfoReceived) {
    log.info(
      "frame_inspector_node: loaded camera_info %dx%d fx=%.3f fy=%.3f cx=%.3f cy=%.3f",
      width, height, k[0], k[4], k[2], k[5]);
  }
  poseModelLogged = false;
  cameraInfoReceived = true;
  return std::nullopt;
}

PoseCameraModel CameraModel::poseCameraModel(int width, int height)
{
  PoseCameraModel model;
  lastPoseWidth = width;
  lastPoseHeight = height;
  if (cameraInfoReceived && !cameraInfoMatrix.empty()) {
    // A camera info stored before the first pose image, or one that states no size, meets the
    // pose image here first.
    std::optional<std::string> problem =
      aspectProblem(cameraInfoWidth, cameraInfoHeight, width, height);
    if (!problem && (cameraInfoWidth <= 0 || cameraInfoHeight <= 0)) {
      problem = frameProblem(
        scaledMatrix(cameraInfoMatrix, cameraInfoWidth, cameraInfoHeight, width, height),
        distortionOrZeros(cameraInfoDistortion), width, height);
    }
    if (problem) {
      log.warn(
        "frame_inspector_node: ignoring camera_info with an unusable %s; poses keep the "
        "previous intrinsics", problem->c_str());
      cameraInfoReceived = previousCameraInfo.has_value();
      if (previousCameraInfo) {
        cameraInfoWidth = previousCameraInfo->width;
        cameraInfoHeight = previousCameraInfo->height;
        cameraInfoMatrix = previousCameraInfo->matrix;
        cameraInfoDistortion = previousCameraInfo->distortion;
      }
      previousCameraInfo.reset();
      poseModelLogged = false;
      return poseCameraModel(width, height);  // the previous one, checked in its turn
    }
  }
  if (cameraInfoReceived && !cameraInfoMatrix.empty()) {
    model.name = "camera_info";
    model.width = cameraInfoWidth;
    model.height = cameraInfoHeight;
    model.matrix = scaledMatrix(cameraInfoMatrix, model.width, model.height, width, height);
    model.distortion = distortionOrZeros(cameraInfoDistortion);
    return model;
  }
  bool calibrationFits = calibrationLoaded && !calibrationMatrix.empty();
  if (calibrationFits && (calibrationWidth <= 0 || calibrationHeight <= 0)) {
    const cv::Mat matrix =
      scaledMatrix(calibrationMatrix, calibrationWidth, calibrationHeight, width, height);
    if (const auto problem = frameProblem(
        matrix, distortionOrZeros(calibrationDistortion), width, height))
    {
      calibrationFits = false;
      if (calibrationSizeWarnedWidth != width || calibrationSizeWarnedHeight != height) {
        calibrationSizeWarnedWidth = width;
        calibrationSizeWarnedHeight = height;
        log.warn(
          "frame_inspector_node: camera calibration has an unusable %s for %dx%d pose images; "
          "using FOV defaults for them", problem->c_str(), width, height);
      }
    }
  }
  if (calibrationFits) {
    model.name = "calibration_file";
    model.width = calibrationWidth;
    model.height = calibrationHeight;
    model.matrix = scaledMatrix(calibrationMatrix, model.width, model.height, width, height);
    model.distortion = distortionOrZeros(calibrationDistortion);
    return model;
  }
  model.name = "fov_default";
  model.width = width;
  model.height = height;
  model.distortion = korvane_common::zero_distortion_row();
  if (defaultModelMatrix.empty() || defaultModelWidth != width || defaultModelHeight != height) {
    const double halfWidth = width / 2.0;
    const double halfHeight = height / 2.0;
    const double fx = halfWidth / kHalfFovTanX;
    const double fy = halfHeight / kHalfFovTanY;
    // The defaults' input, the image size, passes the rule of every other source: any image
    // the stages make does (at most 4096 pixels a side), so this only guards the arithmetic.
    if (korvane_common::calibration_problem(
        fx, fy, halfWidth, halfHeight,
        {static_cast<double>(width), static_cast<double>(height)}, {}))
    {
      return model;  // no matrix: no pose
    }
    defaultModelMatrix = (cv::Mat_<double>(3, 3) <<
      fx, 0.0, halfWidth,
      0.0, fy, halfHeight,
      0.0, 0.0, 1.0);
    defaultModelWidth = width;
    defaultModelHeight = height;
  }
  model.matrix = defaultModelMatrix;
  return model;
}

bool CameraModel::previewTables(int width, int height, cv::Mat & map1, cv::Mat & map2)
{
  if (!calibrationLoaded || calibrationMatrix.empty()) {
    return false;
  }
  if (rectifyMapWidth != width || rectifyMapHeight != height || rectifyMap1.empty()) {
    const cv::Mat matrix =
      scaledMatrix(calibrationMatrix, calibrationWidth, calibrationHeight, width, height);
    // Fresh tables, so copies handed out earlier keep the tables they were given.
    rectifyMap1 = cv::Mat();
    rectifyMap2 = cv::Mat();
    cv::initUndistortRectifyMap(
      matrix, distortionOrZeros(calibrationDistortion), cv::Mat(), matrix,
      cv::Size(width, height), CV_16SC2, rectifyMap1, rectifyMap2);
    rectifyMapWidth = width;
    rectifyMapHeight = height;
  }
  map1 = rectifyMap1;
  map2 = rectifyMap2;
  return true;
}

cv::Mat rectifiedFrameForPreview(
  CameraModel & camera, std::mutex & configMutex, const cv::Mat & frame, bool & corrected)
{
  corrected = false;
  if (frame.empty()) {
    return frame;
  }
  cv::Mat map1;
  cv::Mat map2;
  {
    std::lock_guard<std::mutex> lock(configMutex);
    if (!camera.previewTables(frame.cols, frame.rows, map1, map2)) {
      return frame;
    }
  }
  cv::Mat result;
  cv::remap(frame, result, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
  if (result.empty()) {
    return frame;
  }
  corrected = true;
  // Only the frame callback reads or writes this flag, so it needs no lock.
  if (!camera.rectifiedPreviewLogged) {
    camera.rectifiedPreviewLogged = true;
    camera.log.info(
      "frame_inspector_node: publishing calibration-corrected camera preview on "
      "/tarvos/camera/color/image_rect/compressed");
  }
  return result;
}

}  // namespace korvane_control
