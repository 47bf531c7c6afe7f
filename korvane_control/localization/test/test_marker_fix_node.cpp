// The tag localization node in one process: a driver node plays the clock, the vision node,
// odometry, the IMU and the operator, and reads /tf and the source topic. The program itself
// runs as a child process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../test_support/child_program.hpp"
#include "../../test_support/log_capture.hpp"
#include "../../test_support/topic_collector.hpp"
#include "../../test_support/scatter_fixtures.hpp"
#include "../../test_support/settings_table.hpp"
#include "geometry_msgs/msg/pose_with_covariance_stamped.hpp"
#include "korvane_localization/marker_fix_node.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/string.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/transform_broadcaster.h"
#include "vision_documents.hpp"

using korvane_control::MarkerFixNode;
using korvane_control::testing::Collector;
using korvane_control::testing::LogCapture;
using localization_test::document;
using localization_test::tag_json;
using namespace std::chrono_literals;

namespace
{

constexpr double kPi = 3.14159265358979323846;
const char * const kLogger = "marker_fix_node";
const char * const kSummary =
  "max_abs_yaw_deg=55.0 max_abs_pitch_deg=45.0 max_abs_roll_deg=45.0 "
  "max_reprojection_error=5.00 max_correction_distance=0.75 max_correction_yaw_deg=45.0 "
  "correction_alpha_pos=0.35 correction_alpha_yaw=0.35 min_stable_frames=";

struct Planar
{
  double x;
  double y;
  double yaw;
};

}  // namespace

class MarkerFixNodeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    for (const char * name : {"TARVOS_MAP_YAML", "TARVOS_TAGS_YAML", "TARVOS_TAG_MAP_FRAME",
        "TARVOS_TAG_USE_IMU", "TARVOS_TAG_MIN_STABLE_FRAMES", "TARVOS_TAG_CAMERA_YAW_DEG",
        "TARVOS_TAG_CORRECTION_ALPHA_POS", "TARVOS_TAG_LOST_AFTER_S"})
    {
      unsetenv(name);
    }
    // Tags in a map whose pixels are metres and whose y is not flipped (no image).
    scatter_test::write_text(folder_ / "map.yaml", "resolution: 1.0\norigin: [0.0, 0.0, 0.0]\n");
    scatter_test::write_text(
      folder_ / "site.tags.yaml",
      "tag_size: 0.16\ntags:\n  - {id: 5, x: 2, y: 0, theta: 180}\n"
      "  - {id: 7, x: 2, y: 1, theta: 180}\n");
    rclcpp::init(0, nullptr);
    log_ = std::make_unique<LogCapture>();
    rclcpp::get_logger(kLogger).set_level(rclcpp::Logger::Level::Debug);
    driver_ = std::make_shared<rclcpp::Node>("marker_fix_test_driver");
    clock_pub_ = driver_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
    vision_pub_ = driver_->create_publisher<std_msgs::msg::String>("/tarvos/vision/output", 10);
    imu_pub_ = driver_->create_publisher<sensor_msgs::msg::Imu>("/imu", 10);
    pose_pub_ = driver_->create_publisher<geometry_msgs::msg::PoseWithCovarianceStamped>(
      "/initialpose", 10);
    broadcaster_ = std::make_unique<tf2_ros::TransformBroadcaster>(*driver_);
    tf_ = std::make_unique<Collector<tf2_msgs::msg::TFMessage>>(driver_, "/tf");
    source_ = std::make_unique<Collector<std_msgs::msg::String>>(
      driver_, "/tarvos/tag_localization/source");
    pose_ = std::make_unique<Collector<geometry_msgs::msg::PoseWithCovarianceStamped>>(
      driver_, "/tarvos/tag_localization/pose");
    confirmed_ = std::make_unique<Collector<std_msgs::msg::Bool>>(
      driver_, "/tarvos/tag_localization/confirmed");
    executor_.add_node(driver_);
  }

  void TearDown() override
  {
    if (node_) {
      executor_.remove_node(node_);
    }
    executor_.remove_node(driver_);
    node_.reset();
    tf_.reset();
    source_.reset();
    pose_.reset();
    confirmed_.reset();
    broadcaster_.reset();
    driver_.reset();
    log_.reset();
    rclcpp::shutdown();
  }

  void start(std::vector<rclcpp::Parameter> parameters = {}, bool with_map = true)
  {
    if (with_map) {
      setenv("TARVOS_MAP_YAML", (folder_ / "map.yaml").c_str(), 1);
      setenv("TARVOS_TAGS_YAML", (folder_ / "site.tags.yaml").c_str(), 1);
    }
    parameters.emplace_back("use_sim_time", true);
    node_ = std::make_shared<MarkerFixNode>(
      rclcpp::NodeOptions().parameter_overrides(parameters));
    executor_.add_node(node_);
    spin();
  }

  void spin()
  {
    for (int i = 0; i < 5; ++i) {
      executor_.spin_some();
    }
  }

  // Moves simulated time on to `seconds` and lets the node run what became due.
  void at(double seconds)
  {
    rosgraph_msgs::msg::Clock clock;
    clock.clock = rclcpp::Time(static_cast<int64_t>(std::llround(seconds * 1e9)));
    clock_pub_->publish(clock);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (node_->now().nanoseconds() != rclcpp::Time(clock.clock).nanoseconds() &&
      std::chrono::steady_clock::now() < deadline)
    {
      std::this_thread::sleep_for(1ms);
    }
    spin();
  }

  void odom_base(double x, double y, double yaw, const std::string & base = "base_footprint")
  {
    geometry_msgs::msg::TransformStamped t;
    t.header.stamp = node_->now();
    t.header.frame_id = "odom";
    t.child_frame_id = base;
    t.transform.translation.x = x;
    t.transform.translation.y = y;
    t.transform.rotation.z = std::sin(yaw / 2);
    t.transform.rotation.w = std::cos(yaw / 2);
    broadcaster_->sendTransform(t);
    spin();
  }

  void vision(const std::string & text)
  {
    std_msgs::msg::String msg;
    msg.data = text;
    vision_pub_->publish(msg);
    spin();
  }

  void imu(double x, double y, double z, double w)
  {
    sensor_msgs::msg::Imu msg;
    msg.orientation.x = x;
    msg.orientation.y = y;
    msg.orientation.z = z;
    msg.orientation.w = w;
    imu_pub_->publish(msg);
    spin();
  }

  // With `variances` of x, y and yaw (0 unless given).
  void initial_pose(
    const std::string & frame, double x, double y, double yaw,
    std::array<double, 3> variances = {0.0, 0.0, 0.0})
  {
    geometry_msgs::msg::PoseWithCovarianceStamped msg;
    msg.pose.covariance[0] = variances[0];
    msg.pose.covariance[7] = variances[1];
    msg.pose.covariance[35] = variances[2];
    msg.header.frame_id = frame;
    msg.pose.pose.position.x = x;
    msg.pose.pose.position.y = y;
    msg.pose.pose.orientation.z = std::sin(yaw / 2);
    msg.pose.pose.orientation.w = std::cos(yaw / 2);
    pose_pub_->publish(msg);
    spin();
  }

  // `documents` vision documents `text`, 0.25 s apart in simulated time from `from`: with one
  // tag in them, five stable candidates over 1 s make the first fix.
  void over_a_second(const std::string & text, double from, int documents = 5)
  {
    for (int i = 0; i < documents; ++i) {
      at(from + 0.25 * i);
      vision(text);
    }
  }

  // The latest map to odom that went out on /tf.
  Planar map_odom() const
  {
    const auto messages = tf_->messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      for (const auto & t : it->transforms) {
        if (t.child_frame_id == "odom") {
          const auto & q = t.transform.rotation;
          return {t.transform.translation.x, t.transform.translation.y,
            std::atan2(2 * (q.w * q.z + q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z))};
        }
      }
    }
    ADD_FAILURE() << "no map to odom sent";
    return {0, 0, 0};
  }

  std::vector<std::string> texts(int severity) const {return log_->texts(kLogger, severity);}

  std::size_t count(int severity, const std::string & part) const
  {
    const auto lines = texts(severity);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
      [&](const std::string & l) {return l.find(part) != std::string::npos;}));
  }

  scatter_test::TempFolder folder_;
  std::unique_ptr<LogCapture> log_;  // made once rclcpp has taken over the log output
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Node::SharedPtr driver_;
  std::shared_ptr<MarkerFixNode> node_;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clock_pub_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr vision_pub_;
  rclcpp::Publisher<sensor_msgs::msg::Imu>::SharedPtr imu_pub_;
  rclcpp::Publisher<geometry_msgs::msg::PoseWithCovarianceStamped>::SharedPtr pose_pub_;
  std::unique_ptr<tf2_ros::TransformBroadcaster> broadcaster_;
  std::unique_ptr<Collector<tf2_msgs::msg::TFMessage>> tf_;
  std::unique_ptr<Collector<std_msgs::msg::String>> source_;
  std::unique_ptr<Collector<geometry_msgs::msg::PoseWithCovarianceStamped>> pose_;
  std::unique_ptr<Collector<std_msgs::msg::Bool>> confirmed_;
};

