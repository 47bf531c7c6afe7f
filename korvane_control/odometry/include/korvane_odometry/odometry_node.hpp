// ROS shells around WheelOdometry: one for X-drive bases, one for mecanum bases.
#ifndef KORVANE_ODOMETRY__ODOMETRY_NODE_HPP_
#define KORVANE_ODOMETRY__ODOMETRY_NODE_HPP_

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "korvane_common/absence_watch.hpp"
#include "korvane_common/node_settings.hpp"
#include "korvane_odometry/wheel_odometry.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "std_msgs/msg/float64.hpp"
#include "tf2_ros/transform_broadcaster.h"

namespace korvane_control
{

// What differs between the two bases: kinematics and parameter defaults.
struct OdometryProfile
{
  korvane_odometry::DriveKind kind;
  korvane_odometry::WheelGeometry default_geometry;
};

struct OdometrySettings
{
  std::array<std::string, korvane_odometry::kWheelCount> controller;
  std::array<int, korvane_odometry::kWheelCount> port;
  korvane_odometry::WheelGeometry geometry;
  bool use_imu;
  std::string imu_topic;
  std::string odom_topic;
  std::string odom_frame;
  std::string base_frame;
  std::string odom_child_frame;
  bool publish_tf;
};

// Wheel parameter prefixes, in wheel index order.
extern const std::array<const char *, korvane_odometry::kWheelCount> kWheelKeys;

// The two bases the programs serve.
extern const OdometryProfile kXDriveProfile;
extern const OdometryProfile kMecanumProfile;

// The node's parameters, in their order of declaration, with the profile's defaults.
std::vector<korvane_common::SettingRow> odometry_settings_table(const OdometryProfile & profile);

class WheelOdometryNode : public rclcpp::Node
{
public:
  const OdometrySettings & settings() const {return settings_;}

  // Timer callback: integrates and publishes once every wheel (and the IMU) has reported.
  void update();

protected:
  WheelOdometryNode(const OdometryProfile & profile, const rclcpp::NodeOptions & options);

  // At most one warning per this period about skipped messages.
  static constexpr int kNonFiniteWarnPeriodMs = 5000;
  // A topic the estimate waits for that has delivered nothing for longer than this is named
  // in a warning, repeated at most once per period while the node stays silent.
  static constexpr std::int64_t kSilentWarnAfterNs = 3000000000;
  static constexpr std::int64_t kSilentWarnPeriodNs = 10000000000;

private:
  void imu_callback(const sensor_msgs::msg::Imu & msg);
  // True when every value is finite; otherwise a throttled WARN naming the topic.
  bool finite_or_warn(const std::string & topic, std::initializer_list<double> values);
  // Without an estimate: the WARN that names the topics that never delivered, when due.
  void warn_if_silent();

  OdometrySettings settings_;
  std::unique_ptr<korvane_odometry::WheelOdometry> odometry_;
  std::array<rclcpp::Subscription<std_msgs::msg::Float64>::SharedPtr,
    korvane_odometry::kWheelCount> encoder_subs_;
  std::array<rclcpp::Subscription<std_msgs::msg::Float64>::SharedPtr,
    korvane_odometry::kWheelCount> rpm_subs_;
  rclcpp::Subscription<sensor_msgs::msg::Imu>::SharedPtr imu_sub_;
  rclcpp::Publisher<nav_msgs::msg::Odometry>::SharedPtr odom_pub_;
  std::unique_ptr<tf2_ros::TransformBroadcaster> tf_broadcaster_;
  rclcpp::TimerBase::SharedPtr timer_;
  korvane_common::AbsenceWatch silence_{kSilentWarnAfterNs, kSilentWarnPeriodNs};
};

// X-drive base: wheels at 45 degrees, 0.05 m wheel radius by default.
class XWheelOdometryNode : public WheelOdometryNode
{
public:
  explicit XWheelOdometryNode(const rclcpp::NodeOptions & options = rclcpp::NodeOptions());
};

// Mecanum base: 0.076 m wheel radius and a square 0.3 m footprint by default.
class OdometryNode : public WheelOdometryNode
{
public:
  explicit OdometryNode(const rclcpp::NodeOptions & options = rclcpp::NodeOptions());
};

// Program entry of the odometry programs: initialises the client library, spins the node that
// make_node builds until shutdown and returns 0. Anything that escapes (a parameter of the
// wrong type, a topic name the client library refuses) ends the program with one error line
// on standard error, naming the program, and status 1.
int run_odometry_program(
  int argc, char ** argv, const char * program,
  const std::function<std::shared_ptr<rclcpp::Node>()> & make_node);

}  // namespace korvane_control

#endif  // KORVANE_ODOMETRY__ODOMETRY_NODE_HPP_
