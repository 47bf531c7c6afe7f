// Lightweight tag-localized route follower.
//
// This node intentionally does not start Nav2, costmaps, planners, controllers, or
// lidar. It exposes the same action names Tarvos's navigation blocks already use
// and drives directly from the tag-localized map -> base_footprint TF.
//
// When a GeoJSON route graph is provided (via route_graph_file param or
// TARVOS_GRAPH_FILE env var), navigate_to_pose and follow_waypoints goals are
// planned through the graph using Dijkstra before executing, so the robot follows
// collision-free paths around corners instead of driving straight-line shortcuts.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/pose_with_covariance_stamped.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "korvane_common/absence_watch.hpp"
#include "korvane_common/node_settings.hpp"
#include "korvane_route_follower/drive_checks.hpp"
#include "korvane_route_follower/go_to_pose.hpp"
#include "korvane_route_follower/leg_check.hpp"
#include "korvane_route_follower/monotonic_clock.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "korvane_route_follower/route_track.hpp"
#include "nav2_msgs/action/follow_waypoints.hpp"
#include "nav2_msgs/action/navigate_to_pose.hpp"
#include "nav_msgs/msg/path.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/int32.hpp"
#include "std_msgs/msg/string.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/transform_listener.h"

namespace korvane_route_follower
{

/// What the driving needs of an action goal, whichever action it belongs to: whether a cancel
/// request is pending, the cancelled transition, and whether a newer goal has taken over.
class GoalControl
{
public:
  virtual ~GoalControl() = default;
  virtual bool is_cancel_requested() const = 0;
  virtual void canceled() = 0;
  /// True once a newer goal has been accepted: this one stops at its next check.
  virtual bool is_preempted() const {return false;}
};

/// An executing goal of one action as its execute operation sees it: the request, the two
/// final marks it makes itself, and whether the driving has marked it canceled. A canceled
/// mark is recorded and takes effect when the execute operation returns, with the result it
/// returns.
template<typename ActionT>
class ActionGoal : public GoalControl
{
public:
  using Goal = typename ActionT::Goal;
  using Result = typename ActionT::Result;
  virtual const Goal & goal() const = 0;
  virtual void succeed(const Result & result) = 0;
  virtual void abort(const Result & result) = 0;
  virtual bool marked_canceled() const = 0;
};

/// The node's settings, declared once at start-up.
struct MarkerTrailSettings
{
  std::string map_frame;
  std::string base_frame;
  /// The odometry frame: the progress rule counts only motion that odom_frame -> base_frame
  /// shows too.
  std::string odom_frame;
  double xy_tolerance = 0.0;
  double graph_xy_tolerance = 0.0;
  double yaw_tolerance = 0.0;
  double heading_stop_threshold = 0.0;
  double max_graph_segment_length = 0.0;
  double max_linear = 0.0;
  double max_angular = 0.0;
  double k_linear = 0.0;
  double k_angular = 0.0;
  double control_hz = 0.0;
  double tf_timeout = 0.0;
  bool require_initial_tag_fix = true;
  double startup_tag_timeout = 0.0;
  double camera_startup_timeout = 0.0;
  /// Seconds: an older robot pose is not driven on.
  double pose_timeout_s = 0.0;
  /// Metres: with a route graph, a goal or a start farther than this from the node it joins
  /// the graph at is refused.
  double max_goal_graph_distance_m = 0.0;
  /// The site map description (empty: none); the legs between the graph and the robot or the
  /// goal must cross only its free cells.
  std::string map_yaml_file;
  /// Seconds a goal may command motion without the pose moving or turning before it is
  /// aborted.
  double progress_timeout_s = 0.0;
  /// Metres: the localization's jump gate. A believed pose that moves farther between two
  /// readings was corrected by a new fix.
  double max_correction_distance = 0.0;
  /// Metres: the robot has left its route when farther than the larger of this and
  /// max_correction_distance from the rest of it, and then joins it again.
  double max_route_departure_m = 0.0;
  /// Metres: a believed pose in an occupied cell this near a free one is taken at the free
  /// cell for the leg checks.
  double localization_step_m = 0.0;
  /// This many pose jumps within pose_jump_window_s abort the goal.
  std::int64_t max_pose_jumps = 0;
  double pose_jump_window_s = 0.0;
  /// Metres: once the localization publishes a bound, a goal whose bound grows past this is
  /// stopped and aborted (drift stops the robot before it reaches a wall).
  double max_drive_uncertainty_m = 0.0;
  /// Metres: a goal ends SUCCEEDED only with the bound within this and the fix confirmed.
  double max_goal_uncertainty_m = 0.0;