TEST_F(MarkerFixNodeTest, DefaultStartUp)
{
  start({}, false);
  const auto infos = texts(RCUTILS_LOG_SEVERITY_INFO);
  ASSERT_GE(infos.size(), 3u);
  EXPECT_EQ(
    infos[0], "marker_fix_node ready: tags=0 map= tags_yaml= map_frame=map odom_frame=odom "
    "base_frame=base_footprint use_odom=True use_imu=True imu_topic=imu imu_timeout=0.75");
  EXPECT_EQ(
    infos[1], std::string("AprilTag localization params: translation=pnp ") + kSummary +
    "2 (0.0 disables a gate)");
  EXPECT_EQ(
    infos[2], "AprilTag frame params: camera_offset=(0.000,0.000,0.0deg) vision_yaw_sign=1.00 "
    "vision_yaw_offset_deg=0.0 pnp_forward_scale=1.000 pnp_sideways_scale=1.000");
  EXPECT_EQ(
    texts(RCUTILS_LOG_SEVERITY_WARN),
    std::vector<std::string>{"marker_fix_node loaded 0 tags; map->odom will remain "
      "odom/IMU-only until the active map has saved tags with id/x/y entries."});
  EXPECT_EQ(imu_pub_->get_subscription_count(), 1u);

  // Before any fix: the identity and the fallback source on every tick.
  for (int tick = 1; tick <= 3; ++tick) {
    at(0.05 * tick);
  }
  ASSERT_EQ(source_->size(), 3u);
  for (const auto & s : source_->messages()) {
    EXPECT_EQ(s.data, "odom_imu_fallback");
  }
  ASSERT_EQ(tf_->size(), 3u);
  for (const auto & m : tf_->messages()) {
    ASSERT_EQ(m.transforms.size(), 1u);
    const auto & t = m.transforms[0];
    EXPECT_EQ(t.header.frame_id, "map");
    EXPECT_EQ(t.child_frame_id, "odom");
    EXPECT_EQ(t.transform.translation.x, 0.0);
    EXPECT_EQ(t.transform.rotation.z, 0.0);
    EXPECT_EQ(t.transform.rotation.w, 1.0);
  }
}

TEST_F(MarkerFixNodeTest, SettingsFromEnvironmentAndParameters)
{
  setenv("TARVOS_TAG_MAP_FRAME", "", 1);
  setenv("TARVOS_TAG_USE_IMU", "off", 1);
  setenv("TARVOS_TAG_MIN_STABLE_FRAMES", " 3 ", 1);
  setenv("TARVOS_TAG_CAMERA_YAW_DEG", "370", 1);
  setenv("TARVOS_TAG_CORRECTION_ALPHA_POS", "1.5", 1);
  start({rclcpp::Parameter("correction_alpha_yaw", 1.0),
      rclcpp::Parameter("pnp_sideways_scale", -2.0)});
  const auto infos = texts(RCUTILS_LOG_SEVERITY_INFO);
  ASSERT_GE(infos.size(), 3u);
  EXPECT_NE(infos[0].find("tags=2 "), std::string::npos) << infos[0];
  EXPECT_NE(infos[0].find(" map_frame= odom_frame=odom"), std::string::npos) << infos[0];
  EXPECT_NE(infos[0].find(" use_imu=False "), std::string::npos);
  EXPECT_NE(infos[1].find("correction_alpha_pos=0.35 correction_alpha_yaw=1.00 min_stable_frames=3"),
    std::string::npos) << infos[1];
  EXPECT_NE(infos[2].find("camera_offset=(0.000,0.000,370.0deg)"), std::string::npos);
  EXPECT_NE(infos[2].find("pnp_sideways_scale=1.000"), std::string::npos);
  EXPECT_EQ(
    texts(RCUTILS_LOG_SEVERITY_WARN),
    (std::vector<std::string>{"correction_alpha_pos must be in (0, 1]; using 0.35",
      "pnp_sideways_scale must be > 0; using 1.0"}));
  EXPECT_EQ(imu_pub_->get_subscription_count(), 0u);
}

TEST_F(MarkerFixNodeTest, MinStableFramesFloor)
{
  for (int64_t value : {0, -3}) {
    LogCapture log;
    auto node = std::make_shared<MarkerFixNode>(
      rclcpp::NodeOptions().parameter_overrides({{"min_stable_frames", value}}));
    EXPECT_NE(node->localization_gate_summary().find("min_stable_frames=1"), std::string::npos);
  }
}

TEST_F(MarkerFixNodeTest, ProgramRefusesBadSettingsInOneLine)
{
  const struct
  {
    const char * environment;
    const char * error;
  } cases[] = {
    {"TARVOS_TAG_MIN_STABLE_FRAMES=2.5", "'2.5'"},
    {"TARVOS_TAG_LOST_AFTER_S=-5", "marker_fix_node: error: lost_after_s must be a finite "
      "number >= 0, got -5.0\n"},
    {"TARVOS_TAG_LOST_ON_DISAGREEMENT_S=-1", "marker_fix_node: error: lost_on_disagreement_s "
      "must be a finite number >= 0, got -1.0\n"},
    {"TARVOS_TAG_GROUP_WINDOW_S=0", "marker_fix_node: error: tag_group_window_s must be a "
      "finite number > 0, got 0.0\n"},
    {"TARVOS_TAG_BOUND_PER_M=1.5", "marker_fix_node: error: bound_per_m must be a finite "
      "number from 0 to 1, got 1.5\n"},
    {"TARVOS_TAG_CAMERA_DELAY_S=2", "marker_fix_node: error: camera_delay_s must be a finite "
      "number from 0 to 1, got 2.0\n"},
  };
  for (const auto & c : cases) {
    const std::string command = std::string(c.environment) + " " + MARKER_FIX_NODE + " 2>&1";
    FILE * pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe)) {
      output += buffer;
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status)) << c.environment;
    EXPECT_NE(WEXITSTATUS(status), 0) << c.environment;
    EXPECT_NE(output.find(c.error), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  }
}

TEST_F(MarkerFixNodeTest, SettingsTableHoldsAtStartUp)
{
  const korvane_control::testing::NodeMaker make =
    [](const std::vector<rclcpp::Parameter> & overrides) {
      return std::make_shared<MarkerFixNode>(rclcpp::NodeOptions().parameter_overrides(overrides));
    };
  const auto rows = MarkerFixNode::settings_table();
  korvane_control::testing::expect_settings_table(rows, make);

  // A NaN jump limit or IMU time-out turned its gate off; a lost time must be a time.
  const double nan = std::nan("");
  const std::vector<std::pair<rclcpp::Parameter, std::string>> cases = {
    {{"max_correction_distance", nan},
      "max_correction_distance must be a finite number >= 0, got nan"},
    {{"max_correction_yaw_deg", -1.0},
      "max_correction_yaw_deg must be a finite number >= 0, got -1.0"},
    {{"imu_timeout", nan}, "imu_timeout must be a finite number >= 0, got nan"},
    {{"lost_after_s", -HUGE_VAL}, "lost_after_s must be a finite number >= 0, got -inf"},
    {{"lost_on_disagreement_s", nan},
      "lost_on_disagreement_s must be a finite number >= 0, got nan"},
    {{"sighting_bound_m", -1.0}, "sighting_bound_m must be a finite number >= 0, got -1.0"},
    {{"tag_group_window_s", 0.0}, "tag_group_window_s must be a finite number > 0, got 0.0"},
    {{"correction_alpha_pos", nan}, "correction_alpha_pos must be a finite number, got nan"},
  };
  for (const auto & [parameter, line] : cases) {
    korvane_control::testing::expect_refused(make, {parameter}, line);
  }
  // The environment's unusable numbers fall back to the built-in default, as every number of
  // this node's does; a finite one out of range is refused like a parameter.
  for (const char * variable :
    {"TARVOS_TAG_LOST_AFTER_S", "TARVOS_TAG_LOST_ON_DISAGREEMENT_S", "TARVOS_TAG_GROUP_WINDOW_S",
      "TARVOS_TAG_CAMERA_DELAY_S", "TARVOS_TAG_HEADING_BOUND_PER_S",
      "TARVOS_TAG_SIGHTING_HEADING_BOUND_DEG", "TARVOS_TAG_CONFIRM_BOUND_M"})
  {
    SCOPED_TRACE(variable);
    for (const char * text : {"nan", "inf", "soon"}) {
      setenv(variable, text, 1);
      EXPECT_NO_THROW(make({})) << text;
    }
    setenv(variable, "-1", 1);
    EXPECT_THROW(make({}), korvane_common::ValueError);
    unsetenv(variable);
  }
}

