/*
 * Connects the wheel integrator to ROS. A table of parameters is declared and read into
 * OdometrySettings, and the constructor turns those settings into topic names, subscriptions,
 * publishers and a 50 ms timer. Subscription callbacks only store finite readings in the
 * integrator; the timer's update() is the place that integrates and publishes. While the
 * integrator has no estimate, update() goes to the silence warning instead. The two concrete node
 * classes differ only in the profile they pass to the shared base.
 */
#include "korvane_odometry/odometry_node.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <string>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "korvane_common/node_program.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/node_settings.hpp"

namespace korvane_control
{

using korvane_odometry::DriveKind;
using korvane_odometry::kWheelCount;

// The order must match the Wheel enum: the same index picks the name here, the slot in the
// integrator and the default port.
const std::array<const char *, kWheelCount> kWheelKeys = {
  "front_left", "front_right", "rear_left", "rear_right"};

// Lengths are wheel radius, track width and wheel base, in that order. The sums used for turning
// are 0.3 + 0.28 = 0.58 m for X-drive and 0.6 m for mecanum.
const OdometryProfile kXDriveProfile = {DriveKind::XDrive, {0.05, 0.3, 0.28}};
const OdometryProfile kMecanumProfile = {DriveKind::Mecanum, {0.076, 0.3, 0.3}};

std::vector<korvane_common::SettingRow> odometry_settings_table(const OdometryProfile & profile)
{
  using korvane_common::above;
  using korvane_common::between;
  using korvane_common::flag_row;
  using korvane_common::integer_row;
  using korvane_common::number_row;
  using korvane_common::text_row;
  std::vector<korvane_common::SettingRow> rows;
  // The default port equals the wheel index, so rear_left, for example, listens under /drive/m_2
  // unless its parameters say otherwise.
  for (std::size_t i = 0; i < kWheelCount; ++i) {
    const std::string key = kWheelKeys[i];
    rows.push_back(text_row(key + ".vardo", "drive",
      "motor controller node that drives the " + key + " wheel"));
    // The port is written into the topic names, where a minus sign is not allowed.
    rows.push_back(integer_row(key + ".port", static_cast<std::int64_t>(i), "",
      "that controller's motor port", between(0, std::numeric_limits<std::int32_t>::max())));
  }
  const auto & g = profile.default_geometry;
  // Both track_width and wheel_base have to be above zero, so their sum is positive too, as the
  // WheelOdometry constructor demands.
  rows.push_back(number_row("wheel_radius", g.wheel_radius, "m", "wheel radius", above(0.0)));
  rows.push_back(number_row("track_width", g.track_width, "m",
    "distance between the left and right wheels", above(0.0)));
  rows.push_back(number_row("wheel_base", g.wheel_base, "m",
    "distance between the front and rear wheels", above(0.0)));
  rows.push_back(flag_row("use_imu", true, "heading from the IMU instead of the wheels"));
  rows.push_back(text_row("imu_topic", "imu", "IMU topic (relative name)"));
  rows.push_back(text_row("odom_topic", "odom", "odometry topic (relative name)"));
  rows.push_back(text_row("odom_frame", "odom",
    "frame_id of the odometry and parent frame of the transform"));
  rows.push_back(text_row("base_frame", "base_link", "child frame of the transform"));
  // Left unset, this follows base_frame: with base_frame set to chassis the message also carries
  // chassis. Setting this one alone changes the message and leaves the transform as it was.
  rows.push_back(text_row("odom_child_frame", "base_link", "child_frame_id of the odometry")
    .defaulting_to("base_frame"));
  rows.push_back(flag_row("publish_tf", false, "also broadcast odom_frame to base_frame"));
  return rows;
}

namespace
{

OdometrySettings declare_settings(rclcpp::Node & node, const OdometryProfile & profile)
{
  // The keys read below must be the same strings as the rows of the table, so renaming a parameter
  // means changing both functions.
  const auto p = korvane_common::declare_settings(node, odometry_settings_table(profile));
  OdometrySettings s;
  for (std::size_t i = 0; i < kWheelCount; ++i) {
    const std::string key = kWheelKeys[i];
    s.controller[i] = p.text(key + ".vardo");
    // The table caps the port at the 32-bit maximum, so narrowing from 64 bits loses nothing.
    s.port[i] = static_cast<int>(p.integer(key + ".port"));
  }
  s.geometry.wheel_radius = p.number("wheel_radius");
  s.geometry.track_width = p.number("track_width");
  s.geometry.wheel_base = p.number("wheel_base");
  s.use_imu = p.flag("use_imu");
  s.imu_topic = p.text("imu_topic");
  s.odom_topic = p.text("odom_topic");
  s.odom_frame = p.text("odom_frame");
  s.base_frame = p.text("base_frame");
  s.odom_child_frame = p.text("odom_child_frame");
  s.publish_tf = p.flag("publish_tf");
  return s;
}

}  // namespace

// settings_ is declared before odometry_ in the class, and that order matters because the
// integrator is built from the settings just read. An exception from either initialiser leaves no
// node behind.
WheelOdometryNode::WheelOdometryNode(
  const OdometryProfile & profile, const rclcpp::NodeOptions & options)
: rclcpp::Node("odometry", options),
  settings_(declare_settings(*this, profile)),
  odometry_(std::make_unique<korvane_odometry::WheelOdometry>(
      profile.kind, settings_.geometry, settings_.use_imu))
{
  for (std::size_t i = 0; i < kWheelCount; ++i) {
    // The leading slash makes the topic absolute, so a node namespace does not move it. Wheel 0
    // with default settings gives /drive/m_0/encoder and /drive/m_0/rpm.
    const std::string prefix =
      "/" + settings_.controller[i] + "/m_" + std::to_string(settings_.port[i]);
    const std::string encoder_topic = prefix + "/encoder";
    const std::string rpm_topic = prefix + "/rpm";
    // The callback copies the index and the topic name, since both go out of scope when this pass
    // of the loop ends.
    encoder_subs_[i] = create_subscription<std_msgs::msg::Float64>(
      encoder_topic, rclcpp::QoS(10),
      [this, i, encoder_topic](const std_msgs::msg::Float64 & msg) {
        if (finite_or_warn(encoder_topic, {msg.data})) {
          odometry_->set_encoder(i, msg.data);
        }
      });
    rpm_subs_[i] = create_subscription<std_msgs::msg::Float64>(
      rpm_topic, rclcpp::QoS(10),
      [this, i, rpm_topic](const std_msgs::msg::Float64 & msg) {
        if (finite_or_warn(rpm_topic, {msg.data})) {
          odometry_->set_rpm(i, msg.data);
        }
      });
  }
  // Without use_imu this pointer stays null, so code that uses imu_sub_ has to test the setting
  // first, as warn_if_silent does.
  if (settings_.use_imu) {
    imu_sub_ = create_subscription<sensor_msgs::msg::Imu>(
      settings_.imu_topic, rclcpp::QoS(10),
      std::bind(&WheelOdometryNode::imu_callback, this, std::placeholders::_1));
  }
  odom_pub_ = create_publisher<nav_msgs::msg::Odometry>(settings_.odom_topic, rclcpp::QoS(10));
  // The pointer doubles as the publish_tf switch: update() sends a transform only when it is set.
  if (settings_.publish_tf) {
    tf_broadcaster_ = std::make_unique<tf2_ros::TransformBroadcaster>(*this);
  }
  // A wall timer ticks every 50 ms of real time even when the node runs on simulated time, while
  // the message stamps and the silence check follow the node clock.
  timer_ = create_wall_timer(std::chrono::milliseconds(50), [this]() {update();});

  const auto & g = settings_.geometry;
  const char * use_imu = settings_.use_imu ? "true" : "false";
  if (profile.kind == DriveKind::XDrive) {
    RCLCPP_INFO(
      get_logger(), "x_drive odometry ready wheel_radius=%.4fm track_width=%.3fm "
      "wheel_base=%.3fm use_imu=%s", g.wheel_radius, g.track_width, g.wheel_base, use_imu);
  } else {
    RCLCPP_INFO(
      get_logger(), "odometry ready  wheel_radius=%.4fm  track_width=%.3fm  "
      "wheel_base=%.3fm  use_imu=%s", g.wheel_radius, g.track_width, g.wheel_base, use_imu);
  }
}

void WheelOdometryNode::imu_callback(const sensor_msgs::msg::Imu & msg)
{
  const auto & q = msg.orientation;
  // One non-finite component drops the whole sample, so the heading stays at the last good
  // orientation.
  if (finite_or_warn(settings_.imu_topic, {q.x, q.y, q.z, q.w})) {
    odometry_->set_imu_orientation(q.x, q.y, q.z, q.w);
  }
}

// Stops at the first bad value. The throttle belongs to this one log statement, so encoder, rpm
// and IMU topics share it: a second bad topic within 5 s is skipped without a line of its own.
bool WheelOdometryNode::finite_or_warn(
  const std::string & topic, std::initializer_list<double> values)
{
  for (const double value : values) {
    if (!std::isfinite(value)) {
      // There is no reset: one NaN taken in would stay in the pose for the rest of the run.
      RCLCPP_WARN_THROTTLE(
        get_logger(), *get_clock(), kNonFiniteWarnPeriodMs,
        "skipping a message on %s with a value that is not a finite number; the pose is kept",
        topic.c_str());
      return false;
    }
  }
  return true;
}

void WheelOdometryNode::warn_if_silent()
{
  // Asked on each timer tick without an estimate; a value comes back only when a warning is due,
  // and it is the time waited that the message prints in seconds.
  const auto waited = silence_.missing(now().nanoseconds());
  if (!waited) {
    return;
  }
  std::string silent;
  // Only encoders and the IMU hold the estimate back, so silent rpm topics are not named.
  for (std::size_t i = 0; i < kWheelCount; ++i) {
    if (!odometry_->encoder_seen(i)) {
      silent += std::string(silent.empty() ? "" : ", ") + encoder_subs_[i]->get_topic_name();
    }
  }
  if (settings_.use_imu && !odometry_->imu_seen()) {
    // The subscription knows the resolved name, so a relative imu_topic of imu is reported as
    // /imu.
    silent += std::string(silent.empty() ? "" : ", ") + imu_sub_->get_topic_name();
  }
  RCLCPP_WARN(
    get_logger(), "no estimate yet: nothing on %s for %s s", silent.c_str(),
    korvane_common::format_fixed(*waited, 1).c_str());
}

void WheelOdometryNode::update()
{
  // This call also moves the encoder baseline forward, so it belongs here once per tick.
  const auto estimate = odometry_->update();
  if (!estimate) {
    // A wrong controller name or port, or a motor in absolute mode (which publishes angle,
    // not encoder), would otherwise keep the node silent for good without a word.
    warn_if_silent();
    return;
  }
  nav_msgs::msg::Odometry odom;
  odom.header.stamp = now();
  odom.header.frame_id = settings_.odom_frame;
  odom.child_frame_id = settings_.odom_child_frame;
  odom.pose.pose.position.x = estimate->x;
  odom.pose.pose.position.y = estimate->y;
  odom.pose.pose.position.z = 0.0;
  odom.pose.pose.orientation.x = 0.0;
  odom.pose.pose.orientation.y = 0.0;
  // Half-angle form of a rotation about z. With the IMU the yaw may lie beyond pi: -6.0 gives z =
  // sin(-3) = -0.141 and w = cos(-3) = -0.990, which is still the right heading.
  odom.pose.pose.orientation.z = std::sin(estimate->yaw / 2.0);
  odom.pose.pose.orientation.w = std::cos(estimate->yaw / 2.0);
  // Fixed confidence on the planar components only: x, y and yaw.
  odom.pose.covariance.fill(0.0);
  // The 36 values are a 6x6 matrix by rows, ordered x, y, z and then the rotations about x, y, z.
  // Diagonal element k sits at 7 * k, so 0 is x, 7 is y and 35 is yaw.
  odom.pose.covariance[0] = 0.01;
  odom.pose.covariance[7] = 0.01;
  odom.pose.covariance[35] = 0.05;
  odom.twist.twist.linear.x = estimate->vx;
  odom.twist.twist.linear.y = estimate->vy;
  odom.twist.twist.linear.z = 0.0;
  odom.twist.twist.angular.x = 0.0;
  odom.twist.twist.angular.y = 0.0;
  odom.twist.twist.angular.z = estimate->wz;
  odom.twist.covariance.fill(0.0);
  odom.twist.covariance[0] = 0.001;
  odom.twist.covariance[7] = 0.001;
  odom.twist.covariance[35] = 0.001;
  odom_pub_->publish(odom);

  if (tf_broadcaster_) {
    geometry_msgs::msg::TransformStamped transform;
    // Stamp and pose are those of the message just published, so a listener can pair the two; the
    // child frame comes from its own setting.
    transform.header.stamp = odom.header.stamp;
    transform.header.frame_id = settings_.odom_frame;
    transform.child_frame_id = settings_.base_frame;
    transform.transform.translation.x = estimate->x;
    transform.transform.translation.y = estimate->y;
    transform.transform.translation.z = 0.0;
    transform.transform.rotation = odom.pose.pose.orientation;
    tf_broadcaster_->sendTransform(transform);
  }
}

// Both concrete nodes keep the node name odometry and the same default topics; the profile is the
// only difference.
XWheelOdometryNode::XWheelOdometryNode(const rclcpp::NodeOptions & options)
: WheelOdometryNode(kXDriveProfile, options)
{
}

OdometryNode::OdometryNode(const rclcpp::NodeOptions & options)
: WheelOdometryNode(kMecanumProfile, options)
{
}

int run_odometry_program(
  int argc, char ** argv, const char * program,
  const std::function<std::shared_ptr<rclcpp::Node>()> & make_node)
{
  return korvane_common::run_node_program(argc, argv, program, make_node);
}

}  // namespace korvane_control
