// The vision node in one process: a driver node plays the camera, the configuration tool and
// the clock, and subscribes to the outputs a case needs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "camera_frames.hpp"
#include "child_program.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_vision/frame_inspector_node.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "synthetic_tags.hpp"
#include "topic_collector.hpp"
#include "vision_test_support.hpp"

using korvane_control::FrameInspectorNode;
using korvane_control::PipelineConfig;
using namespace korvane_control::testing;
using namespace std::chrono_literals;
using CompressedImage = sensor_msgs::msg::CompressedImage;
using String = std_msgs::msg::String;
using CameraInfo = sensor_msgs::msg::CameraInfo;
using Bytes = std::vector<std::uint8_t>;

namespace
{

// These names are both the topics the collectors subscribe to and the outputs the node checks for
// subscribers, so a case chooses the node's work by which of them it passes on to subscribe().
const char * const kRectified = "/tarvos/camera/color/image_rect/compressed";
const char * const kProcessed = "/tarvos/vision/processed/compressed";
const char * const kOutput = "/tarvos/vision/output";
// Compared as a whole string, so key order, spacing and the null coordinates all count. It is what
// a frame gives when no stage has anything to report.
const char * const kEmptyDocument =
  R"({"found":false,"x":null,"y":null,"area":0,"width":0,"height":0,"objectCount":0,"tags":[]})";
const char * const kUndecodable =
  "frame_inspector_node: received empty or undecodable frame \u2014 skipping";
// The stated size matches the default 64 x 48 frame of noiseJpeg(), with the optical centre at its
// middle (32, 24). The distortion terms are not zero, so rectifying moves pixels and the preview
// cannot equal the camera's bytes.
const char * const kCalibration =
  "image_width: 64\nimage_height: 48\ncamera_matrix:\n  data: [60, 0, 32, 0, 60, 24, 0, 0, 1]\n"
  "distortion_coefficients:\n  data: [-0.3, 0.1, 0, 0, 0]\n";

Bytes jpeg(const cv::Mat & image)
{
  // The ASSERT macros return void and cannot be used in a function with a result, so a failed
  // encode is recorded with EXPECT_TRUE and the bytes are returned as they are.
  Bytes bytes;
  EXPECT_TRUE(korvane_common::encode_jpeg(image, bytes));
  return bytes;
}

Bytes noiseJpeg(int width = 64, int height = 48)
{
  cv::Mat frame(height, width, CV_8UC3);
  // The fixed seed gives the same pixels on every call, so results can be compared byte for byte.
  // The upper bound of 256 is exclusive, which makes the samples 0 to 255.
  cv::RNG rng(7);
  rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  return jpeg(frame);
}

Bytes tagJpeg()
{
  // Marker id 4 from the 36h11 dictionary, with 0.16 as its size, on a 640 x 480 frame. The tag
  // tests look for this id and for these frame dimensions in the published document.
  cv::Mat frame = greyFrame640();
  MarkerPose pose;
  pose.translation = {0.15, -0.05, 1.0};
  drawMarkerAt(
    frame, cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11), 4, 0.16, pose,
    fovMatrix640());
  return jpeg(frame);
}

// Plain text without a JPEG or PNG signature, so decoding fails at once whatever the node's
// settings are.
const Bytes kJunk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};

// Counts lines, not occurrences: a line that holds the text twice adds one. The throttling tests
// rely on this to count log calls.
std::size_t countContaining(const std::vector<std::string> & lines, const std::string & text)
{
  std::size_t n = 0;
  for (const std::string & line : lines) {
    n += line.find(text) != std::string::npos ? 1 : 0;
  }
  return n;
}

// A new JPEG of the 64 x 48 frame `sent`, under its header.
void expectReEncoded(const CompressedImage & got, const CompressedImage & sent)
{
  EXPECT_EQ(got.header, sent.header);
  EXPECT_EQ(got.format, "jpeg");
  EXPECT_NE(got.data, sent.data);
  EXPECT_EQ(korvane_common::decode_jpeg(got.data).size(), cv::Size(64, 48));
}

}  // namespace

