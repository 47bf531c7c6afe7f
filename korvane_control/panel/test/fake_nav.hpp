// The navigation side of a return to start, as the outside servers give it: a navigate_to_pose
// or spin server, AMCL (poses and the no-motion service), a cancel-all recorder and the
// transform tree map -> odom -> base_footprint.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "action_msgs/srv/cancel_goal.hpp"
#include "geometry_msgs/msg/pose_with_covariance_stamped.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "std_srvs/srv/empty.hpp"
#include "tf2_ros/transform_broadcaster.h"

namespace korvane_control {
namespace testing {

// An action server that accepts or rejects, then succeeds, aborts or holds each goal. A held
// goal ends CANCELED once a cancel request has reached it and poll() runs, unless cancels are
// held back too (hold_cancels), which lets a test choose when the cancelled result arrives.
template<typename ActionT>
class FakeActionServer
{
public:
  enum class Outcome {succeed, abort, hold};
  using GoalHandle = rclcpp_action::ServerGoalHandle<ActionT>;

  FakeActionServer(const rclcpp::Node::SharedPtr & node, const std::string & name)
  {
    server_ = rclcpp_action::create_server<ActionT>(
      node, name,
      [this](const rclcpp_action::GoalUUID &, std::shared_ptr<const typename ActionT::Goal> goal) {
        goals.push_back(*goal);
        return accept ? rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE :
        rclcpp_action::GoalResponse::REJECT;
      },
      [this](const std::shared_ptr<GoalHandle>) {
        ++cancel_requests;
        return rclcpp_action::CancelResponse::ACCEPT;
      },
      [this](const std::shared_ptr<GoalHandle> handle) {
        auto result = std::make_shared<typename ActionT::Result>();
        if (outcome == Outcome::succeed) {
          handle->succeed(result);
        } else if (outcome == Outcome::abort) {
          handle->abort(result);
        } else {
          held.push_back(handle);
        }
      });
  }

  // Ends the held goals that have been asked to cancel.
  void poll()
  {
    if (hold_cancels) {
      return;
    }
    for (auto & handle : held) {
      if (handle && handle->is_canceling()) {
        handle->canceled(std::make_shared<typename ActionT::Result>());
        handle.reset();
      }
    }
  }

  // Ends every held goal that is still active with success.
  void succeed_held()
  {
    for (auto & handle : held) {
      if (handle && handle->is_active()) {
        handle->succeed(std::make_shared<typename ActionT::Result>());
      }
      handle.reset();
    }
  }

  bool accept = true;
  Outcome outcome = Outcome::succeed;
  bool hold_cancels = false;
  std::vector<typename ActionT::Goal> goals;
  int cancel_requests = 0;
  std::vector<std::shared_ptr<GoalHandle>> held;

private:
  typename rclcpp_action::Server<ActionT>::SharedPtr server_;
};

using Pose = geometry_msgs::msg::PoseWithCovarianceStamped;

inline Pose pose_at(double x, double y, double yaw, const std::string & frame = "map")
{
  Pose p;
  p.header.frame_id = frame;
  p.pose.pose.position.x = x;
  p.pose.pose.position.y = y;
  p.pose.pose.orientation.z = std::sin(yaw / 2.0);
  p.pose.pose.orientation.w = std::cos(yaw / 2.0);
  return p;
}

// AMCL: publishes /amcl_pose and serves request_nomotion_update, answering each request with
// a fresh pose unless silent.
class FakeAmcl
{
public:
  FakeAmcl(const rclcpp::Node::SharedPtr & node, bool with_service = true)
  {
    pub_ = node->create_publisher<Pose>("/amcl_pose", rclcpp::QoS(10));
    if (with_service) {
      service_ = node->create_service<std_srvs::srv::Empty>(
        "/request_nomotion_update",
        [this](const std::shared_ptr<std_srvs::srv::Empty::Request>,
        std::shared_ptr<std_srvs::srv::Empty::Response>) {
          ++requests;
          if (!silent) {
            publish(pose);
          }
        });
    }
  }

  void publish(const Pose & p) {pub_->publish(p);}

  Pose pose = pose_at(0.0, 0.0, 0.0);
  bool silent = false;
  int requests = 0;

private:
  rclcpp::Publisher<Pose>::SharedPtr pub_;
  rclcpp::Service<std_srvs::srv::Empty>::SharedPtr service_;
};

// The cancel service of navigate_to_pose alone, recording what it is asked.
class CancelRecorder
{
public:
  explicit CancelRecorder(const rclcpp::Node::SharedPtr & node)
  {
    service_ = node->create_service<action_msgs::srv::CancelGoal>(
      "/navigate_to_pose/_action/cancel_goal",
      [this](const std::shared_ptr<action_msgs::srv::CancelGoal::Request> request,
      std::shared_ptr<action_msgs::srv::CancelGoal::Response>) {requests.push_back(*request);});
  }

  std::vector<action_msgs::srv::CancelGoal::Request> requests;

private:
  rclcpp::Service<action_msgs::srv::CancelGoal>::SharedPtr service_;
};

// map -> odom -> base_footprint, each a planar transform.
class FakeTf
{
public:
  explicit FakeTf(const rclcpp::Node::SharedPtr & node)
  : node_(node), broadcaster_(node) {}

  void send(
    const std::string & parent, const std::string & child, double x, double y, double yaw,
    const rclcpp::Time & stamp)
  {
    geometry_msgs::msg::TransformStamped t;
    t.header.stamp = stamp;
    t.header.frame_id = parent;
    t.child_frame_id = child;
    t.transform.translation.x = x;
    t.transform.translation.y = y;
    t.transform.rotation.z = std::sin(yaw / 2.0);
    t.transform.rotation.w = std::cos(yaw / 2.0);
    broadcaster_.sendTransform(t);
  }

  // The robot at (x, y, yaw) in odom, with map and odom one; both at one stamp, so the chain
  // has a common time.
  void robot(double x, double y, double yaw)
  {
    const rclcpp::Time stamp = node_->get_clock()->now();
    send("map", "odom", 0.0, 0.0, 0.0, stamp);
    send("odom", "base_footprint", x, y, yaw, stamp);
  }

private:
  rclcpp::Node::SharedPtr node_;
  tf2_ros::TransformBroadcaster broadcaster_;
};

}  // namespace testing
}  // namespace korvane_control
