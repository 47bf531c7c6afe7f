/*
 * Connects the vision pipeline to ROS: each compressed camera frame leaves as up to three outputs,
 * a preview, a processed image and a text document of results, each made only while it has
 * subscribers. The constructor fills the settings from files and environment variables before a
 * callback can run. Camera info and parameter messages later change the same pipeline object that
 * frames read, so configMutex guards the shared settings and intrinsics. Decoding, remapping and
 * encoding run outside that lock.
 */
#include "korvane_vision/frame_inspector_node.hpp"

#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "korvane_common/frame_header.hpp"
#include "korvane_common/image_codec.hpp"

namespace korvane_control
{
namespace
{

using sensor_msgs::msg::CameraInfo;
using sensor_msgs::msg::CompressedImage;
using std_msgs::msg::String;

// The vision classes' lines through an rclcpp logger. The node hands them the logger named
// kVisionLoggerName, whatever its own name or namespace, as those lines have always used.
VisionLogSink loggerSink(const rclcpp::Logger & logger)
{
  // The logger is captured by value because the sink outlives this call. The "%s" keeps a percent
  // sign in the text from being read as a format directive.
  return [logger](VisionLogLevel level, const std::string & text) {
           if (level == VisionLogLevel::Info) {
             RCLCPP_INFO(logger, "%s", text.c_str());
           } else {
             RCLCPP_WARN(logger, "%s", text.c_str());
           }
         };
}

// An unset variable and an empty one mean the same.
std::string environment(const char * name)
{
  const char * value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Whether `image` is `frame` itself: the same pixels at the same address, size and type.
bool sameBuffer(const cv::Mat & image, const cv::Mat & frame)
{
  // Copies of a cv::Mat share their pixels, so an untouched frame comes back with the same
  // address. Size counts too, because a 640x480 crop from the top left corner of a 1280x720 frame
  // starts at that address as well. A stage must not write into the frame's own buffer, or its
  // change would go unnoticed here.
  return image.data == frame.data && image.rows == frame.rows && image.cols == frame.cols &&
         image.type() == frame.type();
}

}  // namespace

// The loading steps depend on their order. The params file comes first because onParams() rebuilds
// the whole stage list and could drop an aprilTag entry that tag navigation had added before it.
FrameInspectorNode::FrameInspectorNode(const rclcpp::NodeOptions & options)
: rclcpp::Node("frame_inspector_node", options),
  pipeline(VisionLog(loggerSink(rclcpp::get_logger(kVisionLoggerName))))
{
  using std::placeholders::_1;
  // Best-effort delivery with a depth of 1: a frame that arrives while another is processed
  // replaces the one waiting, so the node works on recent images instead of a backlog.
  imageSubscription = create_subscription<CompressedImage>(
    "/camera/color/image_raw/compressed", rclcpp::SensorDataQoS().keep_last(1),
    std::bind(&FrameInspectorNode::onImage, this, _1));
  cameraInfoSubscription = create_subscription<CameraInfo>(
    "/camera/color/camera_info", rclcpp::SensorDataQoS(),
    std::bind(&FrameInspectorNode::onCameraInfo, this, _1));
  paramsSubscription = create_subscription<String>(
    "/tarvos/vision/params", rclcpp::QoS(10).reliable().durability_volatile(),
    std::bind(&FrameInspectorNode::onParams, this, _1));
  // Depth 1 for the images: a slow viewer drops frames instead of queueing them.
  rectifiedPublisher = create_publisher<CompressedImage>(
    "/tarvos/camera/color/image_rect/compressed", rclcpp::QoS(1).reliable().durability_volatile());
  processedPublisher = create_publisher<CompressedImage>(
    "/tarvos/vision/processed/compressed", rclcpp::QoS(1).reliable().durability_volatile());
  outputPublisher = create_publisher<String>(
    "/tarvos/vision/output", rclcpp::QoS(10).reliable().durability_volatile());

  const std::string pipelineFile = environment("TARVOS_VISION_PIPELINE_FILE");
  if (!pipelineFile.empty()) {
    loadParamsFromFile(
      pipelineFile, [this](const std::string & document) {
        // Wrapping the file's text in a message sends it down the path of a received one, with the
        // same lock and error guard. onParams() takes configMutex itself and std::mutex is not
        // recursive, so it must not be held here.
        auto msg = std::make_shared<String>();
        msg->data = document;
        onParams(msg);
      }, pipeline.settings.log);
  }
  // The remaining loaders run before the node spins, so they need no lock.
  PipelineConfig & config = pipeline.settings.config;
  // Read after the params file, whose family and size are stored by then. Once tagConfigFromTagMap
  // is set, PipelineSettings::onParams() ignores those two keys.
  const std::string tagsFile = environment("TARVOS_TAGS_YAML");
  if (!tagsFile.empty()) {
    loadTagConfigFromFile(tagsFile, pipeline.settings);
  }
  pipeline.tagNavigationMode = environment("TARVOS_NAV_LOCALIZATION_MODE") == "tag";
  if (pipeline.tagNavigationMode) {
    config.aprilTagEnabled = true;
    // The flag and the list must agree, as PipelineSettings::onParams() leaves them. A list that
    // already names aprilTag keeps its order.
    if (!hasStage(config.pipeline, "aprilTag")) {
      config.pipeline.emplace_back("aprilTag");
    }
    RCLCPP_INFO(get_logger(), "frame_inspector_node: tag navigation mode enabled AprilTag detection");
  }
  const std::string calibrationFile = environment("TARVOS_CAMERA_CALIBRATION_FILE");
  if (!calibrationFile.empty()) {
    pipeline.camera.loadCameraCalibrationFromFile(calibrationFile);
  }
  if (pipeline.tagNavigationMode && !pipeline.camera.calibrationLoaded) {
    RCLCPP_WARN(
      get_logger(),
      "frame_inspector_node: tag navigation is running without camera calibration; AprilTag "
      "distance will use FOV defaults until TARVOS_CAMERA_CALIBRATION_FILE loads a valid "
      "calibration.");
  }
  // The calibration source holds for startup only: a camera info message accepted later takes
  // precedence over the file in poseCameraModel().
  RCLCPP_INFO(
    get_logger(),
    "frame_inspector_node: AprilTag startup config enabled=%s family=%s tagSizeMeters=%.6f "
    "tagSizeSource=%s calibrationSource=%s",
    config.aprilTagEnabled ? "true" : "false", config.aprilTagFamily.c_str(),
    config.tagSizeMeters, pipeline.settings.tagConfigFromTagMap ? "tag_map" : "vision_params",
    pipeline.camera.calibrationLoaded ? "file" : "fov_default");
  // PipelineSettings::onParams() raises smaller sizes to 0.01, so 0.005 in the params file can
  // arrive here as 0.01 and still gives the warning.
  if (config.tagSizeMeters <= 0.02) {
    RCLCPP_WARN(
      get_logger(),
      "frame_inspector_node: tagSizeMeters=%.6f is very small. tag_size must be meters; a 16 cm "
      "tag should be 0.16, not 0.01. Distances scale linearly with tag_size.",
      config.tagSizeMeters);
  }
  RCLCPP_INFO(
    get_logger(), "frame_inspector_node ready \u2014 listening on %s",
    imageSubscription->get_topic_name());
}

// The work is done before this returns, so callers' lambdas may capture by reference. Each
// throttle belongs to its call site, so the callbacks share one five-second window per catch
// branch.
void FrameInspectorNode::guarded(const char * dropped, const std::function<void()> & work)
{
  // Whatever goes wrong with one message drops that message only; every lock is scoped, so
  // none is left held.
  try {
    work();
  } catch (const std::exception & error) {
    RCLCPP_WARN_THROTTLE(
      get_logger(), *get_clock(), 5000, "frame_inspector_node: %s after an error: %s", dropped,
      error.what());
  } catch (...) {
    RCLCPP_WARN_THROTTLE(
      get_logger(), *get_clock(), 5000, "frame_inspector_node: %s after an unknown error",
      dropped);
  }
}

void FrameInspectorNode::warnUndecodable()
{
  // One call site, so that one throttle covers every frame that does not decode.
  RCLCPP_WARN_THROTTLE(
    get_logger(), *get_clock(), 5000,
    "frame_inspector_node: received empty or undecodable frame \u2014 skipping");
}

void FrameInspectorNode::onImage(std::shared_ptr<const CompressedImage> msg)
{
  if (msg) {
    guarded("dropping frame", [&] {handleImage(*msg);});
  }
}

void FrameInspectorNode::handleImage(const CompressedImage & msg)
{
  // The counts are taken once, so a viewer that joins or leaves midway does not change what is
  // done for this frame.
  const bool preview = rectifiedPublisher->get_subscription_count() > 0;
  const bool processed = processedPublisher->get_subscription_count() > 0;
  const bool output = outputPublisher->get_subscription_count() > 0;
  if (!preview && !processed && !output) {
    return;
  }
  // Read before anything goes out for the frame: a frame the nodes do not decode is not
  // passed on either.
  const korvane_common::FrameHeader header = korvane_common::frame_header(msg.data);
  if (const auto refusal = korvane_common::frame_refusal(header)) {
    RCLCPP_WARN_THROTTLE(
      get_logger(), *get_clock(), 5000, "frame_inspector_node: dropping %s", refusal->c_str());
    return;
  }
  if (header.format == korvane_common::FrameFormat::None) {
    warnUndecodable();
    return;
  }
  bool correctedPreview = false;
  if (preview) {
    // Held only for this look at the calibration, not for the slow decode.
    // rectifiedFrameForPreview() checks again under its own lock.
    std::lock_guard<std::mutex> lock(configMutex);
    correctedPreview =
      pipeline.camera.calibrationLoaded && !pipeline.camera.calibrationMatrix.empty();
  }

  // Every output waits for the decode, the unchanged preview too: a frame that does not
  // decode whole is not passed on.
  const cv::Mat frame = korvane_common::decode_jpeg(msg.data);
  if (frame.empty()) {
    warnUndecodable();
    return;
  }
  // The unchanged preview goes out before the stages run, so an exception in them cannot hold it
  // back.
  if (preview && !correctedPreview) {
    rectifiedPublisher->publish(msg);
  }

  // Copying the header keeps the camera's time stamp and frame id on the new image. The result is
  // false when encoding fails, and the callers then publish nothing for that output.
  const auto encoded = [&msg](const cv::Mat & image, CompressedImage & out) {
      out.header = msg.header;
      out.format = "jpeg";
      return korvane_common::encode_jpeg(image, out.data);
    };
  if (correctedPreview) {
    bool corrected = false;
    const cv::Mat rectified =
      rectifiedFrameForPreview(pipeline.camera, configMutex, frame, corrected);
    if (!corrected) {
      rectifiedPublisher->publish(msg);
    } else {
      CompressedImage out;
      if (encoded(rectified, out)) {
        rectifiedPublisher->publish(std::move(out));
      } else {
        RCLCPP_WARN(
          get_logger(),
          "frame_inspector_node: rectified preview imencode failed \u2014 dropping preview frame");
      }
    }
  }

  if (!processed && !output) {
    return;
  }
  const cv::Mat result = processFrame(frame, output);
  if (!processed) {
    return;
  }
  if (sameBuffer(result, frame)) {
    // No stage changed the frame: the camera's own bytes go out, not a re-encoded copy.
    processedPublisher->publish(msg);
    return;
  }
  CompressedImage out;
  if (encoded(result, out)) {
    processedPublisher->publish(std::move(out));
  } else {
    RCLCPP_WARN(get_logger(), "frame_inspector_node: imencode failed \u2014 dropping frame");
  }
}

// Runs the stages under one lock, so a parameter or camera info message takes effect between
// frames, not in the middle of one. The returned cv::Mat is reference counted and stays valid
// after the local result is gone.
cv::Mat FrameInspectorNode::processFrame(const cv::Mat & frame, bool publishOutput)
{
  std::lock_guard<std::mutex> lock(configMutex);
  FrameResult result = pipeline.runStages(frame);
  for (const StageFailure & failure : result.failures) {
    RCLCPP_WARN_THROTTLE(
      get_logger(), *get_clock(), 5000,
      "frame_inspector_node: stage '%s' skipped for this frame: %s", failure.stage.c_str(),
      failure.message.c_str());
  }
  if (!result.clamps.empty()) {
    // One line for every clamped stage of the frame, so that the throttle hides none of them.
    std::string clamped;
    for (const StageClamp & clamp : result.clamps) {
      clamped += (clamped.empty() ? "" : "; ") + ("stage '" + clamp.stage + "' " + clamp.message);
    }
    RCLCPP_WARN_THROTTLE(
      get_logger(), *get_clock(), 5000, "frame_inspector_node: %s", clamped.c_str());
  }
  if (publishOutput) {
    publishVisionOutput(result.blob, result.tags);
  }
  return result.image;
}

void FrameInspectorNode::publishVisionOutput(
  const BlobResult & blob, const std::vector<TagDetection> & tags)
{
  String msg;
  msg.data = visionOutputDocument(blob, tags);
  outputPublisher->publish(std::move(msg));
}

void FrameInspectorNode::onCameraInfo(std::shared_ptr<const CameraInfo> msg)
{
  if (msg) {
    guarded(
      "ignoring camera info", [&] {
        // Declared outside the inner scope so that the warning is logged after the lock is
        // released. No refusal does not mean new intrinsics: a message without a focal length, or
        // one equal to what is stored, also returns nothing.
        std::optional<std::string> refused;
        {
          std::lock_guard<std::mutex> lock(configMutex);
          refused = pipeline.camera.onCameraInfo(*msg);
        }
        if (refused) {
          RCLCPP_WARN_THROTTLE(
            get_logger(), *get_clock(), 5000,
            "frame_inspector_node: ignoring camera_info with an unusable %s; poses keep the "
            "previous intrinsics", refused->c_str());
        }
      });
  }
}

void FrameInspectorNode::onParams(std::shared_ptr<const String> msg)
{
  if (msg) {
    guarded(
      "ignoring pipeline config", [&] {
        std::lock_guard<std::mutex> lock(configMutex);
        pipeline.settings.onParams(msg->data);
      });
  }
}

PipelineConfig FrameInspectorNode::pipelineConfig() const
{
  // The copy is complete before the lock is released, so the caller gets settings that belong
  // together.
  std::lock_guard<std::mutex> lock(configMutex);
  return pipeline.settings.config;
}

}  // namespace korvane_control