// Fixture that runs the node and a driver node on one single-threaded executor. The usual order is
// environment variables, start(), subscribe(), then params(), cameraInfo(), frame() and at(), each
// of which publishes and spins before it returns, so that a test can read the collectors and the
// log right after the call. Table tests call TearDown() and SetUp() themselves for each case, to
// get a new node, empty collectors and an empty log.
class FrameInspectorNodeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // setenv() lasts for the whole process, so a value from an earlier test or from the calling
    // shell would otherwise configure the next node. Clearing here, before any start(), gives
    // every test the defaults.
    for (const char * name : {"TARVOS_VISION_PIPELINE_FILE", "TARVOS_TAGS_YAML",
        "TARVOS_NAV_LOCALIZATION_MODE", "TARVOS_CAMERA_CALIBRATION_FILE"})
    {
      unsetenv(name);
    }
    rclcpp::init(0, nullptr);
    // The capture must be running before start() builds the node, because several tests check
    // lines logged during construction.
    log_.emplace();
    driver_ = std::make_shared<rclcpp::Node>("frame_inspector_test_driver");
    clockPublisher_ =
      driver_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
    cameraPublisher_ = driver_->create_publisher<CompressedImage>(
      "/camera/color/image_raw/compressed", rclcpp::SensorDataQoS());
    paramsPublisher_ = driver_->create_publisher<String>("/tarvos/vision/params", 10);
    cameraInfoPublisher_ = driver_->create_publisher<CameraInfo>(
      "/camera/color/camera_info", rclcpp::SensorDataQoS());
    executor_.add_node(driver_);
  }

  void TearDown() override
  {
    // node_ is null when a table test tears down straight after the framework's own SetUp(),
    // before any start().
    if (node_) {
      executor_.remove_node(node_);
    }
    // The executor belongs to the fixture and is used again by the next case, so both nodes must
    // be taken out of it before they are released.
    executor_.remove_node(driver_);
    // Node, collectors and driver go before the shutdown of the context they were created in, and
    // the log capture ends last.
    node_.reset();
    rectified_.reset();
    processed_.reset();
    output_.reset();
    driver_.reset();
    rclcpp::shutdown();
    log_.reset();
  }

  void start()
  {
    // With use_sim_time the node's now() follows /clock, so the 5 s log throttle moves only when
    // at() publishes a time and no test has to wait for it.
    node_ = std::make_shared<FrameInspectorNode>(
      rclcpp::NodeOptions().parameter_overrides({rclcpp::Parameter("use_sim_time", true)}));
    executor_.add_node(node_);
    // Throttled log lines keep their last time at the call site for the whole process, so
    // every test starts its simulated clock well after the previous test's.
    static double nextBase = 1000.0;
    // The nth start() in the process gets base 1000 * n, so at(5.0) after the third one means 3005
    // s. Times passed to at() must stay well below 1000 to keep the tests apart; the longest test
    // reaches 65.
    base_ = nextBase;
    nextBase += 1000.0;
    at(0.0);
  }

  // Call after start(). A collector that is not created stays an empty optional, and the node then
  // sees no subscriber on that topic.
  void subscribe(bool rectified, bool processed, bool output)
  {
    if (rectified) {
      rectified_.emplace(driver_, kRectified);
    }
    if (processed) {
      processed_.emplace(driver_, kProcessed);
    }
    if (output) {
      output_.emplace(driver_, kOutput);
    }
  }

  void spin()
  {
    // One spin_some() round may run only the node's callback, whose output becomes ready for the
    // driver's collector afterwards. Several rounds carry a message from the driver through the
    // node and back.
    for (int i = 0; i < 5; ++i) {
      executor_.spin_some();
    }
  }

  // Moves simulated time on to `seconds` after the test's start.
  void at(double seconds)
  {
    rosgraph_msgs::msg::Clock clock;
    // Rounding keeps a time such as 1004.9 s from coming out one nanosecond low, which truncating
    // the floating-point product could do.
    clock.clock = rclcpp::Time(static_cast<int64_t>(std::llround((base_ + seconds) * 1e9)));
    clockPublisher_->publish(clock);
    // The node's time source is served by its own thread, so waiting needs no spinning here. The
    // deadline uses the steady clock, since simulated time is the thing being awaited; when it
    // passes, the test goes on and its own expectations decide.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (node_->now().nanoseconds() != rclcpp::Time(clock.clock).nanoseconds() &&
      std::chrono::steady_clock::now() < deadline)
    {
      std::this_thread::sleep_for(1ms);
    }
    spin();
  }

  CompressedImage frame(const Bytes & data)
  {
    CompressedImage msg;
    msg.header.frame_id = "camera_color_optical_frame";
    // A fixed stamp of 12 s and 345 ns, far from the simulated time of 1000 s and more. An output
    // stamped with the node's clock instead of the input header would fail the header comparison.
    msg.header.stamp = rclcpp::Time(12, 345, RCL_ROS_TIME);
    msg.format = "jpeg";
    msg.data = data;
    cameraPublisher_->publish(msg);
    spin();
    // The message is returned so that a test can compare an output with exactly what was sent.
    return msg;
  }

  void cameraInfo(
    double fx, double cx, std::vector<double> d = {}, unsigned width = 640, unsigned height = 480,
    const std::string & model = "plumb_bob")
  {
    CameraInfo msg;
    msg.width = width;
    msg.height = height;
    msg.distortion_model = model;
    // Row-major 3 x 3 matrix with fy equal to fx and cy fixed at 240, half of the default height.
    // A test that needs another cy has to build its own message.
    msg.k = {fx, 0, cx, 0, fx, 240, 0, 0, 1};
    msg.d = std::move(d);
    cameraInfoPublisher_->publish(msg);
    spin();
  }

  void params(const std::string & document)
  {
    String msg;
    msg.data = document;
    paramsPublisher_->publish(msg);
    spin();
  }

  // Needs subscribe() with the output flag set, since output_ is dereferenced without a check.
  std::vector<std::string> documents() const
  {
    std::vector<std::string> texts;
    for (const String & msg : output_->messages()) {
      texts.push_back(msg.data);
    }
    return texts;
  }

  std::vector<std::string> lines(int severity) const {return visionLines(*log_, severity);}

  std::optional<LogCapture> log_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Node::SharedPtr driver_;
  std::shared_ptr<FrameInspectorNode> node_;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clockPublisher_;
  rclcpp::Publisher<CompressedImage>::SharedPtr cameraPublisher_;
  rclcpp::Publisher<String>::SharedPtr paramsPublisher_;
  rclcpp::Publisher<CameraInfo>::SharedPtr cameraInfoPublisher_;
  // Empty means that the case did not subscribe; OutputsFollowTheirSubscribers uses this to choose
  // which outputs to check.
  std::optional<Collector<CompressedImage>> rectified_;
  std::optional<Collector<CompressedImage>> processed_;
  std::optional<Collector<String>> output_;
  double base_ = 0.0;
};

