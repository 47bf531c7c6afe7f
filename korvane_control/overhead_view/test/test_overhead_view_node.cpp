// The node through its topics, parameters, environment and log lines, and its program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "../../test_support/scatter_fixtures.hpp"
#include "camera_frames.hpp"
#include "child_program.hpp"
#include "korvane_overhead_view/overhead_view_node.hpp"
#include "log_capture.hpp"
#include "settings_table.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "sensor_msgs/msg/compressed_image.hpp"
#include "topic_collector.hpp"

using korvane_control::OverheadGeometry;
using korvane_control::OverheadViewNode;
using korvane_control::testing::Collector;
using korvane_control::testing::LogCapture;
using sensor_msgs::msg::CompressedImage;

namespace
{

// Drives OverheadViewNode from outside: a driver node publishes compressed frames and a simulated
// clock, a collector gathers the views that come back, and a log capture gathers the node's lines.
// Parameters and environment variables are read while the node is constructed, so a test sets them
// before start. The helpers send and at publish and then spin the shared executor, so the
// callbacks have run by the time a test looks at the results. The last two tests run the node's
// program as a child process and judge it by its output and exit status.
const char * const kLogger = "overhead_view_node";
// Compared as a whole line, so a change to a default, to the number of decimals or to the wording
// shows up in DefaultStartUp.
const char * const kDefaultReady =
  "overhead_view_node ready \u2014 height=1.50m x_offset=0.000m y_offset=0.000m "
  "physical_angle=0.0deg max_range=unlimited ppm=200";
// A node started without a calibration file logs this while it is constructed, so the expected
// warning lists below have it ahead of warnings caused by frames.
const char * const kNoCalibration =
  "overhead_view_node: TARVOS_CAMERA_CALIBRATION_FILE not set; using FOV-based defaults "
  "(60\u00b0 horizontal FOV).";
// The whole line when the frame gives no homography, but just the beginning when the build throws:
// then the reason follows it.
const char * const kRemapFailed = "overhead_view_node: remap computation failed.";
// The variables the tests clear before and after each fixture test, so that a value from the shell
// or from an earlier test cannot reach a node. A new variable used in a test belongs in this list
// too.
const char * const kVariables[] = {
  "TARVOS_BIRDSEYE_HEIGHT_M", "TARVOS_BIRDSEYE_X_OFFSET_M", "TARVOS_TAG_CAMERA_X",
  "TARVOS_BIRDSEYE_Y_OFFSET_M", "TARVOS_TAG_CAMERA_Y", "TARVOS_BIRDSEYE_CAMERA_PITCH_DEG",
  "TARVOS_BIRDSEYE_ANGLE_DEG", "TARVOS_BIRDSEYE_PPM", "TARVOS_BIRDSEYE_MAX_RANGE_M",
  "TARVOS_CAMERA_CALIBRATION_FILE"};

// cv::Mat takes rows first, hence the swapped order. JPEG is lossy, so colours that have passed
// through it are compared with near and not for equality.
std::vector<std::uint8_t> jpeg_frame(int width, int height, const cv::Scalar & colour)
{
  std::vector<std::uint8_t> bytes;
  cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, colour), bytes);
  return bytes;
}

// The bytes are promoted to int before the subtraction, so 40 - 48 gives -8 and a distance of 8,
// with no wrap to 248. A distance equal to the tolerance still passes.
bool near(const cv::Vec3b & a, const cv::Vec3b & b, int tolerance)
{
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > tolerance) {
      return false;
    }
  }
  return true;
}

}  // namespace

class OverheadViewNodeTest : public ::testing::Test
{
protected:
  // The order is fixed by what each step needs: the nodes need an initialised rclcpp, and the
  // publishers and the collector need the driver node. The environment is cleared first, before
  // anything can read it.
  void SetUp() override
  {
    for (const char * name : kVariables) {
      unsetenv(name);
    }
    rclcpp::init(0, nullptr);
    log_ = std::make_unique<LogCapture>();
    driver_ = std::make_shared<rclcpp::Node>("overhead_view_test_driver");
    // Reliable delivery matters because the tests count outputs exactly; a lost frame would look
    // like one the node dropped.
    camera_pub_ = driver_->create_publisher<CompressedImage>(
      "/camera/color/image_raw/compressed", rclcpp::QoS(5).reliable());
    output_ = std::make_unique<Collector<CompressedImage>>(
      driver_, "/tarvos/birdseye/compressed", rclcpp::QoS(5).reliable());
    clock_ = driver_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
    // Throttled lines keep their last time at the call site for the whole process, so every
    // test's simulated clock starts well after the previous test's.
    static double next_base = 1000.0;
    // The first test starts at 1000 s, the second at 2000 s and so on. A test may therefore move
    // its clock by less than 1000 s before it reaches the start of the next one.
    clock_base_ = next_base;
    next_base += 1000.0;
    // The collector's subscription belongs to the driver, so the driver must be spun as well or no
    // output would ever be counted.
    executor_.add_node(driver_);
  }

  void TearDown() override
  {
    // Some tests build their own nodes and never call start, so node_ may be null here.
    if (node_) {
      executor_.remove_node(node_);
    }
    executor_.remove_node(driver_);
    // What was made on the rclcpp context is released before the context is shut down, the log
    // capture last of all.
    node_.reset();
    output_.reset();
    clock_.reset();
    camera_pub_.reset();
    driver_.reset();
    log_.reset();
    rclcpp::shutdown();
    // Repeated here because a failed ASSERT leaves a test before its own unsetenv calls.
    for (const char * name : kVariables) {
      unsetenv(name);
    }
  }