// Two tags that agree give the first fix where they put the robot on average, not where the
// newest alone does: tag 5 has the robot at x = 1.0, tag 7 at 0.8.
TEST_F(MarkerFixNodeTest, AFirstFixIsWhereItsAgreeingSightingsPutTheRobot)
{
  scatter_test::write_text(
    folder_ / "site.tags.yaml",
    "tags:\n  - {id: 5, x: 2, y: 0, theta: 180}\n  - {id: 7, x: 2, y: 1, theta: 180}\n");
  start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("min_stable_frames", int64_t{1})});
  at(0.05);
  odom_base(0, 0, 0);
  vision(document({tag_json(5, 1.0)}));
  vision(document({tag_json(7, 1.2, -1.0)}));
  const Planar fix = map_odom();
  EXPECT_NEAR(fix.x, 0.9, 1e-9);
  EXPECT_NEAR(fix.y, 0.0, 1e-9);
  EXPECT_NEAR(fix.yaw, 0.0, 1e-9);
  at(0.1);
  EXPECT_EQ(source_->messages().back().data, "tag:7");
}

// A fix from tags 5 and 7; then every 2 s tag 11 or 12 shows the robot 1.5 m away, each on
// another side. Once tag 11's streak settles (1 s), with 5 and 7 out of view (3 s), no tag in
// view confirms the fix: lost. The loss ends once the tags in view agree over 1 s.
TEST_F(MarkerFixNodeTest, DisagreeingSightingsLoseTheLocalizationUntilTagsInViewAgree)
{
  scatter_test::write_text(
    folder_ / "site.tags.yaml",
    "tags:\n  - {id: 5, x: 2, y: 0, theta: 180}\n  - {id: 7, x: 2, y: 1, theta: 180}\n"
    "  - {id: 11, x: 4, y: 1, theta: 180}\n  - {id: 12, x: 4, y: -1, theta: 180}\n");
  start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("min_stable_frames", int64_t{1})});
  at(0.05);
  odom_base(0, 0, 0);
  vision(document({tag_json(5, 1.0)}));
  vision(document({tag_json(7, 1.0, -1.0)}));
  const Planar fix = map_odom();
  EXPECT_NEAR(fix.x, 1.0, 1e-12);
  const std::vector<std::string> lost_line = {"localization lost: 2 sightings of tags 11 over "
    "4.0 s disagree with the fix, which no tag in view confirms"};
  auto lost_lines = [&] {
      std::vector<std::string> lines;
      for (const auto & line : texts(RCUTILS_LOG_SEVERITY_WARN)) {
        if (line.rfind("localization lost", 0) == 0) {
          lines.push_back(line);
        }
      }
      return lines;
    };
  for (int k = 0; k <= 16; ++k) {
    const double t = 1.0 + 2.0 * k;
    at(t);
    const bool eleven = k % 2 == 0;
    const Planar seen_from = eleven ? Planar{2.5, 0.0, 0.0} : Planar{1.0, 1.5, 0.0};
    const double tag_y = eleven ? 1.0 : -1.0;
    vision(document({tag_json(eleven ? 11 : 12, localization_test::view_of(
        seen_from.x, seen_from.y, seen_from.yaw, 4.0, tag_y, kPi))}));
    at(t + 0.05);
    if (t < 5.0) {
      EXPECT_EQ(lost_lines(), std::vector<std::string>{}) << t;
      EXPECT_EQ(source_->messages().back().data, "tag:7") << t;
    }
  }
  // Lost at 5 s, and only once: the later passes, 4 s apart, never agree in view for 1 s.
  // map to odom stays where the fix left it.
  EXPECT_EQ(lost_lines(), lost_line);
  EXPECT_EQ(source_->messages().back().data, "lost");
  const Planar kept = map_odom();
  EXPECT_EQ(kept.x, fix.x);
  EXPECT_EQ(kept.y, fix.y);
  EXPECT_EQ(kept.yaw, fix.yaw);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source: lost"), 0u);
  // The pose it keeps is still published, not confirmed.
  EXPECT_EQ(pose_->messages().back().pose.pose.position.x, fix.x);
  EXPECT_FALSE(confirmed_->messages().back().data);

  // Sightings that agree with the fix over 1 s do not end it while tag 11, seen at 33 s, is
  // still in view against them; once it is out of view (3 s) they do, with the one line of the
  // source's change.
  const std::string still_lost = "Tag 5: agrees with the fix; still lost until the sightings "
    "since the loss agree over 1 s and min_stable_frames documents, with no other tag in view "
    "against them";
  for (double t : {34.0, 34.5, 35.0, 35.5}) {
    at(t);
    vision(document({tag_json(t == 34.5 ? 7 : 5, 1.0, t == 34.5 ? -1.0 : 0.0)}));
    at(t + 0.05);
    EXPECT_EQ(source_->messages().back().data, "lost") << t;
  }
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_DEBUG, still_lost), 3u);
  at(36.1);
  vision(document({tag_json(5, 1.0)}));
  at(36.15);
  EXPECT_EQ(source_->messages().back().data, "tag:5");
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_INFO).back(), "Localization source: tag:5");
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "re-acquired: map->odom moved by 0.00 m, 0.0 deg "
    "(5 sightings of tags 5, 7)"), 1u);
  EXPECT_EQ(lost_lines(), lost_line);
  EXPECT_TRUE(confirmed_->messages().back().data);
}

// Tag 11 puts the robot 2.69 m from a fix that tags 5 and 7 confirm while it does: named
// once, then refused, so the nearer tag 11 no longer hides tag 5 in the same document. A tag
// outside the fix's bound is rejected with the line that gives the bound.
TEST_F(MarkerFixNodeTest, ContradictedTagIsIgnoredAndATagOutsideTheBoundRejected)
{
  scatter_test::write_text(
    folder_ / "site.tags.yaml",
    "tags:\n  - {id: 5, x: 2, y: 0, theta: 180}\n  - {id: 7, x: 2, y: 1, theta: 180}\n"
    "  - {id: 11, x: 4, y: 1, theta: 180}\n");
  start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("min_stable_frames", int64_t{1})});
  at(0.05);
  odom_base(0, 0, 0);
  vision(document({tag_json(5, 1.0)}));
  vision(document({tag_json(7, 1.0, -1.0)}));
  const std::string ignored = "tag 11: sightings place it 2.69 m, 0.0 deg from its map position; "
    "ignored";
  for (int i = 0; i < 10; ++i) {
    at(1.0 + 0.1 * i);
    vision(document({tag_json(11, 0.5)}));
    if (i == 3) {
      vision(document({tag_json(5, 1.0)}));
    } else if (i == 6) {
      vision(document({tag_json(7, 1.0, -1.0)}));
    }
    EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, ignored), i == 9 ? 1u : 0u) << i;
  }
  // Tag 11 is the better sighting of the document, but refused: tag 5 is used.
  at(3.0);
  const std::size_t sent = tf_->size();
  vision(document({tag_json(11, 0.5), tag_json(5, 1.1)}));
  EXPECT_EQ(tf_->size(), sent + 1);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_DEBUG, "Tag 11: rejected - tag ignored: its sightings "
    "disagree with its map position"), 1u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, ignored), 1u);
  // Tag 5, 0.1 m behind the fix, moves it toward itself, by no more than the 0.35 share.
  const double corrected = map_odom().x;
  EXPECT_LT(corrected, 1.0);
  EXPECT_GE(corrected, 1.0 - 0.35 * 0.1 - 1e-9);

  // Tag 5, 0.47 m off: beyond the fix's bound (0.12 m from the two tags, down to 0.07 m after
  // three sightings within it) plus its own at 1.5 m. The line counts tag 11's rejections too,
  // and the next is held by the throttled line.
  at(5.5);
  vision(document({tag_json(5, 1.5)}));
  vision(document({tag_json(5, 1.5)}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "Tag 5: jump rejected"), 1u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, std::string("Tag 5: jump rejected - translation "
    "0.47 m > 0.18 m (the fix's bound 0.07 m and the sighting's 0.11 m); ") + kSummary +
    "1 (rejections since the last report: 10)"), 1u);
  EXPECT_NEAR(map_odom().x, corrected, 1e-9);
}