// Each case gives the subscribers, the frames and the counts expected on each output. An
// undecodable frame warns only when some subscriber makes the node decode it, and it never
// produces an output.
TEST_F(FrameInspectorNodeTest, OutputsFollowTheirSubscribers)
{
  struct Case
  {
    const char * name;
    bool rectified, processed, output;
    std::vector<Bytes> frames;
    std::size_t rectifiedCount, processedCount, documentCount, undecodableWarnings;
  };
  const Bytes good = noiseJpeg();
  const std::vector<Case> cases = {
    // A junk frame that is never decoded logs nothing.
    {"no subscriber: nothing decoded", false, false, false, {kJunk, good}, 0, 0, 0, 0},
    // A frame that is no JPEG or PNG is not passed on.
    {"preview only, no calibration: republished once decoded", true, false, false,
      {good, kJunk, good}, 2, 0, 0, 1},
    {"output only: a document per decodable frame", false, false, true, {good, kJunk, good},
      0, 0, 2, 1},
    {"processed only", false, true, false, {good, kJunk}, 0, 1, 0, 1},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp() once, so each case first tears that state down. The
    // last case is torn down by the framework, which keeps the calls balanced.
    TearDown();
    SetUp();
    start();
    subscribe(c.rectified, c.processed, c.output);
    std::vector<CompressedImage> sent;
    for (const Bytes & data : c.frames) {
      sent.push_back(frame(data));
    }
    EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), kUndecodable),
      c.undecodableWarnings);
    if (rectified_) {
      const auto got = rectified_->messages();
      ASSERT_EQ(got.size(), c.rectifiedCount);
      // got[1] stems from the third frame but is compared with sent[1], the junk one. This works
      // because frame() gives every message the same header and format.
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].data, good);  // byte for byte, header and format included
        EXPECT_EQ(got[i].header, sent[i].header);
        EXPECT_EQ(got[i].format, sent[i].format);
      }
    }
    if (processed_) {
      ASSERT_EQ(processed_->size(), c.processedCount);
    }
    if (output_) {
      // One empty document per decodable frame: two good frames around a junk one give exactly two
      // entries.
      const std::vector<std::string> expected(c.documentCount, kEmptyDocument);
      EXPECT_EQ(documents(), expected);
    }
  }
}

