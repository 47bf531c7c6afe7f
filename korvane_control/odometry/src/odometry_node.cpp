#include "korvane_odometry/odometry_node.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "korvane_common/node_program.hpp"

namespace korvane_control
{

using korvane_odometry::DriveKind;
using korvane_odometry::kWheelCount;

const std::array<const char *, kWheelCount> kWheelKeys = {
  "front_left", "front_right", "rear_left", "rear_right"};

namespace
{

OdometrySettings declare_settings(rclcpp::Node & node, const OdometryProfile & profile)
{
  OdometrySettings s;
  for (std::size_t i = 0; i < kWheelCount; ++i) {
    const std::string key = kWheelKeys[i];
    s.controller[i] = node.declare_parameter<std::string>(key + ".vardo", "drive");
    s.port[i] = static_cast<int>(
      node.declare_parameter<std::int64_t>(key + ".port", static_cast<std::int64_t>(i)));
  }
  s.geometry.wheel_radius =
    node.declare_parameter<double>("wheel_radius", profile.default_geometry.wheel_radius);
  s.geometry.track_width =
    node.declare_parameter<double>("track_width", profile.default_geometry.track_width);
  s.geometry.wheel_base =
    node.declare_parameter<double>("wheel_base", profile.default_geometry.wheel_base);
  s.use_imu = node.declare_parameter<bool>("use_imu", true);
  s.imu_topic = node.declare_parameter<std::string>("imu_topic", "imu");
  s.odom_topic = node.declare_parameter<std::string>("odom_topic", "odom");
  s.odom_frame = node.declare_parameter<std::string>("odom_frame", "odom");
  s.base_frame = node.declare_parameter<std::string>("base_frame", "base_link");
  s.odom_child_frame = node.declare_parameter<std::string>("odom_child_frame", s.base_frame);
  s.publish_tf = node.declare_parameter<bool>("publish_tf", false);
  return s;
}

}  // namespace

WheelOdometryNode::WheelOdometryNode(
  const OdometryProfile & profile, const rclcpp::NodeOptions & options)
: rclcpp::Node("odometry", options),
  settings_(declare_settings(*this, profile)),
  odometry_(std::make_unique<korvane_odometry::WheelOdometry>(
      profile.kind, settings_.geometry, settings_.use_imu))
{
  for (std::size_t i = 0; i < kWheelCount; ++i) {
    const std::string prefix =
      "/" + settings_.controller[i] + "/m_" + std::to_string(settings_.port[i]);
    const std::string encoder_topic = prefix + "/encoder";
    const std::string rpm_topic = prefix + "/rpm";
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
  if (settings_.use_imu) {
    imu_sub_ = create_subscription<sensor_msgs::msg::Imu>(
      settings_.imu_topic, rclcpp::QoS(10),
      std::bind(&WheelOdometryNode::imu_callback, this, std::placeholders::_1));
  }
  odom_pub_ = create_publisher<nav_msgs::msg::Odometry>(settings_.odom_topic, rclcpp::QoS(10));
  if (settings_.publish_tf) {
    tf_broadcaster_ = std::make_unique<tf2_ros::TransformBroadcaster>(*this);
  }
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
  if (finite_or_warn(settings_.imu_topic, {q.x, q.y, q.z, q.w})) {
    odometry_->set_imu_orientation(q.x, q.y, q.z, q.w);
  }
}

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

void WheelOdometryNode::update()
{
  const auto estimate = odometry_->update();
  if (!estimate) {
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
  odom.pose.pose.orientation.z = std::sin(estimate->yaw / 2.0);
  odom.pose.pose.orientation.w = std::cos(estimate->yaw / 2.0);
  // Fixed confidence on the planar components only: x, y and yaw.
  odom.pose.covariance.fill(0.0);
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

XWheelOdometryNode::XWheelOdometryNode(const rclcpp::NodeOptions & options)
: WheelOdometryNode({DriveKind::XDrive, {0.05, 0.3, 0.28}}, options)
{
}

OdometryNode::OdometryNode(const rclcpp::NodeOptions & options)
: WheelOdometryNode({DriveKind::Mecanum, {0.076, 0.3, 0.3}}, options)
{
}

int run_odometry_program(
  int argc, char ** argv, const char * program,
  const std::function<std::shared_ptr<rclcpp::Node>()> & make_node)
{
  return korvane_common::run_node_program(argc, argv, program, make_node);
}

}  // namespace korvane_control