TEST_F(MarkerFixNodeTest, StabilityGatesAndBlending)
{
  start({rclcpp::Parameter("use_imu", false)});
  at(0.05);
  odom_base(0, 0, 0);

  // Alternating best tags never complete a run.
  for (int id : {5, 7, 5, 7}) {
    vision(document({tag_json(id, 1.0)}));
  }
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source"), 0u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_DEBUG, "Tag 5: waiting for stability (1/2)"), 2u);

  // The second document in a row gives the first candidate, which is held; tag 7 seen from the
  // same place agrees with it and is used whole: 1 m before tag 5, which is 1 m from the
  // present estimate, beyond the jump gate that only later fixes meet.
  vision(document({tag_json(5, 1.0)}));
  const std::size_t sent = tf_->size();
  vision(document({tag_json(5, 1.0)}));
  EXPECT_EQ(tf_->size(), sent);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_DEBUG, "held until candidates of another tag, or of this "
    "one over 1 s and 5 documents, agree"), 1u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_DEBUG, "Tag 5: first fix candidate=(1.000,"), 1u);
  vision(document({tag_json(7, 1.0, -1.0)}));
  vision(document({tag_json(7, 1.0, -1.0)}));
  EXPECT_EQ(tf_->size(), sent + 1);  // sent at once
  Planar fix = map_odom();
  EXPECT_NEAR(fix.x, 1.0, 1e-12);
  EXPECT_NEAR(fix.y, 0.0, 1e-12);
  EXPECT_NEAR(fix.yaw, 0.0, 1e-12);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source: tag:7"), 1u);
  at(0.10);
  EXPECT_EQ(source_->messages().back().data, "tag:7");

  // 1.0 m away, beyond the fix's bound and the sighting's: rejected with the summary, the run
  // reset, the estimate kept.
  vision(document({tag_json(7, 2.0, -1.0)}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "Tag 7: jump rejected - translation 1.00 m > "), 1u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, std::string("; ") + kSummary +
    "2 (rejections since the last report: 1)"), 1u);
  vision(document({tag_json(5, 1.1)}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_DEBUG, "Tag 5: waiting for stability (1/2)"), 4u);
  // 0.1 m away, within the bound: blended by 0.35.
  vision(document({tag_json(5, 1.1)}));
  fix = map_odom();
  EXPECT_NEAR(fix.x, 1.0 + 0.35 * (0.9 - 1.0), 1e-12);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source: tag:5"), 1u);

  // Beyond both limits only the translation line (2 s on, past the throttle of the lines).
  at(2.2);
  vision(document({tag_json(5, 0.5, 0.0, 50.0)}));
  vision(document({tag_json(5, 0.5, 0.0, 50.0)}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "jump rejected - translation"), 2u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "jump rejected - yaw"), 0u);

  // Not JSON, an array, no tags: dropped quietly; no tags resets the run.
  const std::size_t lines = log_->all().size();
  vision("not json");
  vision("[1,2]");
  EXPECT_EQ(log_->all().size(), lines);
}

// The lines of one tag's fixes, each value in its place: the held first candidate, an accepted
// sighting with every value the vision node can give, and a sighting whose heading alone is
// read too far off. The fix's heading bound from tags 5 and 7 1.02 m and 1.28 m away: 4.4
// degrees.
TEST_F(MarkerFixNodeTest, FixLinesGiveEachValueInItsPlace)
{
  start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("min_stable_frames", int64_t{1})});
  at(0.05);
  odom_base(0, 0, 0);
  const double degree = kPi / 180;
  const auto seen_from = [](double x, double y, double yaw, double tag_y) {
      return localization_test::view_of(x, y, yaw, 2.0, tag_y, kPi);
    };
  // The first fix: tags 5 and 7 seen from (1, 0.2) facing 20 degrees.
  vision(document({tag_json(5, seen_from(1.0, 0.2, 20 * degree, 0.0))}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_DEBUG, "Tag 5: first fix candidate=(1.000,0.200,20.0deg) "
    "held until candidates of another tag, or of this one over 1 s and 5 documents, agree"), 1u);
  vision(document({tag_json(7, seen_from(1.0, 0.2, 20 * degree, 1.0))}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source: tag:7"), 1u);

  // From (0.9, 0.3) facing 14 degrees: corrected by the bound's gain, at most 35 % of each
  // part's own way, the heading's share turning the fix about the tag too.
  std::string seen = tag_json(5, seen_from(0.9, 0.3, 14 * degree, 0.0));
  seen.pop_back();
  seen += ",\"pitch\":-3.5,\"roll\":2.25,\"reprojectionError\":0.75,\"cameraModel\":\"pinhole\","
    "\"poseImageSource\":\"rectified\"}";
  vision(document({seen}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_DEBUG, "Tag 5: accepted candidate=(0.900,0.300,14.0deg) "
    "current=(1.000,0.200,20.0deg) blended=(0.953,0.246,16.9deg) correction=(0.141m,6.0deg) "
    "yaw=14.0 pitch=-3.5 roll=2.25 distance=1.140 reprojectionError=0.75 cameraModel=pinhole "
    "poseImageSource=rectified"), 1u);

  // Seen from the blended place, the tag's yaw read 50 degrees off: turned back about the tag
  // the sighting lies where the fix does, its heading beyond the fix's and its own bounds.
  localization_test::TagView misread = seen_from(0.953, 0.246, 16.9 * degree, 0.0);
  misread.yaw_deg -= 50.0;
  vision(document({tag_json(5, misread)}));
  EXPECT_EQ(texts(RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{
    std::string("Tag 5: jump rejected - yaw 50.0 deg > 9.4 deg (the fix's bound 3.3 deg and the "
    "sighting's 6.1 deg); ") + kSummary + "1 (rejections since the last report: 1)"});
}

TEST_F(MarkerFixNodeTest, OnceOnlyWarnings)
{
  start({rclcpp::Parameter("min_stable_frames", int64_t{1})});
  for (int i = 0; i < 2; ++i) {
    vision(document({tag_json(9, 1.0), tag_json(9, 1.0), tag_json(4, 1.0)}));
    vision("{\"tags\":[{\"id\":5,\"pnpForward\":1,\"pnpRight\":0,\"pnpUp\":0,\"yaw\":0,"
      "\"tagSizeMeters\":0.2}]}");
  }
  EXPECT_EQ(
    count(RCUTILS_LOG_SEVERITY_WARN, "AprilTags detected [4, 9], but none are in the loaded map "
    "tag IDs [5, 7]."), 1u);
  EXPECT_EQ(
    count(RCUTILS_LOG_SEVERITY_WARN, "Vision is solving AprilTags with tagSizeMeters=0.2000, "
    "but the loaded tag map expects tag_size=0.1600."), 1u);
  // Without odom to base the run keeps counting and nothing is stored.
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source"), 0u);
  odom_base(0, 0, 0);
  vision(document({tag_json(7, 1.0, -1.0)}));
  vision(document({tag_json(5, 1.0)}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source: tag:5"), 1u);
}

TEST_F(MarkerFixNodeTest, EmptyTagMapWarnsOnce)
{
  start({}, false);
  vision(document({tag_json(3, 1.0), tag_json(7, 1.0)}));
  vision(document({tag_json(3, 1.0)}));
  EXPECT_EQ(
    count(RCUTILS_LOG_SEVERITY_WARN, "AprilTags detected [3, 7], but the loaded map tag list is "
    "empty; save tags on the active map so map->odom can be published."), 1u);
}

TEST_F(MarkerFixNodeTest, CameraMountedSideways)
{
  // The camera looks to the robot's left; the robot stands at (1, 0) facing -pi/2 and sees
  // tag 5 (at (2, 0), facing -x) 1 m ahead of the camera.
  start({rclcpp::Parameter("camera_yaw_deg", 90.0),
      rclcpp::Parameter("min_stable_frames", int64_t{1})});
  odom_base(0.5, 0.0, 0.0);
  // Tag 7, at (2, 1), is 1 m ahead and 1 m to the camera's left.
  vision(document({tag_json(5, 1.0)}));
  vision(document({tag_json(7, 1.0, -1.0)}));
  const Planar fix = map_odom();
  // map_odom composed with odom to base gives the robot's true pose.
  const double rx = fix.x + std::cos(fix.yaw) * 0.5;
  const double ry = fix.y + std::sin(fix.yaw) * 0.5;
  EXPECT_NEAR(rx, 1.0, 1e-12);
  EXPECT_NEAR(ry, 0.0, 1e-12);
  EXPECT_NEAR(fix.yaw, -kPi / 2, 1e-12);
}

TEST_F(MarkerFixNodeTest, ImuSteersTheHeading)
{
  start({rclcpp::Parameter("min_stable_frames", int64_t{1})});
  at(0.05);
  odom_base(1.0, 0.0, 0.0);
  // Ignored orientations: zero norm and non-finite components.
  imu(0, 0, 0, 0);
  imu(0, 0, std::nan(""), 1);
  imu(0, 0, HUGE_VAL, 1);
  vision(document({tag_json(5, 1.0)}));
  vision(document({tag_json(7, 1.0, -1.0)}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "Waiting for IMU yaw on 'imu'"), 1u);
  EXPECT_FALSE(std::isnan(map_odom().x));
  // A norm of exactly 1e-6 counts.
  imu(0, 0, 0, 1e-6);
  at(0.10);
  vision(document({tag_json(5, 1.0)}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "IMU yaw reference initialized"), 1u);
  // Robot at (1, 0) in the map facing 0; the IMU turns to pi/2: the robot keeps its place and
  // faces pi/2.
  imu(0, 0, std::sin(kPi / 4), std::cos(kPi / 4));
  at(0.15);
  const Planar turned = map_odom();
  EXPECT_NEAR(turned.yaw, kPi / 2, 1e-9);
  EXPECT_NEAR(turned.x + std::cos(turned.yaw) * 1.0, 1.0, 1e-9);
  EXPECT_NEAR(turned.y + std::sin(turned.yaw) * 1.0, 0.0, 1e-9);
  // Age equal to the time-out is fresh; beyond it one stale warning per silence.
  // The last sample came at 0.10.
  at(0.85);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "is stale"), 0u);
  at(0.90);
  at(0.95);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "IMU yaw on 'imu' is stale (0.80s); using wheel "
    "odom heading."), 1u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "is stale"), 1u);
  imu(0, 0, 0, 1);
  at(2.0);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "is stale"), 2u);
}