TEST_F(FrameInspectorNodeTest, EmptyStageListForwardsTheCameraBytes)
{
  start();
  subscribe(false, true, true);
  const CompressedImage sent = frame(noiseJpeg());
  ASSERT_EQ(processed_->size(), 1u);
  // Compares the whole message, so header, format and data must all be the camera's. With no stage
  // to run there is no second JPEG encode and no loss of quality.
  EXPECT_EQ(processed_->messages()[0], sent);
  EXPECT_EQ(documents(), std::vector<std::string>{kEmptyDocument});
}

TEST_F(FrameInspectorNodeTest, ChangedImageIsEncodedWithTheInputHeader)
{
  start();
  subscribe(false, true, false);
  // The threshold stage changes the pixels, which rules out passing on the camera's bytes and
  // forces an encode.
  params(R"({"pipeline":["threshold"]})");
  const CompressedImage sent = frame(noiseJpeg());
  ASSERT_EQ(processed_->size(), 1u);
  expectReEncoded(processed_->messages()[0], sent);
}

TEST_F(FrameInspectorNodeTest, UndecodableFramesWarnOncePerFiveSeconds)
{
  start();
  subscribe(false, false, true);
  for (int i = 0; i < 3; ++i) {
    frame(kJunk);
  }
  // An empty payload shares its warning and throttle with undecodable data, so this fourth bad
  // frame adds no line.
  frame({});
  EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), kUndecodable), 1u);
  // At 4.9 s the line logged at 0 still holds back the next one; at exactly 5.0 s it is allowed
  // again, and the second of the two frames sent there is held back in turn.
  at(4.9);
  frame(kJunk);
  EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), kUndecodable), 1u);
  at(5.0);
  frame(kJunk);
  frame(kJunk);
  EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), kUndecodable), 2u);
  EXPECT_TRUE(documents().empty());
}

TEST_F(FrameInspectorNodeTest, CalibratedPreviewIsEncodedWithTheInputHeader)
{
  TempFile calibration(kCalibration, ".yaml");
  // Set before start(), because the node takes up its calibration while it is being built.
  setenv("TARVOS_CAMERA_CALIBRATION_FILE", calibration.path().c_str(), 1);
  start();
  subscribe(true, true, false);
  const CompressedImage sent = frame(noiseJpeg());
  ASSERT_EQ(rectified_->size(), 1u);
  expectReEncoded(rectified_->messages()[0], sent);
  // The processed image of an empty stage list is still the camera's own bytes.
  ASSERT_EQ(processed_->size(), 1u);
  EXPECT_EQ(processed_->messages()[0], sent);
  // A junk frame: the preview needs a decode, so nothing goes out and the WARN is logged.
  frame(kJunk);
  EXPECT_EQ(rectified_->size(), 1u);
  EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), kUndecodable), 1u);
}

