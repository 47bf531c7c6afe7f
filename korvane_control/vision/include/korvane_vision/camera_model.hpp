// The vision node's camera intrinsics: the calibration file, the camera's camera_info, the
// built-in field-of-view model, the choice among them for a pose image, and the cached
// undistortion tables of the corrected preview.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "korvane_vision/vision_log.hpp"
#include "sensor_msgs/msg/camera_info.hpp"

namespace korvane_control
{

/// The camera model for one pose image.
struct PoseCameraModel
{
  cv::Mat matrix;       ///< 3 x 3 doubles scaled to the pose image; may share the stored one
  cv::Mat distortion;   ///< 1 x n doubles
  std::string name;     ///< "camera_info", "calibration_file" or "fov_default"
  int width = 0;        ///< image size the source describes
  int height = 0;
};

/// Camera-model state of the vision node. Takes no lock: the node holds its configuration
/// mutex around every call, except where rectifiedFrameForPreview says otherwise.
class CameraModel
{
public:
  bool calibrationLoaded = false;
  bool poseModelLogged = false;
  bool cameraInfoReceived = false;
  bool rectifiedPreviewLogged = false;
  int cameraInfoWidth = 0;
  int cameraInfoHeight = 0;
  cv::Mat cameraInfoMatrix;
  cv::Mat cameraInfoDistortion;
  int calibrationWidth = 0;
  int calibrationHeight = 0;
  cv::Mat calibrationMatrix;
  cv::Mat calibrationDistortion;
  int rectifyMapWidth = 0;
  int rectifyMapHeight = 0;
  cv::Mat rectifyMap1;
  cv::Mat rectifyMap2;
  int defaultModelWidth = 0;
  int defaultModelHeight = 0;
  cv::Mat defaultModelMatrix;
  /// The camera info stored before the current one, which poses fall back to when the current
  /// one, stating no frame size, fails on the frame a pose is solved on.
  struct StoredCameraInfo
  {
    int width;
    int height;
    cv::Mat matrix;
    cv::Mat distortion;
  };
  std::optional<StoredCameraInfo> previousCameraInfo;
  /// The size of the last pose image, against which a camera info that states no size is
  /// checked when it arrives; 0 before the first pose.
  int lastPoseWidth = 0;
  int lastPoseHeight = 0;
  /// The calibration file's unusable-for-this-size line was logged for this pose image size.
  int calibrationSizeWarnedWidth = 0;
  int calibrationSizeWarnedHeight = 0;
  VisionLog log;

  /// Reads camera_calibration.yaml with the camera nodes' one reader; logs what it found.
  /// Stores nothing unless the file reads, its values pass the calibration rule and, where it
  /// states its frame size, the intrinsics pass korvane_common::intrinsics_problem on that
  /// frame.
  void loadCameraCalibrationFromFile(const std::string & path);

  /// Stores a camera info that differs from the stored one and passes the checks of every
  /// source: a distortion model of "plumb_bob" or "rational_polynomial" (or none named), the
  /// calibration rule, and korvane_common::intrinsics_problem on the frame it states; a side it
  /// does not state (0) is taken from the last pose image, or checked when the next pose is
  /// solved. A stated size must have the aspect ratio of the last pose image, up to a pixel of
  /// rounding on each side (checked when the next pose is solved before the first one). An
  /// unchanged message costs a comparison and no allocation. A refused message is ignored and
  /// the reason returned ("fx=1e-300"); one whose fx or fy is 0 or less, as a driver without a
  /// calibration sends it, is ignored silently.
  std::optional<std::string> onCameraInfo(const sensor_msgs::msg::CameraInfo & msg);

  /// The model for a pose image of width x height: camera info, else the calibration file,
  /// else the field-of-view model (without a matrix when the image size fails the calibration
  /// rule). A source that states no frame size is checked on this image first, and a camera
  /// info that states one must have this image's aspect ratio: a camera info that fails gives
  /// way to the one before it, a calibration file to the field-of-view model for this size,
  /// each with a WARN.
  PoseCameraModel poseCameraModel(int width, int height);

  /// Shallow copies of the preview's undistortion tables for a frame size, rebuilt when the
  /// size changed. False, tables untouched, without a calibration file.
  bool previewTables(int width, int height, cv::Mat & map1, cv::Mat & map2);
};

/// The calibration-corrected copy of `frame` (`corrected` set), or `frame` itself (`corrected`
/// cleared) when there is no calibration file or the remap gives nothing. Holds `configMutex`
/// only while it checks or rebuilds the tables, not while it applies them.
cv::Mat rectifiedFrameForPreview(
  CameraModel & camera, std::mutex & configMutex, const cv::Mat & frame, bool & corrected);

}  // namespace korvane_control