TEST_F(MarkerFixNodeTest, InitialPose)
{
  start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("min_stable_frames", int64_t{1})});
  initial_pose("/map", 2, 1, kPi / 2);
  initial_pose("odom", 2, 1, kPi / 2);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "Ignoring /initialpose in frame '/map'; expected "
    "'map'."), 1u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "Ignoring /initialpose in frame 'odom'"), 1u);
  initial_pose("", std::nan(""), 1, 0);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "Ignoring /initialpose with a position"), 1u);
  // Its variances become the published bound: each must be one.
  const std::string no_variance = "Ignoring /initialpose with an x, y or yaw variance that is "
    "not a finite number >= 0.";
  for (const std::array<double, 3> & variances : {std::array<double, 3>{std::nan(""), 0, 0},
      std::array<double, 3>{0, HUGE_VAL, 0}, std::array<double, 3>{0, 0, -0.01}})
  {
    initial_pose("", 2, 1, 0, variances);
  }
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, no_variance), 3u);

  // Without odom to base: one warning, the later pose replaces the pending one.
  initial_pose("", 5, 5, 0);
  initial_pose(" map ", 2, 1, kPi / 2, {0.04, 0.09, 0.01});
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "Cannot apply /initialpose yet"), 1u);
  EXPECT_EQ(pose_->size(), 0u);
  odom_base(1.0, 0.0, 0.0);
  at(0.05);
  EXPECT_EQ(source_->messages().back().data, "initialpose");
  const Planar seeded = map_odom();
  EXPECT_NEAR(seeded.x, 2.0, 1e-12);
  EXPECT_NEAR(seeded.y, 0.0, 1e-12);
  EXPECT_NEAR(seeded.yaw, kPi / 2, 1e-12);
  // Published with the larger of the two position variances, confirmed.
  ASSERT_FALSE(pose_->messages().empty());
  const auto published = pose_->messages().back();
  EXPECT_NEAR(published.pose.pose.position.x, 2.0, 1e-12);
  EXPECT_NEAR(published.pose.pose.position.y, 1.0, 1e-12);
  EXPECT_NEAR(published.pose.covariance[0], 0.09, 1e-12);
  EXPECT_NEAR(published.pose.covariance[7], 0.09, 1e-12);
  EXPECT_NEAR(published.pose.covariance[35], 0.01, 1e-12);
  ASSERT_FALSE(confirmed_->messages().empty());
  EXPECT_TRUE(confirmed_->messages().back().data);

  // The first tag fix after it is still taken whole (once a candidate of a second tag
  // agrees); afterwards poses are ignored.
  vision(document({tag_json(5, 1.0)}));
  EXPECT_EQ(source_->messages().back().data, "initialpose");
  vision(document({tag_json(7, 1.0, -1.0)}));
  EXPECT_NEAR(map_odom().x, 0.0, 1e-12);
  initial_pose("map", 0, 0, 0);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Ignoring /initialpose because tag localization is "
    "already initialized (tag:7)."), 1u);
  EXPECT_NEAR(map_odom().x, 0.0, 1e-12);
}

// The robot's pose and the fix's bound at every map to odom broadcast once there is a fix, and
// whether the fix is confirmed. Tags 5 and 7 seen from (1, 0), 1 m and 1.41 m away: a bound
// of 0.118 m and 0.0780 rad, the noise of the mean of the two sightings (each one's range
// error in x and y, its heading error turning it about its tag).
TEST_F(MarkerFixNodeTest, TheFixIsPublishedWithItsBound)
{
  start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("min_stable_frames", int64_t{1})});
  at(0.05);
  odom_base(0, 0, 0);
  at(0.10);
  EXPECT_EQ(source_->messages().back().data, "odom_imu_fallback");
  EXPECT_EQ(pose_->size(), 0u);
  EXPECT_EQ(confirmed_->size(), 0u);

  vision(document({tag_json(5, 1.0)}));
  vision(document({tag_json(7, 1.0, -1.0)}));
  ASSERT_EQ(pose_->size(), 1u);
  const auto first = pose_->messages().back();
  // The map to odom broadcasts so far, the stamp of the last.
  const auto broadcasts = [&] {
      std::vector<builtin_interfaces::msg::Time> stamps;
      for (const auto & message : tf_->messages()) {
        for (const auto & t : message.transforms) {
          if (t.child_frame_id == "odom") {
            stamps.push_back(t.header.stamp);
          }
        }
      }
      return stamps;
    };
  EXPECT_EQ(first.header.frame_id, "map");
  EXPECT_EQ(rclcpp::Time(first.header.stamp), rclcpp::Time(broadcasts().back()));
  EXPECT_NEAR(first.pose.pose.position.x, 1.0, 1e-12);
  EXPECT_NEAR(first.pose.pose.position.y, 0.0, 1e-12);
  EXPECT_NEAR(first.pose.pose.orientation.w, 1.0, 1e-12);
  const double r = 0.11765;
  const double h = 0.07798;
  EXPECT_NEAR(first.pose.covariance[0], r * r, 1e-5);
  EXPECT_EQ(first.pose.covariance[7], first.pose.covariance[0]);
  EXPECT_NEAR(first.pose.covariance[35], h * h, 1e-6);
  for (std::size_t i = 0; i < first.pose.covariance.size(); ++i) {
    if (i != 0 && i != 7 && i != 35) {
      EXPECT_EQ(first.pose.covariance[i], 0.0) << i;
    }
  }
  ASSERT_EQ(confirmed_->size(), 1u);
  EXPECT_TRUE(confirmed_->messages().back().data);

  // Odometry drives 1 m toward the tags: the robot with it; 0.03 m of distance scale adds
  // along, and the heading's part of the error, a turn about the tags ahead, shrinks as the
  // robot nears them: 0.093 m. It turns 1 rad: the heading bound by 0.03 rad per radian, and by
  // 0.004 rad per second of the 0.05 s (no IMU: the wheels' rates).
  odom_base(1, 0, 0);
  at(0.15);
  const auto driven = pose_->messages().back();
  EXPECT_NEAR(driven.pose.pose.position.x, 2.0, 1e-12);
  const double r_driven = 0.09307;
  EXPECT_NEAR(std::sqrt(driven.pose.covariance[0]), r_driven, 1e-4);
  EXPECT_NEAR(std::sqrt(driven.pose.covariance[35]), h + 0.004 * 0.05, 1e-5);
  odom_base(1, 0, 1);
  at(0.20);
  const auto turned = pose_->messages().back();
  EXPECT_NEAR(std::sqrt(turned.pose.covariance[0]), r_driven, 1e-4);
  EXPECT_NEAR(std::sqrt(turned.pose.covariance[35]), h + 0.03 + 0.004 * 0.1, 1e-5);
  EXPECT_NEAR(turned.pose.pose.orientation.z, std::sin(0.5), 1e-12);
  // A pose with every broadcast since the fix (the two ticks before it had none), the
  // confirmation with each.
  EXPECT_EQ(pose_->size(), confirmed_->size());
  EXPECT_EQ(pose_->size() + 2, broadcasts().size());

  // A fix that one tag alone gives is not confirmed until another tag agrees with it.
  TearDown();
  SetUp();
  start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("min_stable_frames", int64_t{1})});
  at(0.05);
  odom_base(0, 0, 0);
  over_a_second(document({tag_json(5, 1.0)}), 0.1);
  at(1.15);
  ASSERT_FALSE(confirmed_->messages().empty());
  EXPECT_EQ(source_->messages().back().data, "tag:5");
  EXPECT_FALSE(confirmed_->messages().back().data);
  at(1.5);
  vision(document({tag_json(7, 1.0, -1.0)}));
  EXPECT_TRUE(confirmed_->messages().back().data);

  // While a fresh IMU yaw steers the heading, a turn adds nothing to the heading bound and the
  // time at most the IMU's 0.0006 rad/s (its drift's error, independent of the fix's own);
  // with the IMU stale (its last sample at 0.10), the wheels' rates again.
  TearDown();
  SetUp();
  start({rclcpp::Parameter("min_stable_frames", int64_t{1})});
  at(0.05);
  odom_base(0, 0, 0);
  imu(0, 0, 0, 1);
  vision(document({tag_json(5, 1.0)}));
  vision(document({tag_json(7, 1.0, -1.0)}));
  ASSERT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "IMU yaw reference initialized"), 1u);
  at(0.10);
  const auto heading_bound = [&] {return std::sqrt(pose_->messages().back().pose.covariance[35]);};
  const double on_imu = heading_bound();
  odom_base(0, 0, 1);
  imu(0, 0, std::sin(0.5), std::cos(0.5));
  at(0.15);
  EXPECT_GT(heading_bound(), on_imu);
  EXPECT_LE(heading_bound(), on_imu + 0.0006 * 0.05 + 1e-9);
  at(1.0);
  const double stale = heading_bound();
  odom_base(0, 0, 2);
  at(1.05);
  EXPECT_NEAR(heading_bound(), stale + 0.03 + 0.004 * 0.05, 1e-6);
}