// Only the exact value "tag" turns the mode on: another case or a trailing space leaves it off.
// When on, "aprilTag" is appended to the configured list unless it is there already, so
// ["blur","mask"] gains a third entry while ["aprilTag","blur"] keeps its order and its length.
TEST_F(FrameInspectorNodeTest, TagNavigationModeFromTheEnvironment)
{
  const std::string enabled =
    "frame_inspector_node: tag navigation mode enabled AprilTag detection";
  const std::string noCalibration =
    "frame_inspector_node: tag navigation is running without camera calibration; AprilTag "
    "distance will use FOV defaults until TARVOS_CAMERA_CALIBRATION_FILE loads a valid "
    "calibration.";
  struct Case
  {
    const char * mode;
    const char * pipelineFile;
    bool tagMode;
    std::vector<std::string> pipeline;
  };
  const std::vector<Case> cases = {
    {"Tag", R"({"pipeline":["blur"]})", false, {"blur"}},
    {"tag ", R"({"pipeline":["blur"]})", false, {"blur"}},
    {"", R"({"pipeline":["blur"]})", false, {"blur"}},
    {"tag", R"({"pipeline":["blur","mask"]})", true, {"blur", "mask", "aprilTag"}},
    {"tag", R"({"pipeline":["aprilTag","blur"]})", true, {"aprilTag", "blur"}},
    {"tag", nullptr, true, {"aprilTag"}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    TearDown();
    SetUp();
    std::optional<TempFile> file;
    // A null pipelineFile leaves the variable unset, as SetUp() left it, so the node starts from
    // an empty stage list.
    if (c.pipelineFile) {
      file.emplace(c.pipelineFile, ".json");
      setenv("TARVOS_VISION_PIPELINE_FILE", file->path().c_str(), 1);
    }
    setenv("TARVOS_NAV_LOCALIZATION_MODE", c.mode, 1);
    start();
    const PipelineConfig config = node_->pipelineConfig();
    EXPECT_EQ(config.pipeline, c.pipeline);
    EXPECT_EQ(config.aprilTagEnabled, c.tagMode);
    const auto infos = lines(RCUTILS_LOG_SEVERITY_INFO);
    const auto warns = lines(RCUTILS_LOG_SEVERITY_WARN);
    EXPECT_EQ(countContaining(infos, enabled), c.tagMode ? 1u : 0u);
    EXPECT_EQ(countContaining(warns, noCalibration), c.tagMode ? 1u : 0u);
    // This line is logged in both modes. The size 0.056000 and the family are the defaults, as
    // none of these pipeline files sets them.
    const std::string startup =
      std::string("frame_inspector_node: AprilTag startup config enabled=") +
      (c.tagMode ? "true" : "false") +
      " family=DICT_APRILTAG_36h11 tagSizeMeters=0.056000 tagSizeSource=vision_params "
      "calibrationSource=fov_default";
    EXPECT_EQ(countContaining(infos, startup), 1u);
    ASSERT_FALSE(infos.empty());
    // The ready line has to be the last one of start-up, since StartsAndEndsOnSigint takes it as
    // the sign that the program is up.
    EXPECT_EQ(
      infos.back(),
      "frame_inspector_node ready \u2014 listening on /camera/color/image_raw/compressed");
  }
}

TEST_F(FrameInspectorNodeTest, StartUpLinesWithTagMapAndCalibration)
{
  // Size and family from the tag map replace the defaults, and the family is logged in the map's
  // own spelling, tag36h11, not as a DICT_ name.
  TempFile tags("tag_size: 0.16\ntag_family: tag36h11\n", ".yaml");
  TempFile calibration(kCalibration, ".yaml");
  setenv("TARVOS_TAGS_YAML", tags.path().c_str(), 1);
  setenv("TARVOS_CAMERA_CALIBRATION_FILE", calibration.path().c_str(), 1);
  setenv("TARVOS_NAV_LOCALIZATION_MODE", "tag", 1);
  start();
  const auto infos = lines(RCUTILS_LOG_SEVERITY_INFO);
  EXPECT_EQ(countContaining(infos,
    "frame_inspector_node: AprilTag startup config enabled=true family=tag36h11 "
    "tagSizeMeters=0.160000 tagSizeSource=tag_map calibrationSource=file"), 1u);
  EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), "without camera calibration"), 0u);
}

TEST_F(FrameInspectorNodeTest, TagSizeWarning)
{
  struct Case
  {
    const char * size;
    const char * logged;  // the size in the WARN line, none when null
  };
  // 0.02 still warns and 0.021 does not, so the limit itself counts as very small. 0.001 is raised
  // to 0.01 before the check, and the line shows the raised value.
  const std::vector<Case> cases = {{"0.02", "0.020000"}, {"0.021", nullptr}, {"0.001", "0.010000"}};
  for (const Case & c : cases) {
    SCOPED_TRACE(c.size);
    TearDown();
    SetUp();
    // The size is pasted in as a bare JSON number, giving for example
    // {"aprilTag":{"sizeMeters":0.02}}.
    TempFile file(std::string(R"({"aprilTag":{"sizeMeters":)") + c.size + "}}", ".json");
    setenv("TARVOS_VISION_PIPELINE_FILE", file.path().c_str(), 1);
    start();
    const auto warns = lines(RCUTILS_LOG_SEVERITY_WARN);
    EXPECT_EQ(countContaining(warns, "is very small"), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(countContaining(warns,
        std::string("frame_inspector_node: tagSizeMeters=") + c.logged + " is very small. "
        "tag_size must be meters; a 16 cm tag should be 0.16, not 0.01. Distances scale "
        "linearly with tag_size."), 1u);
    }
  }
}