  /// The departure bound the driving uses: never below the localization's jump gate, which
  /// ordinary corrections stay within.
  double departure_bound_m() const
  {
    return max_route_departure_m > max_correction_distance ?
           max_route_departure_m : max_correction_distance;
  }
};

}  // namespace korvane_route_follower

class MarkerTrailNode : public rclcpp::Node
{
public:
  using Position = korvane_route_follower::Position;
  using PlanarPose = korvane_route_follower::PlanarPose;
  using PoseReading = korvane_route_follower::PoseReading;
  using GoalControl = korvane_route_follower::GoalControl;
  using NavigateToPose = nav2_msgs::action::NavigateToPose;
  using FollowWaypoints = nav2_msgs::action::FollowWaypoints;

  /// Reads the settings (a numeric text that is not a number, or a value outside its row's
  /// range, throws korvane_common::ValueError), loads the route graph and the
  /// site map and creates the topics and the two action servers. `clock` serves every wait
  /// and message age.
  explicit MarkerTrailNode(
    std::shared_ptr<korvane_route_follower::MonotonicClock> clock =
    std::make_shared<korvane_route_follower::SteadyClock>(),
    const rclcpp::NodeOptions & options = rclcpp::NodeOptions());
  ~MarkerTrailNode() override;

  /// The node's parameters, in their order of declaration, with the defaults the environment
  /// gives now; a number variable that is not a number throws korvane_common::ValueError.
  static std::vector<korvane_common::SettingRow> settings_table();

  const korvane_route_follower::MarkerTrailSettings & settings() const {return settings_;}
  const std::optional<korvane_route_follower::RouteGraph> & route_graph() const
  {
    return route_graph_;
  }
  const std::optional<korvane_route_follower::LegCheck> & site_map() const {return site_map_;}

  /// Ends every goal thread and waits for it: the loops see the node closing and return.
  /// The destructor calls it; a derived class whose overrides the goals call calls it in its
  /// own destructor.
  void end_goals();

  /// Every goal of both actions is accepted, whatever it holds (the request is not read).
  rclcpp_action::GoalResponse accept_goal();
  /// Stops the robot at once, then accepts: the executing goal ends at its next check.
  rclcpp_action::CancelResponse accept_cancel();


  /// The whole of one goal of each action. A pose that is not finite aborts the goal at once;
  /// otherwise the goal waits for any older goal to end, then for the start-up fix, and
  /// drives through the route graph.
  NavigateToPose::Result execute_navigate_to_pose(
    korvane_route_follower::ActionGoal<NavigateToPose> & goal_handle);
  FollowWaypoints::Result execute_follow_waypoints(
    korvane_route_follower::ActionGoal<FollowWaypoints> & goal_handle);

  /// Keeps the source text. The source "lost" stops a driving robot at once; goals are then
  /// aborted until the source names a tag again.
  void on_localization_source(const std_msgs::msg::String & msg);
  void on_vision_output(const std_msgs::msg::String & msg);
  std::string localization_source() const;
  /// True from a "lost" source until a source that names a tag.
  bool localization_lost() const {return lost_.load();}
  /// The localization's newest bound and confirmation: its pose's covariance keeps the
  /// position and heading bounds, its confirmation topic whether tags vouch for the fix.
  void on_localization_pose(const geometry_msgs::msg::PoseWithCovarianceStamped & msg);
  void on_localization_confirmed(const std_msgs::msg::Bool & msg);
  /// The newest bound with the newest confirmation (false before one arrives); absent until
  /// the localization has published a pose, and then the goals are driven without a bound.
  std::optional<korvane_route_follower::LocalizationBound> localization_bound() const;

  /// Publishes one zero Twist on /cmd_vel; a failing publish is dropped.
  void stop();

  /// Publish the ordered route nodes (map frame) for UI visualization.
  void publish_planned_path(const std::vector<Position> & nodes);
  /// Publish which node along the planned path is the current target.
  void publish_active_node(std::int32_t index);
  /// Clear the planned path / active node so a finished route leaves the map.
  void clear_route();

  /// Blocks until the localization source names a tag (true), a phase times out, ROS shuts
  /// down, the localization is lost or `goal` is pre-empted (false).
  bool wait_for_initial_tag_fix(const GoalControl * goal = nullptr);

  /// The robot's pose in map_frame from the latest transform, or absent: when the lookup
  /// fails (logged at WARN) and when the transform is older than pose_timeout_s of the node's
  /// ROS clock (with its age).
  virtual PoseReading read_pose();
  /// The pose of read_pose alone.
  std::optional<PlanarPose> current_pose() {return read_pose().pose;}