// A robot at the origin facing tag 3, 3 m ahead, turns 2.6 rad at 0.7 rad/s; the tag is in the
// camera's view while its bearing is within 0.6 rad. Each document is made from the heading of
// 60 ms before its arrival, at 15 Hz; odometry (which turns 98.5 % of the truth) comes at the
// node's 50 ms ticks and with each document, the IMU (the truth, offset) at the ticks only.
// Paired with the odometry of its frame's moment, no sighting turns the fix: after the turn the
// map heading is within 1 degree of the truth. Paired with the newest, each carries the 2.4
// degrees turned meanwhile, and the IMU keeps what they moved the heading by, more than that
// degree.
TEST_F(MarkerFixNodeTest, ATurnWithATagInViewLeavesTheHeadingTrue)
{
  // Paired with the odometry of its frame's moment, each sighting of the turn agrees with the
  // heading; paired with the newest, it carries the 2.4 degrees the robot turned in the 60 ms
  // and pulls the heading that way.
  const struct
  {
    double camera_delay_s;
    bool within_a_degree;
  } cases[] = {{0.06, true}, {0.0, false}};
  std::vector<double> errors_deg;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.camera_delay_s);
    TearDown();
    SetUp();
    scatter_test::write_text(folder_ / "site.tags.yaml", "tags:\n  - {id: 3, x: 3, y: 0, theta: 180}\n");
    start({rclcpp::Parameter("camera_delay_s", c.camera_delay_s)});
    constexpr double kDelay = 0.06;
    constexpr double kTurnStart = 2.0;
    constexpr double kRate = 0.7;
    constexpr double kTurn = 2.6;
    const auto heading = [&](double t) {
        return std::clamp((t - kTurnStart) * kRate, 0.0, kTurn);
      };
    const auto send_odom = [&](double t) {odom_base(0, 0, 0.985 * heading(t));};
    const double imu_offset = 0.3;
    std::size_t accepted_in_turn = 0;
    int tick = 1;
    int frame = 0;
    double t = 0.0;
    while (t < 6.5) {
      const double next_tick = 0.05 * tick;
      const double next_frame = 0.02 + frame / 15.0;
      t = std::min(next_tick, next_frame);
      at(t);
      send_odom(t);
      if (t == next_tick) {
        const double yaw = heading(t) + imu_offset;
        imu(0, 0, std::sin(yaw / 2), std::cos(yaw / 2));
        ++tick;
        continue;
      }
      ++frame;
      const double seen = heading(t - kDelay);
      if (seen > 0.6) {
        continue;
      }
      const std::size_t before = count(RCUTILS_LOG_SEVERITY_DEBUG, "Tag 3: accepted");
      vision(document({tag_json(3, localization_test::view_of(0, 0, seen, 3, 0, kPi))}));
      accepted_in_turn += t > kTurnStart + kDelay &&
        count(RCUTILS_LOG_SEVERITY_DEBUG, "Tag 3: accepted") > before;
    }
    // Every document of the turn moved the fix.
    EXPECT_GE(accepted_in_turn, 10u);
    EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "jump rejected"), 0u);
    const double map_heading = map_odom().yaw + 0.985 * kTurn;
    const double error_deg = std::abs(std::remainder(map_heading - kTurn, 2 * kPi)) * 180 / kPi;
    if (c.within_a_degree) {
      EXPECT_LE(error_deg, 1.0);
    }
    errors_deg.push_back(error_deg);
  }
  // Without the delay the same turn leaves the heading several times as far off.
  EXPECT_GT(errors_deg[1], 3 * errors_deg[0]);
}

// The IMU's samples each carry their own noise. A sighting is blended into the heading of the
// newest sample, so the reference it leaves moves by the blend alone: the noise of the sample
// the timer last applied and of the one that came after it never adds up in the heading. Here
// every sighting comes after a sample +n that the timer applied and a sample -n it did not,
// with the robot still and its one tag at the truth; the heading stays within a sample's noise.
TEST_F(MarkerFixNodeTest, ImuSampleNoiseDoesNotAddUpInTheHeading)
{
  scatter_test::write_text(folder_ / "site.tags.yaml", "tags:\n  - {id: 3, x: 3, y: 0, theta: 180}\n");
  start();
  constexpr double kImuOffset = 0.3;
  constexpr double kNoise = 0.003;  // rad, a sample's
  const auto sample = [&](double noise) {
      const double yaw = kImuOffset + noise;
      imu(0, 0, std::sin(yaw / 2), std::cos(yaw / 2));
    };
  const std::string seen = document({tag_json(3, localization_test::view_of(0, 0, 0, 3, 0, kPi))});
  double worst = 0.0;
  for (int k = 1; k <= 150; ++k) {
    const double t = 0.1 * k;
    at(t - 0.03);
    odom_base(0, 0, 0);
    sample(kNoise);
    at(t + 0.001);  // the timer's tick at t applies the +n sample
    odom_base(0, 0, 0);
    sample(-kNoise);
    vision(seen);
    if (t > 3.0) {
      worst = std::max(worst, std::abs(std::remainder(map_odom().yaw, 2 * kPi)));
    }
  }
  EXPECT_EQ(source_->messages().back().data, "tag:3");
  EXPECT_LE(worst, 2.5 * kNoise);
}

// Odometry that reports 2.5 % more distance than the robot drove carries the fix 0.25 m too far
// over a 10 m drive without tags. With learn_odometry, the tags seen at the ends of the 3 m
// stretches before it teach that scale: odometry's steps carry the fix shortened by it, and
// the bound grows by what is left of the scale's error instead of the declared 3 % per metre.
// The robot drives along map x at 1 m/s past tags on posts 1 m to its left, one every 3 m,
// facing back along the path; the camera (35 degrees either side) sees them during the first
// metre of every 4, at 15 Hz, each document made from where the robot was 60 ms before it
// arrives. Without the IMU the wheels steer the heading, and they hold it true here, so the
// drive's error lies along it, the scale's. Either way the published bound covers the error.
TEST_F(MarkerFixNodeTest, ALearnedDistanceScaleShortensTheErrorOfABlindDrive)
{
  constexpr double kScale = 1.025;  // odometry's metres per metre driven
  constexpr double kDelay = 0.06;
  constexpr double kDriveStart = 1.5;  // s; standing before it for the first fix
  constexpr double kLastSighting = 25.0;  // m along x, then blind
  constexpr double kStop = 35.0;  // m
  const double view_limit = 35.0 * kPi / 180.0;
  // Where the robot truly is along x at `t`.
  const auto truth = [&](double t) {return std::clamp(t - kDriveStart, 0.0, kStop);};
  // The tags the camera sees from x, within 6 m.
  const auto seen_from = [&](double x) {
      std::vector<std::string> tags;
      for (int id = 1; id <= 12; ++id) {
        const double ahead = 3.0 * id - x;
        if (ahead > 0.0 && ahead <= 6.0 && std::atan2(1.0, ahead) <= view_limit) {
          tags.push_back(tag_json(id, localization_test::view_of(x, 0, 0, 3.0 * id, 1.0, kPi)));
        }
      }
      return document(tags);
    };
  const struct
  {
    bool learn_odometry;
  } cases[] = {{true}, {false}};
  struct Result
  {
    double error;  // m, from the true position
    double bound;  // m, published
  };
  std::vector<Result> results;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.learn_odometry);
    TearDown();
    SetUp();
    std::string tags = "tag_size: 0.16\ntags:\n";
    for (int id = 1; id <= 12; ++id) {
      tags += "  - {id: " + std::to_string(id) + ", x: " + std::to_string(3 * id) +
        ", y: 1, theta: 180}\n";
    }
    scatter_test::write_text(folder_ / "site.tags.yaml", tags);
    start({rclcpp::Parameter("use_imu", false),
        rclcpp::Parameter("learn_odometry", c.learn_odometry)});
    // While the camera sees tags, odometry at the node's 50 ms ticks and with each document
    // (the delayed frames look theirs up between samples); between them, at every other tick.
    // Stopped for the last 0.5 s.
    const auto sighting = [&](double t) {
        const double x = truth(t - kDelay);
        return x <= kLastSighting && std::fmod(x, 4.0) <= 1.0;
      };
    int tick = 1;
    int frame = 0;
    double t = 0.0;
    while (t < kDriveStart + kStop + 0.5) {
      const double next_tick = 0.05 * tick;
      const double next_frame = 0.02 + frame / 15.0;
      t = std::min(next_tick, next_frame);
      if (t == next_tick) {
        ++tick;
        if (tick % 2 == 1 && !sighting(t) && !sighting(t + 0.05)) {
          continue;
        }
      } else {
        ++frame;
        if (!sighting(t)) {
          continue;
        }
      }
      at(t);
      odom_base(kScale * truth(t), 0, 0);
      if (t == next_frame) {
        vision(seen_from(truth(t - kDelay)));
      }
    }
    EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "jump rejected"), 0u);
    EXPECT_EQ(source_->messages().back().data.rfind("tag:", 0), 0u);
    ASSERT_FALSE(pose_->messages().empty());
    const auto published = pose_->messages().back();
    const Result result{
      std::hypot(published.pose.pose.position.x - kStop, published.pose.pose.position.y),
      std::sqrt(published.pose.covariance[0])};
    EXPECT_GE(result.bound, result.error);
    results.push_back(result);
  }
  // Unlearned, the blind 10 m leave about their 2.5 %; learned, a fraction of it, and a
  // tighter bound.
  EXPECT_GT(results[1].error, 0.2);
  EXPECT_LT(results[0].error, results[1].error / 3);
  EXPECT_LT(results[0].bound, results[1].bound);
}