TEST_F(FrameInspectorNodeTest, TagNavigationDetectsOnTheRawFrame)
{
  // Tag mode appends "aprilTag" to this list, so detection comes after the threshold stage. The
  // document must still name the raw frame as the source of the pose.
  TempFile file(R"({"pipeline":["threshold"]})", ".json");
  setenv("TARVOS_VISION_PIPELINE_FILE", file.path().c_str(), 1);
  setenv("TARVOS_NAV_LOCALIZATION_MODE", "tag", 1);
  start();
  subscribe(false, true, true);
  const Bytes tagFrame = tagJpeg();
  frame(tagFrame);
  ASSERT_EQ(output_->size(), 1u);
  const std::string document = documents()[0];
  EXPECT_NE(document.find(R"("tags":[{"id":4,)"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("poseImageSource":"raw")"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("poseImageWidth":640,"poseImageHeight":480)"), std::string::npos);
  // The thresholded image went out grey: no blue overlay was drawn into it.
  ASSERT_EQ(processed_->size(), 1u);
  const cv::Mat processed = korvane_common::decode_jpeg(processed_->messages()[0].data);
  ASSERT_FALSE(processed.empty());
  std::vector<cv::Mat> channels;
  cv::split(processed, channels);
  // Channels 0 and 2 are blue and red. The infinity norm is the largest difference at any pixel,
  // so 0.0 means that not one pixel is tinted.
  EXPECT_EQ(cv::norm(channels[0], channels[2], cv::NORM_INF), 0.0);

  // A list without "aprilTag" stops detection; a document without a list keeps it.
  struct Step
  {
    const char * document;
    bool detects;
  };
  // The steps run on one node and build on each other, so their order matters: the same blur
  // document is expected to leave detection off after the first step and on after the third. The
  // first step also shows that tag mode does not add "aprilTag" to a list sent on the topic.
  const std::vector<Step> steps = {
    {R"({"pipeline":["blur"]})", false},
    {R"({"blur":{"radius":5}})", false},
    {R"({"pipeline":["aprilTag"]})", true},
    {R"({"blur":{"radius":5}})", true},
    {R"({"pipeline":["threshold","aprilTag"]})", true},
  };
  for (const Step & step : steps) {
    SCOPED_TRACE(step.document);
    params(step.document);
    // Taken before the frame, so the check below proves that the last document belongs to this
    // step and not to an earlier one.
    const std::size_t before = output_->size();
    frame(tagFrame);
    ASSERT_EQ(output_->size(), before + 1);
    const bool detected = documents().back().find(R"("tags":[])") == std::string::npos;
    EXPECT_EQ(detected, step.detects) << documents().back();
  }
}

TEST_F(FrameInspectorNodeTest, RefusedStageWarnsAndTheNodeGoesOn)
{
  start();
  subscribe(false, true, true);
  params(R"({"pipeline":["resize","threshold"],"resize":{"mode":"scale","fx":0.05,"fy":0.05}})");
  // 10 pixels scaled by 0.05 give 0.5, which rounds to 0. OpenCV refuses an empty target size with
  // an error that names dsize.
  const Bytes tiny = noiseJpeg(10, 10);
  frame(tiny);
  frame(tiny);
  const auto warns = lines(RCUTILS_LOG_SEVERITY_WARN);
  EXPECT_EQ(countContaining(warns, "frame_inspector_node: stage 'resize' skipped for this frame: "),
    1u);
  EXPECT_EQ(countContaining(warns, "dsize"), 1u);
  // Both frames were served: the later stage ran and the documents went out.
  EXPECT_EQ(output_->size(), 2u);
  ASSERT_EQ(processed_->size(), 2u);
  // The size is still 10 x 10 because the refused resize passed its input on to the threshold
  // stage.
  EXPECT_EQ(korvane_common::decode_jpeg(processed_->messages()[1].data).size(), cv::Size(10, 10));

  // The lock was let go: a params message and the next frame are served.
  params(R"({"pipeline":[]})");
  const CompressedImage sent = frame(tiny);
  EXPECT_EQ(output_->size(), 3u);
  EXPECT_EQ(documents().back(), kEmptyDocument);
  EXPECT_EQ(processed_->messages().back(), sent);
  EXPECT_TRUE(node_->pipelineConfig().pipeline.empty());
}

TEST_F(FrameInspectorNodeTest, ClampedSettingsWarnThrottledNamingTheStage)
{
  start();
  subscribe(false, true, true);
  params(R"({"pipeline":["blur","morph"],"blur":{"radius":3001},"morph":{"kernelSize":999}})");
  EXPECT_EQ(node_->pipelineConfig().blurRadius, 3001);  // the setting is kept, clamped per frame
  // The shorter side is 480, so 255 is the limit that applies. On the default 64 x 48 frame the
  // side of 48 would be the tighter one and the warning would name another size.
  const Bytes noise = noiseJpeg(640, 480);
  // Both stages are reported in one line, joined by "; ". With a throttled line for each stage
  // from the same call site, the second stage would be hidden by the first.
  const std::string clamped =
    "frame_inspector_node: stage 'blur' kernel size 3001 is above 255 or the frame's shorter "
    "side; using 255; stage 'morph' kernel size 999 is above 255 or the frame's shorter side; "
    "using 255";
  frame(noise);
  frame(noise);
  EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), clamped), 1u);
  at(5.0);
  frame(noise);
  EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), clamped), 2u);
  // Every frame was served.
  EXPECT_EQ(output_->size(), 3u);
  EXPECT_EQ(processed_->size(), 3u);
}