  // Builds the node under test and spins so that publishers and subscriptions can find each other.
  // To start a second node in one test, take the first out of the executor beforehand, or both may
  // answer the same frame.
  void start(const std::vector<rclcpp::Parameter> & parameters = {})
  {
    node_ = std::make_shared<OverheadViewNode>(
      rclcpp::NodeOptions().parameter_overrides(parameters));
    executor_.add_node(node_);
    spin();
  }

  void spin()
  {
    // One round is not enough to rely on: a frame first has to reach the node's callback, and the
    // view it publishes then has to reach the collector's.
    for (int i = 0; i < 5; ++i) {
      executor_.spin_some();
    }
  }

  void send(std::vector<std::uint8_t> data, int32_t sec = 12, const std::string & frame = "camera")
  {
    CompressedImage msg;
    msg.header.stamp.sec = sec;
    msg.header.stamp.nanosec = 345;
    msg.header.frame_id = frame;
    // The format deliberately disagrees with the JPEG bytes that the tests send: the node has to
    // decode by content, and UniformFramePaintsTheFan expects its output to be labelled "jpeg".
    msg.format = "png";
    msg.data = std::move(data);
    camera_pub_->publish(msg);
    spin();
  }

  // Moves the simulated clock to `seconds` after the test's start, for a node on sim time.
  void at(double seconds)
  {
    rosgraph_msgs::msg::Clock message;
    // Rounds to whole nanoseconds, since a step such as 4.9 s has no exact binary value and
    // truncation could land one nanosecond early.
    message.clock =
      rclcpp::Time(static_cast<int64_t>(std::llround((clock_base_ + seconds) * 1e9)));
    clock_->publish(message);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the node itself reports the new time, since the throttling under test depends on
    // it. The deadline runs on the steady clock, which the simulated clock cannot stop. When it
    // passes, the loop just ends, so a node without use_sim_time costs 10 s here and fails no
    // check at this point.
    while (node_->now().nanoseconds() != rclcpp::Time(message.clock).nanoseconds() &&
      std::chrono::steady_clock::now() < deadline)
    {
      spin();
    }
  }

  std::vector<std::string> texts(int severity) const {return log_->texts(kLogger, severity);}

  std::unique_ptr<LogCapture> log_;  // made once rclcpp has taken over the log output
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Node::SharedPtr driver_;
  std::shared_ptr<OverheadViewNode> node_;
  rclcpp::Publisher<CompressedImage>::SharedPtr camera_pub_;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clock_;
  double clock_base_ = 0.0;
  std::unique_ptr<Collector<CompressedImage>> output_;
};

TEST_F(OverheadViewNodeTest, DefaultStartUp)
{
  start();
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_INFO), std::vector<std::string>{kDefaultReady});
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{kNoCalibration});
  const auto & g = node_->geometry();
  EXPECT_EQ(g.camera_height, 1.5);
  EXPECT_EQ(g.cam_x_offset, 0.0);
  EXPECT_EQ(g.cam_y_offset, 0.0);
  EXPECT_EQ(g.camera_pitch_deg, 0.0);
  EXPECT_EQ(g.output_ppm, 200.0);
  EXPECT_EQ(g.max_range_m, 0.0);
  EXPECT_FALSE(node_->calibration());
  // No tables exist before the first frame, because they depend on the frame's size.
  EXPECT_FALSE(node_->tables());
  EXPECT_EQ(camera_pub_->get_subscription_count(), 1u);
  // The type matters because rclcpp does not convert an integer to a double parameter;
  // ParameterOfAnotherTypeEndsStartUp shows what an integer override leads to.
  EXPECT_EQ(node_->get_parameter("output_pixels_per_metre").get_type(),
    rclcpp::ParameterType::PARAMETER_DOUBLE);
}

