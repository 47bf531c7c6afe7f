// A simulated differential-drive robot for the route follower's tests: every /cmd_vel command
// moves it for one fixed step, and it broadcasts odom -> base_footprint (and, when asked, a
// static map -> odom). Its node is spun only by step(), on the test's thread, so the robot
// moves exactly when the test lets the follower's clock move.
#pragma once

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "korvane_route_follower/angles.hpp"
#include "korvane_route_follower/go_to_pose.hpp"
#include "korvane_route_follower/marker_trail_node.hpp"
#include "planar_transforms.hpp"
#include "rclcpp/rclcpp.hpp"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"

namespace route_follower_test
{

using korvane_route_follower::PlanarPose;

// Distance from (x, y) to the segment a-b.
inline double segment_distance(
  double x, double y, const korvane_route_follower::Position & a,
  const korvane_route_follower::Position & b)
{
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length2 : 0.0;
  t = std::fmax(0.0, std::fmin(1.0, t));
  return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

inline double polyline_distance(
  double x, double y, const std::vector<korvane_route_follower::Position> & line)
{
  double best = INFINITY;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    best = std::fmin(best, segment_distance(x, y, line[i], line[i + 1]));
  }
  return line.size() == 1 ? std::hypot(x - line[0].x, y - line[0].y) : best;
}

class UnicycleSim
{
public:
  struct Options
  {
    PlanarPose start;  // true pose in the map
    double step = 0.05;  // seconds each command drives for
    // A static map -> odom; without it something else (the tag localization) provides it and
    // odometry starts at the odom origin.
    std::optional<PlanarPose> map_to_odom = PlanarPose{0.3, -0.2, 0.1};
    double odometry_scale = 1.0;  // odometry's distance per true distance
    bool use_sim_time = false;  // stamps from /clock instead of the system clock
  };

  explicit UnicycleSim(const Options & options)
  : options_(options), true_pose_(options.start),
    odom_pose_(options.map_to_odom ? compose(inverse(*options.map_to_odom), options.start) :
      PlanarPose{}),
    node_(std::make_shared<rclcpp::Node>(
        "unicycle_sim", rclcpp::NodeOptions().parameter_overrides(
          {rclcpp::Parameter("use_sim_time", options.use_sim_time)}))),
    broadcaster_(node_)
  {
    if (options.map_to_odom) {
      static_broadcaster_ = std::make_unique<tf2_ros::StaticTransformBroadcaster>(node_);
      static_broadcaster_->sendTransform(
        transform_of(*options.map_to_odom, "map", "odom", node_->now()));
    }
    cmd_sub_ = node_->create_subscription<geometry_msgs::msg::Twist>(
      "/cmd_vel", rclcpp::QoS(100), [this](const geometry_msgs::msg::Twist & twist) {
        integrate(twist);
      });
    executor_.add_node(node_);
    // On simulated time the clock reads zero until the first /clock arrives, and odometry
    // stamped zero would read as a static link; the first step sends it instead.
    if (!options.use_sim_time) {
      broadcast();
    }
  }

  rclcpp::Node::SharedPtr node() const {return node_;}

  // Takes every command sent so far, moves the robot and broadcasts where odometry has it.
  // spin_some would take only one message per subscription: a stop and the next leg's first
  // command sent within one control period would leave a backlog, and the robot would act on
  // ever older commands.
  void step()
  {
    executor_.spin_all(std::chrono::seconds(1));
    broadcast();
  }

  // Waits until `node` sees the robot where the simulation has it (map -> odom static).
  bool sync(MarkerTrailNode & node)
  {
    const PlanarPose expected = compose(*options_.map_to_odom, odom_pose());
    for (int i = 0; i < 2000; ++i) {
      const auto seen = node.current_pose();
      // The heading too: while the robot turns in place only the heading changes.
      if (seen && std::fabs(seen->x - expected.x) < 1e-9 &&
        std::fabs(seen->y - expected.y) < 1e-9 &&
        std::fabs(korvane_route_follower::normalize_angle(seen->yaw - expected.yaw)) < 1e-9)
      {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Step and sync, for the follower's clock hook.
  void step_and_sync(MarkerTrailNode & node)
  {
    step();
    const bool ok = !options_.map_to_odom || sync(node);
    if (!ok) {
      ADD_FAILURE() << "the follower never saw the simulated pose";
    }
  }

  PlanarPose true_pose() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return true_pose_;
  }
  PlanarPose odom_pose() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return odom_pose_;
  }
  // True poses after every command, the start first.
  std::vector<PlanarPose> track() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return track_;
  }
  std::vector<geometry_msgs::msg::Twist> commands() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // While held (an obstacle in the way, the wheels slipping), commands move nothing.
  void set_held(bool held)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
  }

private:
  static void move(PlanarPose & p, double v, double w, double dt)
  {
    const double heading = p.yaw + w * dt / 2;
    p.x += v * dt * std::cos(heading);
    p.y += v * dt * std::sin(heading);
    p.yaw += w * dt;
  }

  void integrate(const geometry_msgs::msg::Twist & twist)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(twist);
    if (!held_) {
      move(true_pose_, twist.linear.x, twist.angular.z, options_.step);
      move(odom_pose_, twist.linear.x * options_.odometry_scale, twist.angular.z, options_.step);
    }
    track_.push_back(true_pose_);
  }

  void broadcast()
  {
    broadcaster_.sendTransform(transform_of(odom_pose(), "odom", "base_footprint", node_->now()));
  }

  Options options_;
  mutable std::mutex mutex_;
  PlanarPose true_pose_;
  PlanarPose odom_pose_;
  std::vector<PlanarPose> track_{true_pose_};
  std::vector<geometry_msgs::msg::Twist> commands_;
  bool held_ = false;
  rclcpp::Node::SharedPtr node_;
  tf2_ros::TransformBroadcaster broadcaster_;
  std::unique_ptr<tf2_ros::StaticTransformBroadcaster> static_broadcaster_;
  rclcpp::Subscription<geometry_msgs::msg::Twist>::SharedPtr cmd_sub_;
  rclcpp::executors::SingleThreadedExecutor executor_;
};

}  // namespace route_follower_test
