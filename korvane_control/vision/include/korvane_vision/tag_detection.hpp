// AprilTag detection with pose and range for the vision node: the marker dictionaries, the tag
// size and family of the tag map, the IPPE-square pose with its fallback, the pinhole range,
// the record of one marker in robot axes and its overlay.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "korvane_vision/camera_model.hpp"
#include "korvane_vision/pipeline_config.hpp"
#include "korvane_vision/vision_log.hpp"

namespace korvane_control
{

/// One detected marker; the fields in the order of a tag object of the vision document.
struct TagDetection
{
  std::int32_t id = 0;
  double centerX = 0, centerY = 0;
  double x = 0, y = 0, z = 0;
  double forward = 0, right = 0, up = 0;
  double pnpForward = 0, pnpRight = 0, pnpUp = 0;
  double range = 0;
  double tagSizeMeters = 0;
  double tagPixelWidth = 0, tagPixelHeight = 0;
  double rangeFromPixelWidth = 0, rangeFromPixelHeight = 0;
  double reprojectionError = 0;
  std::int32_t poseImageWidth = 0, poseImageHeight = 0;
  std::int32_t cameraModelWidth = 0, cameraModelHeight = 0;
  double fx = 0, fy = 0, cx = 0, cy = 0;
  double pitch = 0, roll = 0, yaw = 0;
  std::string poseMethod;
  std::string cameraModel;
  std::string tagSizeSource;
  std::string poseImageSource;
  std::string forwardSource;
};

/// The working pose of one marker: camera optical frame (x right, y down, z forward), metres.
struct PoseEstimate
{
  cv::Vec3d rvec{0, 0, 0};
  cv::Vec3d tvec{0, 0, 0};
  double reprojectionError = std::numeric_limits<double>::quiet_NaN();
  std::string method = "unknown";
};

/// The predefined dictionary of a family name ("DICT_APRILTAG_36h11", "36h11", "tag36h11",
/// "DICT_4X4_250", ...). Any other name gives AprilTag 36h11 after a WARN line to `log`.
cv::Ptr<cv::aruco::Dictionary> aprilTagDictionary(
  const std::string & family, const VisionLog & log);

/// The three values of a rotation or translation vector of any 3-element shape (3 x 1, 1 x 3,
/// one 3-channel element; float or double). NaNs for any other shape.
cv::Vec3d matToVec3(const cv::Mat & vector);

/// `value` with exactly `decimals` digits after the point ("-0.00" for a small negative value).
std::string formatFixed(int decimals, double value);

/// Which candidate pose to publish: among those whose rotation and translation are finite and
/// whose translation lies ahead of the camera (z above 0), the one with the least error, the
/// first of equal errors. -1 when none qualifies.
int choosePose(const std::vector<PoseEstimate> & candidates);

/// Pitch, roll and yaw in degrees of a marker whose detector rotation is R, in robot axes
/// (forward, right, up) with the marker's z pointing into its face.
struct TagOrientation
{
  double pitch = 0, roll = 0, yaw = 0;
};
TagOrientation tagOrientation(const cv::Matx33d & rotation);

/// Where the overlay label of a marker centred at pixel (u, v) goes in a width x height image:
/// its left edge and the baseline of its first line.
struct LabelPlacement
{
  int left = 0;
  int baseline = 0;
};
LabelPlacement labelPlacement(int u, int v, int width, int height);

/// The pose of a marker with these corners (detector order): of IPPE square's two solutions and
/// the library's single-marker estimator, the one choosePose takes by the root-mean-square
/// corner reprojection error, measured alike for all three (as solvePnPGeneric measures its
/// own). Its error is the one it was chosen by, whichever method won: a pose whose error cannot
/// be measured is never chosen. Method "unknown" when none qualifies, or the size is not a
/// positive finite number.
PoseEstimate estimateMarkerPose(
  const std::vector<cv::Point2f> & corners, double tagSizeMeters, const cv::Mat & cameraMatrix,
  const cv::Mat & distortion);

/// Reads `tag_size` and `tag_family` from the tag map into the settings, with their log lines
/// to the settings' log.
void loadTagConfigFromFile(const std::string & path, PipelineSettings & settings);

/// The marker detector of the "aprilTag" stage with its dictionary cache. Takes no lock: it
/// runs inside the stage list, with the node's configuration mutex held.
class TagDetector
{
public:
  TagDetector();

  /// Markers of the configured family in `image`, with poses from the camera model for the
  /// image's size; draws the overlay into `image` when `overlay` is set (a grey image turns
  /// BGR first).
  std::vector<TagDetection> detectAprilTags(
    cv::Mat & image, const std::string & poseImageSource, bool overlay,
    const PipelineSettings & settings, CameraModel & camera);

  cv::Ptr<cv::aruco::Dictionary> dictionary;
  /// The library's default parameters, created once and never changed.
  const cv::Ptr<cv::aruco::DetectorParameters> detectorParameters;
  std::string dictionaryFamily;
  bool pinholeDisagreementWarned = false;
  VisionLog log;

private:
  TagDetection record(
    int id, const std::vector<cv::Point2f> & corners, const PoseEstimate & pose,
    const PoseCameraModel & model, const cv::Size & imageSize,
    const std::string & poseImageSource, const PipelineSettings & settings);
};

/// Draws the dot and the three label lines of one marker.
void drawTagOverlay(cv::Mat & image, const TagDetection & tag);

}  // namespace korvane_control