TEST_F(OverheadViewNodeTest, SettingsFromEnvironmentChainsAndParameters)
{
  struct Case
  {
    const char * name;
    std::map<std::string, std::string> environment;
    std::vector<rclcpp::Parameter> parameters;
    OverheadGeometry expected;
    std::vector<std::string> warnings;  // before the calibration warning
    std::string ready_part;
  };
  const OverheadGeometry d;
  // Copies the defaults and changes what the case is about, so the comparison also proves that the
  // remaining settings kept their defaults.
  auto with = [&](auto change) {OverheadGeometry g = d; change(g); return g;};
  // In a chain, a text that is not a number counts as absent and the next variable is tried, then
  // the default; a parameter override beats the whole chain. The ready line rounds while the
  // setting stays exact: 2.125 prints as 2.12 and 100.5 as 100, because both are exact halves in
  // binary and go to the even digit.
  const std::vector<Case> cases = {
    {"empty height", {{"TARVOS_BIRDSEYE_HEIGHT_M", ""}}, {}, d, {}, "height=1.50m"},
    {"height not a number", {{"TARVOS_BIRDSEYE_HEIGHT_M", "tall"}}, {}, d, {}, "height=1.50m"},
    {"height with blanks", {{"TARVOS_BIRDSEYE_HEIGHT_M", " 0.75 "}}, {},
      with([](auto & g) {g.camera_height = 0.75;}), {}, "height=0.75m"},
    {"parameter replaces the chain", {{"TARVOS_BIRDSEYE_HEIGHT_M", "0.75"}},
      {rclcpp::Parameter("camera_height_m", 2.125)},
      with([](auto & g) {g.camera_height = 2.125;}), {}, "height=2.12m"},
    {"x from the tag camera", {{"TARVOS_TAG_CAMERA_X", "0.25"}}, {},
      with([](auto & g) {g.cam_x_offset = 0.25;}), {}, "x_offset=0.250m"},
    {"x not a number falls through",
      {{"TARVOS_BIRDSEYE_X_OFFSET_M", "ahead"}, {"TARVOS_TAG_CAMERA_X", "0.25"}}, {},
      with([](auto & g) {g.cam_x_offset = 0.25;}), {}, "x_offset=0.250m"},
    {"y first of its chain",
      {{"TARVOS_BIRDSEYE_Y_OFFSET_M", "-0.1"}, {"TARVOS_TAG_CAMERA_Y", "0.4"}}, {},
      with([](auto & g) {g.cam_y_offset = -0.1;}), {}, "y_offset=-0.100m"},
    {"pitch from the angle fallback", {{"TARVOS_BIRDSEYE_ANGLE_DEG", "35"}}, {},
      with([](auto & g) {g.camera_pitch_deg = 35.0;}), {}, "physical_angle=35.0deg"},
    {"pitch below 0", {{"TARVOS_BIRDSEYE_CAMERA_PITCH_DEG", "-5"}}, {}, d,
      {"overhead_view_node: camera angle -5.0 deg is not usable; using 0.0 deg."},
      "physical_angle=0.0deg"},
    {"pitch above 90", {}, {rclcpp::Parameter("camera_pitch_deg", 120.0)},
      with([](auto & g) {g.camera_pitch_deg = 90.0;}),
      {"overhead_view_node: camera angle 120.0 deg is not usable; using 90.0 deg."},
      "physical_angle=90.0deg"},
    {"pitch exactly 90", {{"TARVOS_BIRDSEYE_CAMERA_PITCH_DEG", "90"}}, {},
      with([](auto & g) {g.camera_pitch_deg = 90.0;}), {}, "physical_angle=90.0deg"},
    {"range limited", {{"TARVOS_BIRDSEYE_MAX_RANGE_M", "2.5"}}, {},
      with([](auto & g) {g.max_range_m = 2.5;}), {}, "max_range=2.5m ppm=200"},
    {"range negative", {}, {rclcpp::Parameter("max_range_m", -1.0)},
      with([](auto & g) {g.max_range_m = -1.0;}), {}, "max_range=unlimited"},
    {"scale", {{"TARVOS_BIRDSEYE_PPM", "100.5"}}, {},
      with([](auto & g) {g.output_ppm = 100.5;}), {}, "ppm=100"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto & [name, value] : c.environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    // A capture for this case alone, made before the node because the constructor already logs the
    // lines that are compared.
    LogCapture log;
    auto node = std::make_shared<OverheadViewNode>(
      rclcpp::NodeOptions().parameter_overrides(c.parameters));
    // The variables can go as soon as the constructor has returned, and they must, or the next
    // case would inherit them.
    for (const auto & entry : c.environment) {
      unsetenv(entry.first.c_str());
    }
    const auto & g = node->geometry();
    EXPECT_EQ(g.camera_height, c.expected.camera_height);
    EXPECT_EQ(g.cam_x_offset, c.expected.cam_x_offset);
    EXPECT_EQ(g.cam_y_offset, c.expected.cam_y_offset);
    EXPECT_EQ(g.camera_pitch_deg, c.expected.camera_pitch_deg);
    EXPECT_EQ(g.output_ppm, c.expected.output_ppm);
    EXPECT_EQ(g.max_range_m, c.expected.max_range_m);
    // The whole list is compared, order included: a warning about the angle has to come before the
    // one about the calibration.
    std::vector<std::string> warnings = c.warnings;
    warnings.push_back(kNoCalibration);
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN), warnings);
    const auto infos = log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].find(c.ready_part), std::string::npos) << infos[0];
  }
}

TEST_F(OverheadViewNodeTest, CalibrationFromTheEnvironment)
{
  scatter_test::TempFolder folder;
  const std::string path = folder / "camera_calibration.yaml";
  scatter_test::write_text(path,
    "image_width: 640\nimage_height: 480\n"
    "camera_matrix: {data: [600.04, 0, 320.25, 0, 600.0, 240.0, 0, 0, 1]}\n"
    "distortion_coefficients: {data: [-0.1, 0.01, 0, 0, 0]}\n");
  setenv("TARVOS_CAMERA_CALIBRATION_FILE", path.c_str(), 1);
  {
    LogCapture log;
    auto node = std::make_shared<OverheadViewNode>();
    const auto infos = log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO);
    ASSERT_FALSE(infos.empty());
    // The line shows one decimal while the node keeps the full value: 600.04 prints as 600.0 and
    // 320.25, an exact half, as 320.2. The check on k.fx below still finds 600.04.
    EXPECT_EQ(infos[0],
      "overhead_view_node: loaded calibration from " + path +
      " (fx=600.0 fy=600.0 cx=320.2 cy=240.0)");
    EXPECT_TRUE(log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN).empty());
    // Used unchanged for frames of any size.
    const auto k = node->_get_intrinsics(1280, 720);
    // The field-of-view defaults would give about 707.06 for this width, and scaling the file's
    // value with the width would give 1200.08.
    EXPECT_EQ(k.fx, 600.04);
    EXPECT_EQ(k.cx, 320.25);
  }
  const std::string missing = folder / "missing.yaml";
  setenv("TARVOS_CAMERA_CALIBRATION_FILE", missing.c_str(), 1);
  start();
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{
    "overhead_view_node: could not parse calibration from " + missing +
    "; using FOV-based defaults."});
  EXPECT_FALSE(node_->calibration());
  // A file that cannot be read costs the calibration but not the service: the frame is still
  // answered.
  send(jpeg_frame(640, 480, cv::Scalar(90, 90, 90)));
  EXPECT_EQ(output_->size(), 1u);
}