TEST_F(FrameInspectorNodeTest, FramesBeyondTheBoundAreDroppedBeforeDecoding)
{
  const std::vector<FrameBoundCase> cases = frameBoundCases();
  for (const FrameBoundCase & c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start();
    subscribe(true, true, true);
    // Without the reset, a peak left by an earlier case would already be in the baseline and hide
    // what this frame uses.
    resetPeakResident();
    const long before = peakResidentKilobytes();
    const double cpuBefore = processorSeconds();
    frame(c.data);
    // Only the first frame is timed, while the memory limit below covers both. A decoded
    // three-channel image of 8192 x 8192 would take 192 MiB, well over the 100 MiB allowed.
    EXPECT_LT(processorSeconds() - cpuBefore, 0.1);
    frame(c.data);
    EXPECT_LT(peakResidentKilobytes() - before, 100 * 1024);
    EXPECT_EQ(
      countContaining(lines(RCUTILS_LOG_SEVERITY_WARN),
      std::string("frame_inspector_node: dropping ") + c.dropping), 1u);
    // Nothing goes out for it, not even the unchanged preview.
    EXPECT_TRUE(documents().empty());
    EXPECT_EQ(rectified_->size(), 0u);
    EXPECT_EQ(processed_->size(), 0u);
    // Once per 5 s.
    at(5.0);
    frame(c.data);
    EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), "frame_inspector_node: dropping "),
      2u);
  }
  // The largest frame the node takes, OpenCV's progressive frame and a progressive CMYK frame
  // of 18 scans (Pillow's and ImageMagick's) are served on every output.
  for (const Bytes & data :
    {uniformJpeg(4096, 4096), progressiveJpeg(640, 480), progressiveCmykJpeg(640, 480)})
  {
    TearDown();
    SetUp();
    start();
    subscribe(true, true, true);
    frame(data);
    // The stage list is empty, so even the largest frame is expected to give the plain empty
    // document.
    EXPECT_EQ(documents(), std::vector<std::string>{kEmptyDocument});
    EXPECT_EQ(rectified_->size(), 1u);
    EXPECT_EQ(processed_->size(), 1u);
    EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), "dropping"), 0u);
  }
}