  /// One go-to-pose leg; true when reached, false when cancelled, pre-empted, aborted (no
  /// fresh pose, no progress, localization lost), ended for a new plan or ROS shut down.
  virtual bool drive_to_pose(
    GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label,
    bool skip_yaw_align = false, std::optional<double> xy_tolerance = std::nullopt,
    std::optional<double> heading_stop_threshold = std::nullopt);

  std::vector<Position> densify_graph_waypoints(
    const Position & start, const std::vector<Position> & waypoints) const;

  /// Drive to pose via the route graph when available, otherwise drive direct.
  /// With a graph configured the goal is never driven direct: a graph that did not load, no
  /// pose within 3 s, a goal or start too far from the graph or without a clear leg to it, or
  /// no path on it refuse the goal (false, with an error line and a zero command) before any
  /// motion. A pose that jumps while driving stops the robot, and the route is planned again
  /// from there.
  bool plan_and_drive(
    GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label);

private:
  // What one goal pose's driving carries from leg to leg; defined with the driving.
  struct GoalDrive;
  enum class FixWait { ready, failed, lost };

  // A server of one action on this node: every goal accepted, each run on a thread of its own.
  template<typename ActionT>
  typename rclcpp_action::Server<ActionT>::SharedPtr make_server(
    const char * action, typename ActionT::Result (MarkerTrailNode::*execute)(
      korvane_route_follower::ActionGoal<ActionT> &), const char * name);
  template<typename ActionT>
  void start_goal(
    std::shared_ptr<rclcpp_action::ServerGoalHandle<ActionT>> handle,
    typename ActionT::Result (MarkerTrailNode::*execute)(
      korvane_route_follower::ActionGoal<ActionT> &),
    const char * name);
  template<typename ActionT>
  void end_preempted(
    korvane_route_follower::ActionGoal<ActionT> & goal, const std::string & label,
    const typename ActionT::Result & result);
  // True while the loops may go on: ROS runs and the node is not being destroyed.
  bool running();
  // The checks of every step: a pending cancel stops the robot and marks the goal canceled
  // (logged under `cancel_label` when given), a newer goal stops the robot, a lost
  // localization stops it with an error; true for any of them.
  bool stop_if_interrupted(GoalControl & goal, const std::string * cancel_label = nullptr);
  // The error of a goal refused or ended because the localization is lost.
  void log_lost(const std::string & label);
  // True, after the error line, when the localization's bound has grown past the driving
  // limit.
  bool too_uncertain_to_drive(const std::string & label);
  // True when the bound at the goal lets it end SUCCEEDED (or none was ever published);
  // false after the error line that says why not.
  bool vouched_at_goal(const std::string & label);
  // The route or direct drive of plan_and_drive, up to the goal pose reached.
  bool drive_goal_pose(
    GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label);
  FixWait wait_for_fix(const GoalControl * goal);
  // After a failed lookup: the WARN, when due, that odom_frame to base_frame is missing,
  // without which no pose can be read.
  void watch_odometry_link();
  // read_pose, noting the time of a fresh pose and, at a goal's start, a chain that is static.
  PoseReading take_reading();
  // The robot is held still without a fresh pose (`reading` is stale or its lookup failed): a
  // throttled warning, and true with an error once the goal has been without a fresh pose for
  // too long.
  bool give_up_on_stale_pose(const std::string & label, const PoseReading & reading);
  // The node `point` (the goal, or the robot's start: `what`) joins the graph at within
  // max_goal_graph_distance_m, or absent after the error line that says why it cannot.
  std::optional<korvane_route_follower::NodeId> graph_node_for(
    const std::string & label, const char * what, const Position & point,
    korvane_route_follower::LegDirection direction, const Position & goal);
  // The route points from the robot at `start`, which joins the graph at `start_node`, to
  // `goal_node`; absent without a path.
  std::optional<std::vector<Position>> route_from(
    const Position & start, korvane_route_follower::NodeId start_node,
    korvane_route_follower::NodeId goal_node, const Position & goal);
  // The route points from the robot at `start` to `goal_node`, the node `goal` joins the
  // graph at, or absent after the error line of a start that cannot join the graph or a goal
  // without a path.
  std::optional<std::vector<Position>> plan_route(
    const std::string & label, const PlanarPose & start, korvane_route_follower::NodeId goal_node,
    const Position & goal);
  // The route on from the robot at `current`, which has left the route of the goal's drive:
  // from the nearest point of the remaining route a clear leg reaches, else from the nearest
  // node one reaches. Without either the robot is held still and tries again, with fresh
  // poses in `current`, for progress_timeout_s; absent once the goal ends (with its line).
  std::optional<std::vector<Position>> join_route_again(
    GoalControl & goal_handle, PlanarPose & current, korvane_route_follower::NodeId goal_node,
    const Position & goal);
  // The legs of one route and the final leg; false as a leg is (a new plan is then due when
  // the goal's drive says so).
  bool drive_route(
    GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label,
    const std::vector<Position> & route, const Position & start);
  // The checks of a step against the route being driven: true when the leg ends here, with
  // the robot off its route (a new plan is due), past its sub-goal (the next ones are taken
  // from where it is), or without a clear leg to a sub-goal it was moved away from.
  bool leaves_route(
    GoalDrive & drive, const korvane_route_follower::LegTarget & target,
    const PlanarPose & current, std::optional<double> jumped);
  // The route left to drive from the robot at `current` driving to `target`: along the route
  // being driven, else straight to the target.
  double remaining_route(
    const GoalDrive & drive, const korvane_route_follower::LegTarget & target,
    const PlanarPose & current) const;
  // The farthest a sub-goal lies from the robot when its leg begins, and then some: two steps.
  double reach_bound() const;
  // Where the robot at `robot` is placed for the leg checks (see LegCheck::free_point_near).
  Position leg_point(const Position & robot) const;
  void publish_command(const geometry_msgs::msg::Twist & twist);