TEST_F(OverheadViewNodeTest, UnusableCalibrationIsRefusedForTheDefaults)
{
  // What a node without a calibration publishes for the same frame.
  const std::vector<rclcpp::Parameter> tilted = {rclcpp::Parameter("camera_pitch_deg", 45.0)};
  // The same encoded bytes go to every node in this test, so equal settings must give equal output
  // bytes.
  const std::vector<std::uint8_t> frame = jpeg_frame(640, 480, cv::Scalar(40, 160, 220));
  start(tilted);
  send(frame);
  ASSERT_EQ(output_->size(), 1u);
  const std::vector<std::uint8_t> expected = output_->messages()[0].data;
  const int default_w = node_->out_w();
  // The reference node has to leave before the loop starts; otherwise it would answer each frame
  // as well and the count would rise by two.
  executor_.remove_node(node_);
  node_.reset();

  struct Case
  {
    const char * name;
    std::string matrix;      // fx, 0, cx, 0, fy, cy, 0, 0, 1
    std::string distortion;
    std::string refused;     // the field and value the warning names
  };
  // Several values sit just past a limit for the 640 pixel width: 64000.01 against 100 x 640 =
  // 64000 for fx, 6401 against 10 x 640 = 6400 for cx, and -10.5 against a magnitude of 10 for a
  // coefficient. The value in the warning is written in short form, so 1e300 appears as 1e+300.
  const std::vector<Case> cases = {
    {"fx 0", "0, 0, 320, 0, 600, 240", "0, 0, 0, 0, 0", "fx=0"},
    {"fx not a number", ".nan, 0, 320, 0, 600, 240", "0, 0, 0, 0, 0", "fx=nan"},
    {"fx infinite", ".inf, 0, 320, 0, 600, 240", "0, 0, 0, 0, 0", "fx=inf"},
    {"fx 1e-300", "1e-300, 0, 320, 0, 600, 240", "0, 0, 0, 0, 0", "fx=1e-300"},
    {"fy 1e300", "600, 0, 320, 0, 1e300, 240", "0, 0, 0, 0, 0", "fy=1e+300"},
    {"fy negative", "600, 0, 320, 0, -600, 240", "0, 0, 0, 0, 0", "fy=-600"},
    {"cx not a number", "600, 0, .nan, 0, 600, 240", "0, 0, 0, 0, 0", "cx=nan"},
    {"cy 1e300", "600, 0, 320, 0, 600, 1e300", "0, 0, 0, 0, 0", "cy=1e+300"},
    {"cx beyond ten frame widths", "600, 0, 6401, 0, 600, 240", "0, 0, 0, 0, 0", "cx=6401"},
    {"a coefficient not a number", "600, 0, 320, 0, 600, 240", "-0.1, .nan, 0, 0, 0",
      "distortion_coefficients[1]=nan"},
    {"a coefficient 1e30", "600, 0, 320, 0, 600, 240", "1e30, 0, 0, 0, 0",
      "distortion_coefficients[0]=1e+30"},
    {"a coefficient below -10", "600, 0, 320, 0, 600, 240", "0, 0, 0, 0, -10.5",
      "distortion_coefficients[4]=-10.5"},
    {"fx just above a hundred widths", "64000.01, 0, 320, 0, 600, 240", "0, 0, 0, 0, 0",
      "fx=64000.01"},
  };
  scatter_test::TempFolder folder;
  const std::string path = folder / "camera_calibration.yaml";
  setenv("TARVOS_CAMERA_CALIBRATION_FILE", path.c_str(), 1);
  // The stated frame size: a whole number of pixels from 1 to 4096 a side.
  struct SizeCase
  {
    const char * width;
    const char * height;
    const char * refused;
  };
  // 4097 is one past the largest side, and 64.5 lies within the range but is no whole number of
  // pixels.
  const std::vector<SizeCase> sizes = {
    {"0", "480", "image_width=0"},
    {"4097", "480", "image_width=4097"},
    {"1000000000000", "480", "image_width=1e+12"},
    {"64.5", "48", "image_width=64.5"},
    {"640", "-480", "image_height=-480"},
  };
  std::vector<std::pair<std::string, std::string>> files;  // text, refused field and value
  for (const Case & c : cases) {
    // A case holds the first two rows of the matrix; the third row, 0, 0, 1, is added here.
    files.emplace_back(
      "image_width: 640\nimage_height: 480\ncamera_matrix: {data: [" + c.matrix +
      ", 0, 0, 1]}\ndistortion_coefficients: {data: [" + c.distortion + "]}\n", c.refused);
  }
  for (const SizeCase & c : sizes) {
    files.emplace_back(
      std::string("image_width: ") + c.width + "\nimage_height: " + c.height +
      "\ncamera_matrix: {data: [600, 0, 320, 0, 600, 240, 0, 0, 1]}\n", c.refused);
  }
  for (const auto & [text, refused] : files) {
    SCOPED_TRACE(text);
    scatter_test::write_text(path, text);
    // The collector keeps the outputs of all earlier passes, so the new output is counted from
    // here.
    const std::size_t before = output_->size();
    LogCapture log;
    auto node = std::make_shared<OverheadViewNode>(
      rclcpp::NodeOptions().parameter_overrides(tilted));
    executor_.add_node(node);
    spin();
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{
      "overhead_view_node: calibration from " + path + " has an unusable " + refused +
      "; using FOV-based defaults."});
    EXPECT_FALSE(node->calibration());
    send(frame);
    // Taken out before the ASSERT below, so a failure does not leave this pass's node in the
    // executor.
    executor_.remove_node(node);
    ASSERT_EQ(output_->size(), before + 1);
    // Byte equality with the reference shows that nothing of the refused file, not even its usable
    // fields, went into the view.
    EXPECT_EQ(output_->messages().back().data, expected);
    EXPECT_EQ(node->out_w(), default_w);
    // The refusal is logged once at start-up; the frame that followed adds no second warning.
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN).size(), 1u);
  }
}

