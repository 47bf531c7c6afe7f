// The vision node: decodes compressed camera frames when anybody listens, runs the stage list
// and publishes the corrected preview, the processed image and the VisionOutput document.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "korvane_vision/stage_list.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/compressed_image.hpp"
#include "std_msgs/msg/string.hpp"

namespace korvane_control
{

class FrameInspectorNode : public rclcpp::Node
{
public:
  /// Reads the four environment variables and the files they name, then listens.
  explicit FrameInspectorNode(const rclcpp::NodeOptions & options = rclcpp::NodeOptions());

  /// One camera frame: decoded only when an output has a subscriber and its JPEG or PNG header
  /// states a size of at most 4096 x 4096 and a JPEG walks to its end of image in at most
  /// 2 + 4 x components scans (else it is dropped before anything is published, with a throttled WARN); nothing,
  /// the unchanged preview included, goes out before the frame has decoded. An error drops the
  /// frame with a throttled WARN and never ends the node.
  void onImage(std::shared_ptr<const sensor_msgs::msg::CompressedImage> msg);
  /// Camera intrinsics from the driver.
  void onCameraInfo(std::shared_ptr<const sensor_msgs::msg::CameraInfo> msg);
  /// One PipelineConfig document.
  void onParams(std::shared_ptr<const std_msgs::msg::String> msg);

  /// Runs the stage list on a decoded frame under the configuration lock and publishes the
  /// frame's document when `publishOutput` is set. The result may share the frame's pixels.
  cv::Mat processFrame(const cv::Mat & frame, bool publishOutput);
  /// Publishes one VisionOutput document.
  void publishVisionOutput(const BlobResult & blob, const std::vector<TagDetection> & tags);

  /// A copy of the stage list and settings, taken under the configuration lock.
  PipelineConfig pipelineConfig() const;

private:
  /// Runs one callback's work; an exception drops that message with a throttled WARN.
  void guarded(const char * dropped, const std::function<void()> & work);
  void handleImage(const sensor_msgs::msg::CompressedImage & msg);
  /// The throttled WARN of a frame that is empty, neither JPEG nor PNG, or does not decode.
  void warnUndecodable();

  rclcpp::Subscription<sensor_msgs::msg::CompressedImage>::SharedPtr imageSubscription;
  rclcpp::Subscription<sensor_msgs::msg::CameraInfo>::SharedPtr cameraInfoSubscription;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr paramsSubscription;
  rclcpp::Publisher<sensor_msgs::msg::CompressedImage>::SharedPtr rectifiedPublisher;
  rclcpp::Publisher<sensor_msgs::msg::CompressedImage>::SharedPtr processedPublisher;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr outputPublisher;
  /// Guards `pipeline`: the settings, flags, camera model, remap tables, dictionary and
  /// kernel caches. Not recursive: onImage lets go of it before the preview and the stages.
  mutable std::mutex configMutex;
  VisionPipeline pipeline;
};

}  // namespace korvane_control
