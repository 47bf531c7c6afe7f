// The vision node's stage list run on one decoded frame: the eight stages, the blob search of
// the "mask" stage and the cached structuring element of the "morph" stage.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "korvane_vision/camera_model.hpp"
#include "korvane_vision/pipeline_config.hpp"
#include "korvane_vision/tag_detection.hpp"
#include "korvane_vision/vision_output.hpp"

namespace korvane_control
{

/// A stage that OpenCV refused for one frame; the frame went on without it.
struct StageFailure
{
  std::string stage;
  std::string message;
};

/// A stage setting that was out of bounds for one frame and was used clamped: kernel sizes
/// above 255 or the frame's shorter side, resize factors that would make the frame larger than
/// 4096 x 4096.
struct StageClamp
{
  std::string stage;
  /// What was clamped, for the log line: "kernel size 3001 is above 255 or the frame's shorter
  /// side; using 255".
  std::string message;
};

/// The largest kernel the "blur" and "morph" stages use; a larger one costs seconds a frame.
constexpr int kMaxKernelSize = 255;

/// What one run of the stage list gives.
struct FrameResult
{
  /// The processed image; shares the frame's pixel buffer when no stage changed it.
  cv::Mat image;
  BlobResult blob;
  std::vector<TagDetection> tags;
  std::vector<StageFailure> failures;
  std::vector<StageClamp> clamps;
};

/// The OpenCV interpolation of a resize setting: "INTER_NEAREST", "INTER_AREA" and
/// "INTER_CUBIC" by name, bilinear for any other text.
int interpolationCode(const std::string & name);

/// The largest outer contour of the non-zero pixels of `image` (grey, or BGR turned grey),
/// counted when its polygon area is at least 100. When one is found its square and centre dot
/// are drawn into `image`, which turns BGR first when it has one channel.
BlobResult findLargestBlob(cv::Mat & image);

/// Everything the stage list reads or caches. Takes no lock: the node holds its configuration
/// mutex around every call.
class VisionPipeline
{
public:
  /// The settings, camera model and detector log to `log`.
  explicit VisionPipeline(const VisionLog & log = VisionLog());

  PipelineSettings settings;
  CameraModel camera;
  TagDetector detector;
  /// Tag navigation: the "aprilTag" stage detects on the raw frame and draws nothing.
  bool tagNavigationMode = false;
  /// The morph stage's rectangular element and its odd size, kept between frames.
  cv::Mat cachedKernel;
  int cachedKernelSize = 0;

  /// Runs the stage list in order on a working image that starts as the frame itself. The frame
  /// is never written: a stage that draws works on a copy. A stage that OpenCV refuses is left
  /// out for this frame and named in the result's failures; the later stages still run. A
  /// setting out of bounds is used clamped and named in the result's clamps.
  FrameResult runStages(const cv::Mat & frame);

private:
  void runStage(
    const std::string & stage, const cv::Mat & frame, int interpolation, FrameResult & result);
  const cv::Mat & morphKernel(int size);
};

}  // namespace korvane_control