TEST_F(OverheadViewNodeTest, FrameSizesTheCalibrationDoesNotDescribeAreDropped)
{
  const std::vector<rclcpp::Parameter> tilted = {
    rclcpp::Parameter("camera_pitch_deg", 45.0), rclcpp::Parameter("use_sim_time", true)};
  const std::vector<std::uint8_t> frame = jpeg_frame(640, 480, cv::Scalar(40, 160, 220));
  const std::vector<std::uint8_t> small = jpeg_frame(16, 16, cv::Scalar(40, 160, 220));
  scatter_test::TempFolder folder;
  const std::string path = folder / "camera_calibration.yaml";
  setenv("TARVOS_CAMERA_CALIBRATION_FILE", path.c_str(), 1);
  double time = 0.0;
  // The file is written first because the constructor reads it, and the clock moves after start
  // because at asks node_ for its time. Each restart advances the clock by 10 s, more than the 5 s
  // throttle, which outlives the node; otherwise a warning of the previous node could silence the
  // next one.
  const auto restart = [&](const std::string & cx, const std::string & distortion) {
      scatter_test::write_text(path,
        "image_width: 640\nimage_height: 480\ncamera_matrix: {data: [600, 0, " + cx +
        ", 0, 600, 240, 0, 0, 1]}\ndistortion_coefficients: {data: [" + distortion + "]}\n");
      if (node_) {
        executor_.remove_node(node_);
      }
      start(tilted);
      time += 10.0;
      at(time);
    };
  const auto dropping = [&](const std::string & reason) {
      return "overhead_view_node: calibration from " + path + " has an unusable " + reason +
             "; dropping the frame.";
    };
  const char * const good = "-0.1, 0, 0, 0, 0";

  // What the good calibration publishes for a 640 x 480 frame.
  restart("320", good);
  send(frame);
  ASSERT_EQ(output_->size(), 1u);
  const std::vector<std::uint8_t> calibrated = output_->messages()[0].data;
  const int calibrated_w = node_->out_w();

  // A 16 x 16 frame first: its principal point lies beside it, so it is dropped, and the
  // calibration stays for the next 640 x 480 frame.
  restart("320", good);
  // The fixture's capture also holds the lines of earlier nodes, so warnings are counted from
  // here.
  std::size_t warnings = texts(RCUTILS_LOG_SEVERITY_WARN).size();
  // Sent twice at one simulated time: both frames are dropped, but the second adds no line.
  send(small);
  send(small);
  EXPECT_EQ(output_->size(), 1u);
  ASSERT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN).size(), warnings + 1);
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN).back(), dropping("cx=320 for a 16x16 frame"));
  ASSERT_TRUE(node_->calibration());
  send(frame);
  ASSERT_EQ(output_->size(), 2u);
  EXPECT_EQ(output_->messages()[1].data, calibrated);
  EXPECT_EQ(node_->out_w(), calibrated_w);
  // At most one line every 5 s.
  at(time + 4.9);
  // 4.9 s after the logged warning the line is still held back; at exactly 5.0 s, below, it is
  // logged again, so the limit itself counts as elapsed.
  send(small);
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN).size(), warnings + 1);
  at(time + 5.0);
  send(small);
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN).size(), warnings + 2);
  send(frame);
  EXPECT_EQ(output_->size(), 3u);

  // Files the calibration rule passes and the vision node refuses for 640 x 480 frames: their
  // view would be shifted or almost black (0.6 % of the pixels lit for -10 x 5, 20.8 % for
  // cx 700, against 57.5 % with the good file). Their frames are dropped, never published.
  struct Case
  {
    const char * cx;
    const char * distortion;
    const char * reason;
  };
  const char * const folded = "distortion_coefficients, which fold the frame's edges over";
  // Here cx = 6400 and coefficients of 10 lie exactly on the start-up limits, which still accept
  // them, so these files load and it is the check against the frame's size that drops the frames.
  for (const Case & c : {Case{"6400", good, "cx=6400"}, Case{"-6400", good, "cx=-6400"},
      Case{"320", "-10, -10, -10, -10, -10", folded}, Case{"320", "10, 10, 10, 10, 10", folded},
      Case{"700", good, "cx=700"}})
  {
    SCOPED_TRACE(std::string(c.cx) + " " + c.distortion);
    restart(c.cx, c.distortion);
    warnings = texts(RCUTILS_LOG_SEVERITY_WARN).size();
    send(frame);
    send(frame);
    ASSERT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN).size(), warnings + 1);
    EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN).back(),
      dropping(std::string(c.reason) + " for a 640x480 frame"));
    // The drop concerns this frame size, not the file: the calibration stays loaded for frames it
    // can describe.
    EXPECT_TRUE(node_->calibration());
    EXPECT_EQ(output_->size(), 3u);
  }
  // The calibration is applied as written, so cx 700 (the last file) lies inside a frame 1280
  // wide: served.
  send(jpeg_frame(1280, 720, cv::Scalar(40, 160, 220)));
  EXPECT_EQ(output_->size(), 4u);
}