// A usable calibration is set first, then each bad one must log its reason and leave the first in
// force. Tag mode is on so that every document carries the intrinsics its pose was solved with.
TEST_F(FrameInspectorNodeTest, UnusableCameraInfoIsIgnoredWithAWarning)
{
  setenv("TARVOS_NAV_LOCALIZATION_MODE", "tag", 1);
  start();
  subscribe(false, false, true);
  const Bytes tags = tagJpeg();
  cameraInfo(500, 320);
  frame(tags);
  ASSERT_EQ(output_->size(), 1u);
  const std::string good = R"("fx":500,"fy":500,"cx":320,"cy":240)";
  ASSERT_NE(documents().back().find(good), std::string::npos) << documents().back();
  ASSERT_NE(documents().back().find(R"("cameraModel":"camera_info")"), std::string::npos);

  // The refused text serves twice, as the trace name of the case and as the part of the WARN line
  // that names the bad value.
  struct Case
  {
    double fx, cx;
    std::vector<double> d;
    unsigned width, height;
    const char * model;
    const char * refused;
  };
  const std::vector<Case> cases = {
    {1e-300, 320, {}, 640, 480, "plumb_bob", "fx=1e-300"},
    {1e300, 320, {}, 640, 480, "plumb_bob", "fx=1e+300"},
    {500, 1e300, {}, 640, 480, "plumb_bob", "cx=1e+300"},
    {500, 320, {-0.1, std::nan(""), 0, 0, 0}, 640, 480, "plumb_bob",
      "distortion_coefficients[1]=nan"},
    {6.3, 320, {}, 640, 480, "plumb_bob", "fx=6.3"},  // below a hundredth of the 640-pixel width
    // Inside the rule, yet a tag 0.018 m to the side would be published 5.47 m to it.
    {500, -6400, {}, 640, 480, "plumb_bob", "cx=-6400"},
    {500, 320, {-10, -10, -10, -10, -10}, 640, 480, "rational_polynomial",
      "distortion_coefficients, which fold the frame's edges over"},
    // No size stated: checked on the 640 x 480 frames the poses are solved on.
    {0.02, 320, {}, 0, 0, "plumb_bob", "fx=0.02"},
    {409600, 320, {}, 0, 0, "plumb_bob", "fx=409600"},
    {500, 320, {0.1, 0.01, 0, 0}, 640, 480, "equidistant", "distortion_model=equidistant"},
    // Scaled per axis, another aspect ratio than the frames' gives a tag turned 20 degrees a
    // pitch of -35 degrees, inside the gates.
    {915, 640, {}, 1280, 720, "plumb_bob",
      "size=1280x720 for 640x480 pose images (another aspect ratio)"},
  };
  // All refusals share one throttle, so each case starts 5 s after the one before; otherwise its
  // line would be held back.
  double time = 0;
  for (const Case & c : cases) {
    SCOPED_TRACE(c.refused);
    time += 5.0;
    at(time);
    cameraInfo(c.fx, c.cx, c.d, c.width, c.height, c.model);
    cameraInfo(c.fx, c.cx, c.d, c.width, c.height, c.model);  // within the 5 s: no second line
    const std::string warning =
      std::string("frame_inspector_node: ignoring camera_info with an unusable ") + c.refused +
      "; poses keep the previous intrinsics";
    EXPECT_EQ(countContaining(lines(RCUTILS_LOG_SEVERITY_WARN), warning), 1u);
    // A new frame is needed, because the intrinsics in use show only in a published document.
    frame(tags);
    EXPECT_NE(documents().back().find(good), std::string::npos) << documents().back();
  }
  // The frames' own aspect ratio at twice their size is scaled to them.
  time += 5.0;
  at(time);
  const std::size_t refusals = lines(RCUTILS_LOG_SEVERITY_WARN).size();
  // Built by hand because cameraInfo() fixes cy at 240. Scaling 1280 x 960 to 640 x 480 halves
  // everything: fx 1100 becomes 550, cx 640 becomes 320 and cy 480 becomes 240.
  CameraInfo twice;
  twice.width = 1280;
  twice.height = 960;
  twice.k = {1100, 0, 640, 0, 1100, 480, 0, 0, 1};
  cameraInfoPublisher_->publish(twice);
  spin();
  frame(tags);
  EXPECT_NE(documents().back().find(R"("fx":550,"fy":550,"cx":320,"cy":240)"), std::string::npos)
    << documents().back();
  EXPECT_EQ(lines(RCUTILS_LOG_SEVERITY_WARN).size(), refusals);
  // A driver without a calibration sends fx 0: ignored without a line.
  const std::size_t warnings = lines(RCUTILS_LOG_SEVERITY_WARN).size();
  // Moves past the throttle, so a line logged for the zero matrix would appear and could not be
  // hidden by an earlier refusal.
  time += 5.0;
  at(time);
  cameraInfo(0, 0);
  EXPECT_EQ(lines(RCUTILS_LOG_SEVERITY_WARN).size(), warnings);
}

TEST(FrameInspectorProgram, StartsAndEndsOnSigint)
{
  // The fixture's tests leave TARVOS_ variables set in this process, so the child gets a copy of
  // the environment without them.
  std::vector<std::string> environment;
  for (char ** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // rfind() with position 0 looks only at the start of the entry, so a variable that has TARVOS_
    // in its value is kept.
    if (entry.rfind("TARVOS_", 0) != 0) {
      environment.push_back(entry);
    }
  }
  const Child child = spawn({FRAME_INSPECTOR_NODE}, environment);
  // Must stop the test here: kill() with a pid of 0 or -1 would signal the test's own process
  // group or every process it may signal.
  ASSERT_GT(child.pid, 0);
  std::string output;
  const bool up = read_until(
    child.out, "ready \u2014 listening on /camera/color/image_raw/compressed", output, 60s);
  // EXPECT and not ASSERT, so that a child that never got ready is still signalled, waited for and
  // its pipe closed.
  EXPECT_TRUE(up) << output;
  kill(child.pid, SIGINT);
  const int status = wait_for(child.pid, 30s);
  close(child.out);
  // True only when the program ended by itself. A process killed by the default action of SIGINT
  // fails here, so the node has to handle the signal and return 0.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}
