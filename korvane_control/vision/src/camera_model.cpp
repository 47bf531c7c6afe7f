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

// The calibration rule and intrinsicsProblem on a width x height frame.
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
  return intrinsicsProblem(matrix, distortion, width, height);
}

}  // namespace

std::optional<std::string> intrinsicsProblem(
  const cv::Mat & matrix, const cv::Mat & distortion, int width, int height)
{
  const double fx = matrix.at<double>(0, 0);
  const double skew = matrix.at<double>(0, 1);
  const double cx = matrix.at<double>(0, 2);
  const double fy = matrix.at<double>(1, 1);
  const double cy = matrix.at<double>(1, 2);
  // A principal point beside the frame passes the calibration rule (ten widths), yet puts
  // every tag metres to the side.
  if (!(cx >= 0.0 && cx <= width)) {
    return korvane_common::describe({"cx", cx, {}});
  }
  if (!(cy >= 0.0 && cy <= height)) {
    return korvane_common::describe({"cy", cy, {}});
  }
  // The frame's corners and edge midpoints, clockwise from the top left, as ideal rays through
  // the lens model: a model that sends them to infinity or folds an edge back on itself makes
  // PnP solve on corners it has moved to the wrong side.
  const double w = width;
  const double h = height;
  const cv::Point2d frame[] = {
    {0, 0}, {w / 2, 0}, {w, 0}, {w, h / 2}, {w, h}, {w / 2, h}, {0, h}, {0, h / 2}};
  std::vector<cv::Point3d> rays;
  for (const cv::Point2d & p : frame) {
    const double y = (p.y - cy) / fy;
    rays.emplace_back((p.x - cx - skew * y) / fx, y, 1.0);
  }
  const std::string folded = "distortion_coefficients, which fold the frame's edges over";
  std::vector<cv::Point2d> mapped;
  try {
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), matrix, distortion, mapped);
  } catch (const cv::Exception &) {
    return folded;
  }
  if (mapped.size() != rays.size()) {
    return folded;
  }
  for (const cv::Point2d & p : mapped) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      return folded;
    }
  }
  const auto increasing = [](double a, double b, double c) {return a < b && b < c;};
  enum {TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left};
  const auto & m = mapped;
  const bool ordered =
    increasing(m[TopLeft].x, m[Top].x, m[TopRight].x) &&
    increasing(m[BottomLeft].x, m[Bottom].x, m[BottomRight].x) &&
    increasing(m[TopLeft].y, m[Left].y, m[BottomLeft].y) &&
    increasing(m[TopRight].y, m[Right].y, m[BottomRight].y);
  if (!ordered) {
    return folded;
  }
  return std::nullopt;
}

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
    if (const auto unusable = intrinsicsProblem(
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
  if (cameraInfoReceived && !cameraInfoMatrix.empty() &&
    (cameraInfoWidth <= 0 || cameraInfoHeight <= 0))
  {
    const cv::Mat matrix = scaledMatrix(
      cameraInfoMatrix, cameraInfoWidth, cameraInfoHeight, width, height);
    if (const auto problem = frameProblem(
        matrix, distortionOrZeros(cameraInfoDistortion), width, height))
    {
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