TEST_F(OverheadViewNodeTest, FramesBeyondTheBoundAreDroppedWithAThrottledWarning)
{
  start({rclcpp::Parameter("camera_pitch_deg", 45.0), rclcpp::Parameter("use_sim_time", true)});
  using namespace korvane_control::testing;
  const std::vector<FrameBoundCase> cases = frameBoundCases();
  double time = 0;
  std::size_t warnings = texts(RCUTILS_LOG_SEVERITY_WARN).size();
  for (const FrameBoundCase & c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the throttle interval, so the first frame of each case may log again while its
    // second, sent at the same simulated time, may not.
    time += 5.0;
    at(time);
    // The peak is reset before it is read; otherwise a high mark left by an earlier case would
    // hide the growth caused by this one.
    resetPeakResident();
    const long before = peakResidentKilobytes();
    const double cpuBefore = processorSeconds();
    send(c.data);
    // Bounds the processor time of refusing a frame, so a frame that is too large must be turned
    // away without the work of decoding it in full.
    EXPECT_LT(processorSeconds() - cpuBefore, 0.1);
    send(c.data);
    // 100 * 1024 kilobytes is 100 MiB, the allowed growth over both frames of the case.
    EXPECT_LT(peakResidentKilobytes() - before, 100 * 1024);
    const auto lines = texts(RCUTILS_LOG_SEVERITY_WARN);
    ASSERT_EQ(lines.size(), warnings + 1);  // the second frame within 5 s logs nothing
    EXPECT_EQ(lines.back(), std::string("overhead_view_node: dropping ") + c.dropping);
    warnings = lines.size();
    EXPECT_EQ(output_->size(), 0u);
    // A frame refused by the bound leaves no size behind, unlike one that is decoded and then
    // fails in the table build, as in FailingBuildWarnsOnEveryFrame.
    EXPECT_FALSE(node_->last_img_shape());
  }
  // The largest frame the node takes, OpenCV's progressive frame and a progressive CMYK frame
  // of 18 scans are served.
  send(uniformJpeg(4096, 4096));
  EXPECT_EQ(output_->size(), 1u);
  // The pair is height first, then width, which a square frame cannot show; the 640 x 480 frame
  // below gives (480, 640).
  EXPECT_EQ(node_->last_img_shape(), std::make_pair(4096, 4096));
  send(progressiveJpeg(640, 480));
  EXPECT_EQ(output_->size(), 2u);
  EXPECT_EQ(node_->last_img_shape(), std::make_pair(480, 640));
  send(progressiveCmykJpeg(320, 240));
  EXPECT_EQ(output_->size(), 3u);
  EXPECT_EQ(node_->last_img_shape(), std::make_pair(240, 320));
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN).size(), warnings);
}

TEST_F(OverheadViewNodeTest, UniformFramePaintsTheFan)
{
  start({rclcpp::Parameter("camera_pitch_deg", 45.0)});
  // The three channels differ widely, so an exchange of blue and red, 40 against 220, could not
  // pass the tolerance of 8.
  const cv::Vec3b colour(40, 160, 220);
  send(jpeg_frame(640, 480, cv::Scalar(colour[0], colour[1], colour[2])), 77, "camera_optical");
  ASSERT_EQ(output_->size(), 1u);
  const CompressedImage out = output_->messages()[0];
  // The stamp is carried over from the input while the frame id is replaced: "camera_optical" goes
  // in and "base_link" comes out.
  EXPECT_EQ(out.header.stamp.sec, 77);
  EXPECT_EQ(out.header.stamp.nanosec, 345u);
  EXPECT_EQ(out.header.frame_id, "base_link");
  EXPECT_EQ(out.format, "jpeg");
  const cv::Mat image = cv::imdecode(out.data, cv::IMREAD_COLOR);
  ASSERT_EQ(image.cols, 913);
  ASSERT_EQ(image.rows, 1024);
  EXPECT_EQ(node_->out_w(), 913);
  EXPECT_EQ(node_->out_h(), 1024);
  // Inside the fan: the frame's colour; beside the apex, outside the wedge, and nearer than
  // the frame's bottom row sees: black.
  for (const cv::Point & p : {cv::Point(300, 512), cv::Point(600, 300), cv::Point(600, 724)}) {
    // Columns and rows of the view run ahead of and across the camera, with the apex at the left
    // edge on row 512. The points at rows 300 and 724 mirror each other, 212 rows to either side
    // of it.
    EXPECT_TRUE(near(image.at<cv::Vec3b>(p), colour, 8)) << p << image.at<cv::Vec3b>(p);
  }
  // The point (50, 512) lies on the centre line but still reads black: at 45 degrees the frame's
  // bottom row meets the floor near column 98.6, so nothing nearer is seen.
  for (const cv::Point & p : {cv::Point(20, 40), cv::Point(20, 990), cv::Point(40, 400), cv::Point(50, 512)}) {
    EXPECT_TRUE(near(image.at<cv::Vec3b>(p), cv::Vec3b(0, 0, 0), 8)) << p << image.at<cv::Vec3b>(p);
  }
  // The one warning is the start-up line about the missing calibration.
  EXPECT_TRUE(texts(RCUTILS_LOG_SEVERITY_WARN).size() == 1u);
}