// A document's other tags are heard while the fix is unconfirmed. Tags 5 and 7 in every
// document at 10 Hz, tag 5 the better sighting: true, they give a confirmed fix at once; with
// tag 7 read as if it hung 2 m from its place, the fix one of them gives alone is never
// confirmed and is lost within about two seconds. Heard only by its best tag, tag 7 would
// never be.
TEST_F(MarkerFixNodeTest, ADocumentsOtherTagsConfirmOrContradictAnUnconfirmedFix)
{
  const struct
  {
    const char * what;
    double tag_7_right;  // m; -1 where tag 7 hangs
    bool confirmed;
  } cases[] = {{"both true", -1.0, true}, {"tag 7 2 m off", -3.0, false}};
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    start({rclcpp::Parameter("use_imu", false)});
    at(0.05);
    odom_base(0, 0, 0);
    for (int i = 0; i < 30; ++i) {
      at(0.1 + 0.1 * i);
      vision(document({tag_json(5, 1.0), tag_json(7, 1.0, c.tag_7_right)}));
    }
    ASSERT_FALSE(confirmed_->messages().empty());
    const auto & confirmations = confirmed_->messages();
    const bool ever_confirmed = std::any_of(
      confirmations.begin(), confirmations.end(), [](const auto & m) {return m.data;});
    EXPECT_EQ(ever_confirmed, c.confirmed);
    EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "localization lost") > 0, !c.confirmed);
    if (c.confirmed) {
      EXPECT_TRUE(confirmations.front().data);
    }
  }
}

// An IMU whose heading gains 0.0003 rad/s over the truth, on a robot standing 1 m before tags
// 5 and 7 that it sees for 1 s in every 20 s, for 4 minutes; then a minute without a tag. With
// learn_odometry the sightings teach the drift and the node takes it out of the IMU's heading:
// the minute leaves a fraction of the error it leaves unlearned (its 0.018 rad and what the
// sightings had not yet corrected). Either way the published heading bound covers the error.
// Odometry and the IMU at 10 Hz.
TEST_F(MarkerFixNodeTest, ALearnedImuDriftShortensTheHeadingErrorOfABlindMinute)
{
  constexpr double kDrift = 0.0003;  // rad/s
  constexpr double kSeeing = 240.0;  // s
  constexpr double kEnd = 300.0;  // s
  struct Result
  {
    double error;  // rad, from the true heading
    double bound;  // rad, published
  };
  std::vector<Result> results;
  for (const bool learn : {true, false}) {
    SCOPED_TRACE(learn);
    TearDown();
    SetUp();
    start({rclcpp::Parameter("learn_odometry", learn)});
    for (int tick = 1; 0.1 * tick <= kEnd; ++tick) {
      const double t = 0.1 * tick;
      at(t);
      odom_base(0, 0, 0);
      imu(0, 0, std::sin(kDrift * t / 2), std::cos(kDrift * t / 2));
      if (t < kSeeing && std::fmod(t, 20.0) < 1.0) {
        vision(document({tag_json(5, 1.0), tag_json(7, 1.0, -1.0)}));
      }
    }
    ASSERT_FALSE(pose_->messages().empty());
    const auto published = pose_->messages().back();
    const auto & q = published.pose.pose.orientation;
    const Result result{
      std::abs(2 * std::atan2(q.z, q.w)), std::sqrt(published.pose.covariance[35])};
    EXPECT_GE(result.bound, result.error);
    results.push_back(result);
  }
  EXPECT_GT(results[1].error, kDrift * (kEnd - kSeeing));
  EXPECT_LT(results[0].error, results[1].error / 3) << results[0].error;
  EXPECT_LT(results[0].bound, results[1].bound);
}

// Without odom to its base frame the node can take no tag fix or initial pose: it names the
// missing link once that has lasted more than 1 s of its clock, then at most every 10 s; a link
// to another frame does not count, and the warnings stop once the link comes.
TEST_F(MarkerFixNodeTest, NamesTheMissingOdometryLink)
{
  start({rclcpp::Parameter("base_frame", "base_link")});
  const std::string missing = "transform for";
  const auto warning = [](const std::string & seconds) {
      return "no odom -> base_link transform for " + seconds + " s; tag fixes and /initialpose "
             "wait for it (odometry publishes it with publish_tf true and base_frame base_link, "
             "or a state estimator does)";
    };
  at(0.05);
  odom_base(0, 0, 0);  // to base_footprint
  at(1.05);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, missing), 0u);
  at(1.55);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, warning("1.5")), 1u);
  at(11.5);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, missing), 1u);
  at(11.55);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, warning("11.5")), 1u);
  odom_base(0, 0, 0, "base_link");
  at(11.6);
  at(30.0);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, missing), 2u);
}

TEST_F(MarkerFixNodeTest, TagMapEntryWithNanIdIsSkippedAlone)
{
  scatter_test::write_text(
    folder_ / "site.tags.yaml",
    "tags:\n  - id: 5\n    x: 2\n    y: 0\n  - id: nan\n    x: 1\n    y: 1\n");
  start();
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "Skipped 1 tag entries of " +
    (folder_ / "site.tags.yaml")), 1u);
  const auto infos = texts(RCUTILS_LOG_SEVERITY_INFO);
  ASSERT_FALSE(infos.empty());
  EXPECT_NE(infos[0].find("tags=1 "), std::string::npos) << infos[0];
}

TEST_F(MarkerFixNodeTest, DocumentWithoutTagsEndsTheRun)
{
  start({rclcpp::Parameter("use_imu", false)});
  odom_base(0, 0, 0);
  vision(document({tag_json(5, 1.0)}));
  const std::size_t lines = log_->all().size();
  // No tags member: read as an empty list, so no usable sighting and a new run after it.
  vision("{\"found\":false,\"x\":null,\"objectCount\":0}");
  EXPECT_EQ(log_->all().size(), lines);
  vision(document({tag_json(5, 1.0)}));
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_DEBUG, "Tag 5: waiting for stability (1/2)"), 2u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source"), 0u);
}

TEST_F(MarkerFixNodeTest, SourceChangeIsLoggedOncePerChange)
{
  // The translation gate is off, and with it the judgement of distances against the bound: the
  // fixes from the two tags may land apart.
  start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("min_stable_frames", int64_t{1}),
      rclcpp::Parameter("max_correction_distance", 0.0)});
  odom_base(0, 0, 0);
  // The first candidate is held; each later one is stored and sent at once.
  const std::size_t before = tf_->size();
  vision(document({tag_json(5, 1.0)}));
  EXPECT_EQ(tf_->size(), before);
  for (int id : {7, 5, 5, 7}) {
    const std::size_t sent = tf_->size();
    vision(document({tag_json(id, 1.0)}));
    EXPECT_EQ(tf_->size(), sent + 1) << "fix from tag " << id << " sent at once";
  }
  EXPECT_EQ(
    texts(RCUTILS_LOG_SEVERITY_INFO).back(), "Localization source: tag:7");
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source: tag:5"), 1u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source: tag:7"), 2u);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_INFO, "Localization source"), 3u);
}