  std::shared_ptr<korvane_route_follower::MonotonicClock> clock_;
  korvane_route_follower::MarkerTrailSettings settings_;
  std::optional<korvane_route_follower::RouteGraph> route_graph_;
  // A route graph file is configured: goals are never driven direct, also when it did not
  // load (graph_problem_ then says why).
  bool graph_configured_ = false;
  std::string graph_problem_;
  std::optional<korvane_route_follower::LegCheck> site_map_;
  std::shared_ptr<tf2_ros::Buffer> tf_buffer_;
  std::shared_ptr<tf2_ros::TransformListener> tf_listener_;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr cmd_pub_;
  rclcpp::Publisher<nav_msgs::msg::Path>::SharedPtr planned_path_pub_;
  rclcpp::Publisher<std_msgs::msg::Int32>::SharedPtr active_node_pub_;
  mutable std::mutex source_mutex_;
  std::string localization_source_ = "unknown";
  // Nanoseconds of clock_ at the latest vision message; kNoVision before the first.
  static constexpr std::int64_t kNoVision = INT64_MIN;
  std::atomic<std::int64_t> latest_vision_ns_{kNoVision};
  // Set by a "lost" source, cleared by one that names a tag.
  std::atomic<bool> lost_{false};
  // Goals between the start and the end of their execute operation.
  std::atomic<int> executing_goals_{0};
  // Nanoseconds of clock_ at the latest fresh pose; kNoPose before the first.
  static constexpr std::int64_t kNoPose = INT64_MIN;
  std::atomic<std::int64_t> last_fresh_pose_ns_{kNoPose};
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr localization_sub_;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr vision_sub_;
  rclcpp::Subscription<geometry_msgs::msg::PoseWithCovarianceStamped>::SharedPtr bound_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr confirmed_sub_;
  // The localization's newest bound (absent before its first pose) and confirmation.
  mutable std::mutex bound_mutex_;
  std::optional<korvane_route_follower::LocalizationBound> bound_;
  bool confirmed_ = false;
  korvane_route_follower::StaleVisionWarning stale_vision_;
  korvane_route_follower::StalePoseWatch stale_pose_;
  // odom_frame to base_frame missing for longer than 1 s of clock_ is warned of, then at most
  // every 10 s; read by the goal threads under its mutex.
  std::mutex odometry_link_mutex_;
  korvane_common::AbsenceWatch odometry_link_{1000000000, 10000000000};
  rclcpp_action::Server<NavigateToPose>::SharedPtr nav_server_;
  rclcpp_action::Server<FollowWaypoints>::SharedPtr waypoint_server_;
  // Serialises the publishing of commands with the shut-down stop, after which only zero
  // commands go out.
  std::mutex cmd_mutex_;
  bool halted_ = false;
  // The zero Twist that must reach /cmd_vel before a shutdown closes the publisher.
  rclcpp::PreShutdownCallbackHandle pre_shutdown_;
  // One goal drives at a time: the newest accepted goal's number, and the turn every goal
  // takes before its fix wait and driving.
  std::atomic<std::uint64_t> newest_goal_{0};
  std::mutex drive_turn_;
  // The drive of the goal pose being driven; only the goal that holds drive_turn_ sets it.
  GoalDrive * drive_ = nullptr;
  std::atomic<bool> closing_{false};
  struct GoalThread
  {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::list<GoalThread> goal_threads_;
};