TEST_F(OverheadViewNodeTest, BadFramesAreDroppedSilently)
{
  start({rclcpp::Parameter("camera_pitch_deg", 45.0)});
  // Counts lines of all severities, so a message at debug or info level would break the silence
  // too.
  const std::size_t lines = log_->all().size();
  send({});
  send({0xff, 0xd8, 0x00, 0x11, 0x22});
  EXPECT_EQ(output_->size(), 0u);
  EXPECT_EQ(log_->all().size(), lines);
  // Nothing was decoded, so no size is recorded; the good frame that follows shows that the node
  // still works after both.
  EXPECT_FALSE(node_->last_img_shape());
  send(jpeg_frame(320, 240, cv::Scalar(1, 2, 3)));
  EXPECT_EQ(output_->size(), 1u);
  EXPECT_EQ(node_->last_img_shape(), std::make_pair(240, 320));
}

TEST_F(OverheadViewNodeTest, TablesAreBuiltPerFrameSize)
{
  start({rclcpp::Parameter("camera_pitch_deg", 45.0)});
  send(jpeg_frame(640, 480, cv::Scalar(9, 9, 9)));
  ASSERT_TRUE(node_->tables());
  // Just the address is kept: the same buffer after a second frame of equal size shows that the
  // tables were reused and not rebuilt.
  const unsigned char * first = node_->tables()->remap1.data;
  send(jpeg_frame(640, 480, cv::Scalar(9, 9, 9)));
  ASSERT_TRUE(node_->tables());
  EXPECT_EQ(node_->tables()->remap1.data, first);
  send(jpeg_frame(1280, 720, cv::Scalar(9, 9, 9)));
  ASSERT_TRUE(node_->tables());
  EXPECT_NE(node_->tables()->remap1.data, first);
  EXPECT_EQ(node_->last_img_shape(), std::make_pair(720, 1280));
  EXPECT_EQ(output_->size(), 3u);
}

TEST_F(OverheadViewNodeTest, FailingBuildWarnsOnEveryFrame)
{
  start();
  // One row of a level camera: too few frame points see the floor.
  for (int i = 0; i < 3; ++i) {
    send(jpeg_frame(64, 1, cv::Scalar(9, 9, 9)));
  }
  EXPECT_EQ(output_->size(), 0u);
  // This warning is not throttled, unlike the one for dropped frames: three frames give three
  // lines, after the one from start-up.
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN),
    (std::vector<std::string>{kNoCalibration, kRemapFailed, kRemapFailed, kRemapFailed}));
  EXPECT_FALSE(node_->tables());
  // The size is recorded although the build failed, yet the three warnings show that a recorded
  // size does not stop the node from trying again.
  EXPECT_EQ(node_->last_img_shape(), std::make_pair(1, 64));
}

