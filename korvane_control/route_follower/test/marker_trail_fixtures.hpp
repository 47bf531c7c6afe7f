// Shared pieces of the route follower node's tests: a clean environment and ROS context per
// test, a goal fake, and a node whose pose and legs are scripted.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane_route_follower/marker_trail_node.hpp"
#include "manual_clock.hpp"

namespace route_follower_test
{

namespace rf = korvane_route_follower;

inline const char * const kLogger = "marker_trail_node";

// The cancel flag is atomic, so a test can raise it from one thread while the code under test
// polls it on another.
class FakeGoal : public rf::GoalControl
{
public:
  bool is_cancel_requested() const override {return cancel_requested;}
  // Acknowledging a cancel also clears the request, so polling afterwards answers false and the
  // same fake can take a second request; the count tells how often that happened.
  void canceled() override {++canceled_calls; cancel_requested = false;}
  std::atomic<bool> cancel_requested{false};
  int canceled_calls = 0;
};

// Variables removed before and after each test. One missing here would let a value from the
// developer's shell or an earlier test reach the node.
inline const char * const kVariables[] = {
  "TARVOS_TAG_MAP_FRAME", "TARVOS_TAG_BASE_FRAME", "TARVOS_TAG_XY_TOLERANCE",
  "TARVOS_TAG_GRAPH_XY_TOLERANCE", "TARVOS_TAG_YAW_TOLERANCE",
  "TARVOS_TAG_HEADING_STOP_THRESHOLD", "TARVOS_TAG_MAX_GRAPH_SEGMENT_LENGTH",
  "TARVOS_TAG_MAX_LINEAR", "TARVOS_TAG_MAX_ANGULAR", "TARVOS_TAG_K_LINEAR",
  "TARVOS_TAG_K_ANGULAR", "TARVOS_TAG_CONTROL_HZ", "TARVOS_TAG_TF_TIMEOUT",
  "TARVOS_TAG_REQUIRE_INITIAL_FIX", "TARVOS_TAG_STARTUP_FIX_TIMEOUT",
  "TARVOS_TAG_CAMERA_STARTUP_TIMEOUT", "TARVOS_TAG_POSE_TIMEOUT_S",
  "TARVOS_TAG_MAX_GOAL_GRAPH_DISTANCE_M", "TARVOS_GRAPH_FILE", "TARVOS_MAP_YAML",
  "TARVOS_TAG_PROGRESS_TIMEOUT_S", "TARVOS_TAG_MAX_CORRECTION_DISTANCE", "TARVOS_TAG_ODOM_FRAME",
  "TARVOS_TAG_MAX_ROUTE_DEPARTURE_M", "TARVOS_TAG_LOCALIZATION_STEP_M", "TARVOS_TAG_MAX_POSE_JUMPS",
  "TARVOS_TAG_POSE_JUMP_WINDOW_S", "TARVOS_TAG_MAX_DRIVE_UNCERTAINTY_M",
  "TARVOS_TAG_MAX_GOAL_UNCERTAINTY_M"};

class MarkerTrail : public ::testing::Test
{
protected:
  // The environment is emptied before ROS starts, and so before a test body can build a node.
  void SetUp() override
  {
    for (const char * name : kVariables) {
      ::unsetenv(name);
    }
    rclcpp::init(0, nullptr);
  }
  void TearDown() override
  {
    rclcpp::shutdown();
    // The process environment outlasts a test, so whatever the body set is removed again.
    for (const char * name : kVariables) {
      ::unsetenv(name);
    }
  }
  // Default arguments are evaluated per call, so each node built without a clock gets a real one
  // of its own; pass a ManualClock to control the time.
  std::shared_ptr<MarkerTrailNode> make_node(
    std::shared_ptr<rf::MonotonicClock> clock = std::make_shared<rf::SteadyClock>(),
    std::vector<rclcpp::Parameter> overrides = {})
  {
    rclcpp::NodeOptions options;
    options.parameter_overrides(overrides);
    return std::make_shared<MarkerTrailNode>(clock, options);
  }
};

// A node whose pose and legs are scripted, to watch route-graph driving.
class ScriptedNode : public MarkerTrailNode
{
public:
  using MarkerTrailNode::MarkerTrailNode;
  // Called here because the scripted members and overrides still exist; once the base destructor
  // runs, virtual calls no longer reach this class.
  ~ScriptedNode() override {end_goals();}

  struct Leg
  {
    double x, y;
    std::string label;
    bool skip_yaw_align;
    std::optional<double> xy_tolerance, heading_stop_threshold;
  };

  PoseReading read_pose() override
  {
    // Without a script the reading has no pose; calling the empty function would throw instead.
    return {pose_at ? pose_at() : std::nullopt, std::nullopt};
  }
  // Records the request and returns at once: nothing moves unless pose_at reports it.
  bool drive_to_pose(
    GoalControl &, const geometry_msgs::msg::Pose & pose, const std::string & label,
    bool skip_yaw_align, std::optional<double> xy_tolerance,
    std::optional<double> heading_stop_threshold) override
  {
    legs.push_back({pose.position.x, pose.position.y, label, skip_yaw_align, xy_tolerance,
        heading_stop_threshold});
    // Counted from 1, as the leg is already recorded: with fail_leg 2 the second leg fails and the
    // third succeeds again; 0 fails none.
    return !fail_leg || legs.size() != *fail_leg;
  }

  std::function<std::optional<PlanarPose>()> pose_at;
  std::vector<Leg> legs;
  std::optional<std::size_t> fail_leg;
};

// A goal handle of one action as its execute operation sees it, for the paths where no
// client could hear the end (ROS has shut down).
template<typename ActionT>
class FakeActionGoal : public rf::ActionGoal<ActionT>
{
public:
  using typename rf::ActionGoal<ActionT>::Goal;
  using typename rf::ActionGoal<ActionT>::Result;
  explicit FakeActionGoal(Goal goal)
  : goal_(std::move(goal)) {}
  bool is_cancel_requested() const override {return false;}
  void canceled() override {marks.push_back("canceled");}
  const Goal & goal() const override {return goal_;}
  void succeed(const Result &) override {marks.push_back("succeeded");}
  // Keeps a copy of the result for the test to inspect; succeed() records only its mark.
  void abort(const Result & result) override
  {
    marks.push_back("aborted");
    aborted_with = result;
  }
  bool marked_canceled() const override {return false;}

  // The ending calls in order, so a goal ended twice shows two entries.
  std::vector<std::string> marks;
  std::optional<Result> aborted_with;

private:
  Goal goal_;
};

inline geometry_msgs::msg::Pose goal_pose(double x, double y)
{
  geometry_msgs::msg::Pose pose;
  pose.position.x = x;
  pose.position.y = y;
  // With x, y and z zero this is the identity rotation: heading 0.
  pose.orientation.w = 1.0;
  return pose;
}


}  // namespace route_follower_test