TEST_F(MarkerFixNodeTest, YawBlendTurnsThroughTheSmallerAngle)
{
  // A tag at the origin facing +x: a robot 1 m before it faces about 180 degrees.
  scatter_test::write_text(folder_ / "site.tags.yaml", "tags:\n  - {id: 5, x: 0, y: 0, theta: 0}\n");
  start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("min_stable_frames", int64_t{1})});
  odom_base(0, 0, 0);
  const double degree = kPi / 180;
  over_a_second(document({tag_json(5, 1.0, 0.0, -1.0)}), 0.05);
  EXPECT_NEAR(map_odom().yaw, 179 * degree, 1e-9);
  // -179 degrees is 2 degrees on, across the wrap: at most 35 % of it, not of -358 degrees.
  vision(document({tag_json(5, 1.0, 0.0, 1.0)}));
  EXPECT_GT(map_odom().yaw, 179 * degree + 1e-6);
  EXPECT_LE(map_odom().yaw, 179.7 * degree + 1e-9);
  EXPECT_EQ(count(RCUTILS_LOG_SEVERITY_WARN, "jump rejected"), 0u);
}

// Documents made from known poses at 10 frames a second: the robot stands at `truth` while
// each phase's frames show one tag as seen from `seen_from` (the truth, or a pose that a
// misread tag id implies), with odometry at `odom`.
TEST_F(MarkerFixNodeTest, WrongFixesAreReacquired)
{
  const std::map<int, Planar> tags = {{5, {2, 0, kPi}}, {15, {4, 1, kPi}}, {16, {4, 0, kPi}}};
  const Planar truth{1.0, 0.5, 0.0};
  // Tag 5 read where tag 15 or 16 stands: the robot would be 6 m behind the truth.
  const Planar misread{-5.0, 0.5, 0.0};
  struct Phase
  {
    int tag;
    Planar seen_from;
    int frames;
    Planar odom;
  };
  const Planar still{0, 0, 0};
  const Planar slipped{1.2, 0, 0};  // odometry slipped 1.2 m while the robot stood
  // Alternating runs of the two true tags, 0.6 s each.
  auto true_tags = [&](const Planar & odom, int runs) {
      std::vector<Phase> phases;
      for (int i = 0; i < runs; ++i) {
        phases.push_back({i % 2 ? 16 : 15, truth, 6, odom});
      }
      return phases;
    };
  auto join = [](std::vector<Phase> a, const std::vector<Phase> & b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
  struct Case
  {
    const char * name;
    std::vector<Phase> phases;
    Planar map_odom;  // where it must end
    std::vector<std::string> reacquired;
    std::size_t rejection_lines;
    const char * last_count;  // the count that the last rejection line ends with
  };
  const std::vector<Case> cases = {
    // The misread tag seen for 1.5 s gives a wrong first fix (11 candidates over 1 s, then 3
    // accepted), from one tag: once the candidates of tags 15 and 16 against it span 1 s, the
    // two take the fix (a rejected candidate every other frame).
    {"misread first fix", join({{5, misread, 15, still}}, true_tags(still, 6)), {1.0, 0.5, 0.0},
      {"re-acquired: map->odom moved by 6.00 m, 0.0 deg (6 sightings of tags 15, 16); robot "
        "moved by 6.00 m, 0.0 deg, from (-5.000,0.500,-0.0deg) to (1.000,0.500,-0.0deg)"}, 1, "1"},
    {"a misread id in three documents is no first fix",
      {{5, misread, 3, still}, {15, truth, 13, still}}, {1.0, 0.5, 0.0}, {}, 0, nullptr},
    // 15 candidates over 3 s: lines at the first and 2 s later.
    {"one tag misread 30 times never moves a good fix",
      {{15, truth, 13, still}, {5, misread, 30, still}}, {1.0, 0.5, 0.0}, {}, 2, "10"},
    // The slip makes tag 15 disagree with its own earlier candidates, which then no longer
    // count for the fix: once its candidates and tag 16's span 1 s, the two take it.
    {"odometry slip", join({{15, truth, 13, still}}, true_tags(slipped, 4)), {-0.2, 0.5, 0.0},
      {"re-acquired: map->odom moved by 1.20 m, 0.0 deg (6 sightings of tags 15, 16); robot "
        "moved by 1.20 m, 0.0 deg, from (2.200,0.500,-0.0deg) to (1.000,0.500,-0.0deg)"}, 1, "1"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh node and ROS context, and the log of this case alone.
    TearDown();
    SetUp();
    LogCapture log;
    scatter_test::write_text(
      folder_ / "site.tags.yaml",
      "tags:\n  - {id: 5, x: 2, y: 0, theta: 180}\n  - {id: 15, x: 4, y: 1, theta: 180}\n"
      "  - {id: 16, x: 4, y: 0, theta: 180}\n");
    // Each document is made at its arrival.
    start({rclcpp::Parameter("use_imu", false), rclcpp::Parameter("camera_delay_s", 0.0)});
    double t = 0.0;
    for (const Phase & phase : c.phases) {
      for (int frame = 0; frame < phase.frames; ++frame) {
        t += 0.1;
        at(t);
        odom_base(phase.odom.x, phase.odom.y, phase.odom.yaw);
        const Planar & tag = tags.at(phase.tag);
        vision(document({tag_json(phase.tag, localization_test::view_of(
            phase.seen_from.x, phase.seen_from.y, phase.seen_from.yaw, tag.x, tag.y, tag.yaw))}));
      }
    }
    const Planar end = map_odom();
    EXPECT_NEAR(end.x, c.map_odom.x, 1e-3);
    EXPECT_NEAR(end.y, c.map_odom.y, 1e-3);
    EXPECT_NEAR(end.yaw, c.map_odom.yaw, 1e-3);
    std::vector<std::string> reacquired;
    for (const auto & line : texts(RCUTILS_LOG_SEVERITY_WARN)) {
      if (line.rfind("re-acquired", 0) == 0) {
        reacquired.push_back(line);
      }
    }
    EXPECT_EQ(reacquired, c.reacquired);
    std::vector<std::string> rejections;
    for (const auto & line : texts(RCUTILS_LOG_SEVERITY_WARN)) {
      if (line.find("jump rejected - translation") != std::string::npos) {
        rejections.push_back(line);
      }
    }
    ASSERT_EQ(rejections.size(), c.rejection_lines);
    if (c.last_count) {
      const std::string ending = std::string("(rejections since the last report: ") +
        c.last_count + ")";
      EXPECT_EQ(rejections.back().substr(rejections.back().size() - ending.size()), ending);
    }
  }
}

TEST_F(MarkerFixNodeTest, InterruptedProgramExitsNormally)
{
  korvane_control::testing::Child child = korvane_control::testing::spawn({MARKER_FIX_NODE});
  ASSERT_GT(child.pid, 0);
  std::string output;
  // The ready line comes from the node's constructor, after the client library installed its
  // signal handler.
  const bool ready = korvane_control::testing::read_until(
    child.out, "marker_fix_node ready:", output, 30s);
  if (!ready) {
    kill(child.pid, SIGKILL);
    korvane_control::testing::wait_for(child.pid, 20s);
    close(child.out);
    FAIL() << "no ready line: " << output;
  }
  kill(child.pid, SIGINT);
  const int status = korvane_control::testing::wait_for(child.pid, 20s);
  korvane_control::testing::read_rest(child.out, output, 2s);
  close(child.out);
  // A normal return: the node went and the client library shut down without an error (the
  // sanitizers' exit checks included).
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("[ERROR]"), std::string::npos) << output;
}

TEST(PoseFromTransform, UsesTheRotationAsReceived)
{
  geometry_msgs::msg::TransformStamped t;
  t.transform.translation.x = 1.5;
  t.transform.translation.y = -2.0;
  t.transform.translation.z = 0.3;
  t.transform.rotation.z = std::sin(kPi / 4);
  t.transform.rotation.w = std::cos(kPi / 4);
  const auto unit = MarkerFixNode::pose_from_transform(t);
  EXPECT_EQ(unit.x, 1.5);
  EXPECT_EQ(unit.y, -2.0);
  EXPECT_NEAR(unit.yaw, kPi / 2, 1e-12);
  t.transform.rotation.z *= 2;
  t.transform.rotation.w *= 2;
  EXPECT_GT(std::abs(MarkerFixNode::pose_from_transform(t).yaw - kPi / 2), 0.1);
}