TEST_F(OverheadViewNodeTest, SettingsTableHoldsAtStartUp)
{
  // Builds a fresh node from the given overrides on each call; the helpers need this because a
  // setting is judged during construction.
  const korvane_control::testing::NodeMaker make =
    [](const std::vector<rclcpp::Parameter> & overrides) {
      return std::make_shared<OverheadViewNode>(
        rclcpp::NodeOptions().parameter_overrides(overrides));
    };
  const auto rows = OverheadViewNode::settings_table();
  korvane_control::testing::expect_settings_table(rows, make);

  // A scale or height that makes no view, given as a parameter or through the environment.
  struct Case
  {
    std::vector<rclcpp::Parameter> parameters;
    std::map<std::string, std::string> environment;
    std::string line;
  };
  // The texts "nan" and "inf" do parse as numbers, so they do not fall through to the default as
  // "tall" does but reach the check on the final value. A finite angle outside the range, such as
  // 120, is clamped with a warning; an infinite one is refused.
  const std::vector<Case> cases = {
    {{rclcpp::Parameter("output_pixels_per_metre", 0.0)}, {},
      "output_pixels_per_metre must be a finite number > 0, got 0.0"},
    {{}, {{"TARVOS_BIRDSEYE_PPM", "nan"}},
      "output_pixels_per_metre must be a finite number > 0, got nan"},
    {{rclcpp::Parameter("camera_height_m", -1.0)}, {},
      "camera_height_m must be a finite number > 0, got -1.0"},
    {{}, {{"TARVOS_BIRDSEYE_HEIGHT_M", "nan"}},
      "camera_height_m must be a finite number > 0, got nan"},
    {{}, {{"TARVOS_BIRDSEYE_CAMERA_PITCH_DEG", "inf"}},
      "camera_pitch_deg must be a finite number, got inf"},
  };
  for (const Case & c : cases) {
    for (const auto & [name, value] : c.environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    // The variables have to stay set during this call, since the node is constructed inside it.
    korvane_control::testing::expect_refused(make, c.parameters, c.line);
    for (const auto & entry : c.environment) {
      unsetenv(entry.first.c_str());
    }
  }
}

TEST_F(OverheadViewNodeTest, FailedBuildKeepsTheLastSizeAndIsRetried)
{
  start();
  send(jpeg_frame(640, 480, cv::Scalar(9, 9, 9)));
  ASSERT_TRUE(node_->tables());
  const int width = node_->out_w();
  const int height = node_->out_h();
  // One row of a level camera: too few frame points see the floor.
  send(jpeg_frame(640, 1, cv::Scalar(9, 9, 9)));
  // A failed build leaves no tables, so the ones for 640 x 480 cannot be applied to a frame of
  // another size. The reported output size keeps the last successful build's values.
  EXPECT_FALSE(node_->tables());
  EXPECT_EQ(node_->out_w(), width);
  EXPECT_EQ(node_->out_h(), height);
  EXPECT_EQ(output_->size(), 1u);
  send(jpeg_frame(640, 480, cv::Scalar(9, 9, 9)));
  // The return to the earlier size needs a new build, because the failed one in between discarded
  // its tables.
  EXPECT_TRUE(node_->tables());
  EXPECT_EQ(output_->size(), 2u);
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN),
    (std::vector<std::string>{kNoCalibration, kRemapFailed}));
}

TEST_F(OverheadViewNodeTest, ErrorInsideTheBuildIsReportedAndTheNodeGoesOn)
{
  // At this scale the output is wider than OpenCV's remap takes.
  start({rclcpp::Parameter("camera_pitch_deg", 45.0),
      rclcpp::Parameter("output_pixels_per_metre", 100000.0)});
  send(jpeg_frame(640, 480, cv::Scalar(9, 9, 9)));
  send(jpeg_frame(640, 480, cv::Scalar(9, 9, 9)));
  const auto warnings = texts(RCUTILS_LOG_SEVERITY_WARN);
  // One line from start-up and one for each of the two frames, so a build that throws is also
  // retried and reported every time.
  ASSERT_EQ(warnings.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    // rfind with position 0 matches at the very start alone, so this tests for a prefix: the fixed
    // text followed by the reason taken from the exception.
    EXPECT_EQ(warnings[i].rfind(std::string(kRemapFailed) + " output ", 0), 0u) << warnings[i];
    EXPECT_NE(warnings[i].find("exceeds the remap limit"), std::string::npos) << warnings[i];
  }
  EXPECT_FALSE(node_->tables());
  // No build has succeeded in this node, so the size is still 0 and not that of the refused
  // output.
  EXPECT_EQ(node_->out_w(), 0);
  EXPECT_EQ(output_->size(), 0u);
}

TEST(OverheadViewProgram, SigintEndsWithStatusZero)
{
  using namespace korvane_control::testing;
  Child child = spawn({OVERHEAD_VIEW_NODE});
  ASSERT_GT(child.pid, 0);
  std::string output;
  // The ready line comes after the client library installed its signal handler.
  const bool ready = read_until(child.out, "ppm=200", output, std::chrono::seconds(30));
  // A child that never became ready may not react to SIGINT, so it is killed outright and the wait
  // below can end.
  if (!ready) {
    kill(child.pid, SIGKILL);
  } else {
    kill(child.pid, SIGINT);
  }
  const int status = wait_for(child.pid, std::chrono::seconds(20));
  read_rest(child.out, output, std::chrono::milliseconds(200));
  close(child.out);
  // The assertions come after the child has been waited for and its pipe closed, so a failure here
  // leaves neither behind.
  ASSERT_TRUE(ready) << output;
  // WIFEXITED is false when the signal itself ended the process, so the program has to catch
  // SIGINT and return on its own; WEXITSTATUS has a meaning only in that case.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

TEST(OverheadViewProgram, ParameterOfAnotherTypeEndsStartUp)
{
  using namespace korvane_control::testing;
  // The text 2 is read as an integer while camera_height_m is a double, so the override is
  // rejected; 2.0 would have the right type.
  Child child = spawn({OVERHEAD_VIEW_NODE, "--ros-args", "-p", "camera_height_m:=2"});
  ASSERT_GT(child.pid, 0);
  std::string output;
  // No signal is sent, as the program must end by itself. Its output is read before the wait, so a
  // full pipe cannot block the child and keep it from exiting.
  read_rest(child.out, output, std::chrono::seconds(20));
  const int status = wait_for(child.pid, std::chrono::seconds(20));
  close(child.out);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("camera_height_m"), std::string::npos) << output;
  // The error has to name the parameter and come before the ready line, so a node with a wrongly
  // typed setting never reports itself as ready.
  EXPECT_EQ(output.find("ready"), std::string::npos) << output;
}
