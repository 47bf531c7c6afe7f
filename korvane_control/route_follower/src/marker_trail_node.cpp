#include "korvane_route_follower/marker_trail_node.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "korvane_common/conversions.hpp"
#include "korvane_common/node_settings.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/text.hpp"
#include "korvane_route_follower/angles.hpp"
#include "tf2/exceptions.h"
#include "tf2/time.h"

namespace rf = korvane_route_follower;
using korvane_common::format_fixed;

namespace
{

// The environment variable's text, or the fallback when it is not set at all (a set but empty
// variable gives the empty text).
std::string env_or(const char * name, const char * fallback)
{
  const char * value = std::getenv(name);
  return value ? std::string(value) : std::string(fallback);
}

bool flag_default(const std::string & text)
{
  const std::string word = korvane_common::ascii_lower(korvane_common::strip(text));
  return !(word == "false" || word == "0" || word == "no");
}

rf::MarkerTrailSettings declare_settings(rclcpp::Node & node)
{
  const auto p = korvane_common::declare_settings(node, MarkerTrailNode::settings_table());
  rf::MarkerTrailSettings s;
  s.map_frame = p.text("map_frame");
  s.base_frame = p.text("base_frame");
  s.xy_tolerance = p.number("xy_tolerance");
  s.graph_xy_tolerance = p.number("graph_xy_tolerance");
  s.yaw_tolerance = p.number("yaw_tolerance");
  s.heading_stop_threshold = p.number("heading_stop_threshold");
  s.max_graph_segment_length = p.number("max_graph_segment_length");
  s.max_linear = p.number("max_linear");
  s.max_angular = p.number("max_angular");
  s.k_linear = p.number("k_linear");
  s.k_angular = p.number("k_angular");
  s.control_hz = p.number("control_hz");
  s.tf_timeout = p.number("tf_timeout");
  s.require_initial_tag_fix = p.flag("require_initial_tag_fix");
  s.startup_tag_timeout = p.number("startup_tag_timeout");
  s.camera_startup_timeout = p.number("camera_startup_timeout");
  s.pose_timeout_s = p.number("pose_timeout_s");
  s.max_goal_graph_distance_m = p.number("max_goal_graph_distance_m");
  s.map_yaml_file = std::string(korvane_common::strip(p.text("map_yaml_file")));
  s.progress_timeout_s = p.number("progress_timeout_s");
  s.max_correction_distance = p.number("max_correction_distance");
  s.odom_frame = p.text("odom_frame");
  s.max_route_departure_m = p.number("max_route_departure_m");
  s.localization_step_m = p.number("localization_step_m");
  s.max_pose_jumps = p.integer("max_pose_jumps");
  s.pose_jump_window_s = p.number("pose_jump_window_s");
  s.max_drive_uncertainty_m = p.number("max_drive_uncertainty_m");
  s.max_goal_uncertainty_m = p.number("max_goal_uncertainty_m");
  return s;
}

}  // namespace

std::vector<korvane_common::SettingRow> MarkerTrailNode::settings_table()
{
  using korvane_common::any_finite;
  using korvane_common::at_least;
  // A number variable's text is converted before the declaration, so a bad one fails
  // start-up even when the parameter itself is overridden. The segment length and the
  // control rate have floors of their own; a NaN time-out would never expire and a NaN gate
  // never close.
  const auto number = [](const char * name, const char * variable, const char * fallback,
      const char * unit, const char * description, korvane_common::SettingRange range) {
      return korvane_common::number_row(name, korvane_common::parse_float(env_or(variable,
        fallback)), unit, description, range).from_variable(variable);
    };
  const auto text = [](const char * name, const char * variable, const char * description) {
      return korvane_common::text_row(name, env_or(variable, ""), description)
             .from_variable(variable);
    };
  const auto non_negative = at_least(0.0);
  return {
    korvane_common::text_row("map_frame", env_or("TARVOS_TAG_MAP_FRAME", "map"),
      "frame of the goals and the planned path").from_variable("TARVOS_TAG_MAP_FRAME"),
    korvane_common::text_row("base_frame", env_or("TARVOS_TAG_BASE_FRAME", "base_footprint"),
      "robot frame looked up in map_frame").from_variable("TARVOS_TAG_BASE_FRAME"),
    number("xy_tolerance", "TARVOS_TAG_XY_TOLERANCE", "0.12", "m",
      "position tolerance of direct and final legs", non_negative),
    number("graph_xy_tolerance", "TARVOS_TAG_GRAPH_XY_TOLERANCE", "0.035", "m",
      "position tolerance of the steps between graph nodes", non_negative),
    number("yaw_tolerance", "TARVOS_TAG_YAW_TOLERANCE", "0.20", "rad",
      "heading tolerance at a goal", non_negative),
    number("heading_stop_threshold", "TARVOS_TAG_HEADING_STOP_THRESHOLD", "0.35", "rad",
      "heading error above which a step turns in place", non_negative),
    number("max_graph_segment_length", "TARVOS_TAG_MAX_GRAPH_SEGMENT_LENGTH", "0.08", "m",
      "longest step of a densified graph leg (at least 0.01)", any_finite()),
    number("max_linear", "TARVOS_TAG_MAX_LINEAR", "0.18", "m/s", "linear speed limit",
      non_negative),
    number("max_angular", "TARVOS_TAG_MAX_ANGULAR", "0.7", "rad/s", "angular speed limit",
      non_negative),
    number("k_linear", "TARVOS_TAG_K_LINEAR", "0.7", "1/s",
      "gain from distance to linear speed", non_negative),
    number("k_angular", "TARVOS_TAG_K_ANGULAR", "1.8", "1/s",
      "gain from heading error to angular speed", non_negative),
    number("control_hz", "TARVOS_TAG_CONTROL_HZ", "20.0", "Hz",
      "control loop rate (at least 1)", any_finite()),
    number("tf_timeout", "TARVOS_TAG_TF_TIMEOUT", "0.5", "s", "time-out of each pose lookup",
      non_negative),
    korvane_common::flag_row("require_initial_tag_fix",
      flag_default(env_or("TARVOS_TAG_REQUIRE_INITIAL_FIX", "1")),
      "wait for camera frames and a tag fix before driving")
    .from_variable("TARVOS_TAG_REQUIRE_INITIAL_FIX"),
    number("startup_tag_timeout", "TARVOS_TAG_STARTUP_FIX_TIMEOUT", "12.0", "s",
      "wait for a tag fix once camera frames flow", non_negative),
    number("camera_startup_timeout", "TARVOS_TAG_CAMERA_STARTUP_TIMEOUT", "120.0", "s",
      "wait for the first camera frame", non_negative),
    number("pose_timeout_s", "TARVOS_TAG_POSE_TIMEOUT_S", "0.5", "s",
      "a pose older than this is not driven on", non_negative),
    number("max_goal_graph_distance_m", "TARVOS_TAG_MAX_GOAL_GRAPH_DISTANCE_M", "1.5", "m",
      "farthest a goal or the start may be from the graph", non_negative),
    text("map_yaml_file", "TARVOS_MAP_YAML",
      "the site map the legs off the graph are checked on; empty: none"),
    number("progress_timeout_s", "TARVOS_TAG_PROGRESS_TIMEOUT_S", "10.0", "s",
      "no progress for this long aborts the goal", non_negative),
    // The tag localization reads the same variable for its jump gate, so both agree by default.
    number("max_correction_distance", "TARVOS_TAG_MAX_CORRECTION_DISTANCE", "0.75", "m",
      "a pose move beyond this between two readings is a jump (the localization's jump gate)",
      non_negative),
    korvane_common::text_row("odom_frame", env_or("TARVOS_TAG_ODOM_FRAME", "odom"),
      "odometry frame; progress counts only motion that odom_frame -> base_frame also shows")
    .from_variable("TARVOS_TAG_ODOM_FRAME"),
    number("max_route_departure_m", "TARVOS_TAG_MAX_ROUTE_DEPARTURE_M", "0.5", "m",
      "the robot joins its route again only when farther than this (at least "
      "max_correction_distance) from the remaining route", non_negative),
    // The free cell is searched for around the pose; a reach beyond a metre is no localization
    // step but a different place.
    number("localization_step_m", "TARVOS_TAG_LOCALIZATION_STEP_M", "0.3", "m",
      "a believed pose in an occupied cell within this of a free cell is taken at the nearest "
      "free cell for the leg checks", korvane_common::between(0.0, 1.0)),
    korvane_common::integer_row("max_pose_jumps",
      korvane_common::parse_int(env_or("TARVOS_TAG_MAX_POSE_JUMPS", "3")), "",
      "this many pose jumps within pose_jump_window_s abort the goal", at_least(1.0))
    .from_variable("TARVOS_TAG_MAX_POSE_JUMPS"),
    number("pose_jump_window_s", "TARVOS_TAG_POSE_JUMP_WINDOW_S", "30.0", "s",
      "window of max_pose_jumps", non_negative),
    // No more than the graph builders' wall clearance: drift stops the robot before a wall.
    number("max_drive_uncertainty_m", "TARVOS_TAG_MAX_DRIVE_UNCERTAINTY_M", "0.25", "m",
      "a localization bound past this stops and aborts the goal", korvane_common::above(0.0)),
    number("max_goal_uncertainty_m", "TARVOS_TAG_MAX_GOAL_UNCERTAINTY_M", "0.3", "m",
      "a goal ends SUCCEEDED only with the localization bound within this and the fix "
      "confirmed", korvane_common::above(0.0)),
    text("route_graph_file", "TARVOS_GRAPH_FILE",
      "the route graph (GeoJSON); empty: goals are driven direct"),
  };
}

namespace
{

bool is_regular_file(const std::string & path)
{
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool names_a_tag(const std::string & source)
{
  return source.rfind("tag:", 0) == 0;
}

// The source the tag localization publishes while its sightings disagree with its fix and
// with each other: its map -> odom is kept but cannot be vouched for.
constexpr const char * kLostSource = "lost";

std::string point_text(double x, double y)
{
  return "(" + format_fixed(x, 3) + ", " + format_fixed(y, 3) + ")";
}

geometry_msgs::msg::Pose pose_at(const rf::Position & at)
{
  geometry_msgs::msg::Pose pose;
  pose.position.x = at.x;
  pose.position.y = at.y;
  pose.orientation.w = 1.0;
  return pose;
}

// The goal fields the driving reads. A NaN in any of them would never be reached (the loop
// drives or turns forever), an infinity drives away at full speed.
bool is_finite_goal(const geometry_msgs::msg::Pose & pose)
{
  const auto & q = pose.orientation;
  return std::isfinite(pose.position.x) && std::isfinite(pose.position.y) &&
         std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Counts a goal from the start to the end of its execute operation.
class Executing
{
public:
  explicit Executing(std::atomic<int> & count)
  : count_(count) {++count_;}
  ~Executing() {--count_;}
  Executing(const Executing &) = delete;
  Executing & operator=(const Executing &) = delete;

private:
  std::atomic<int> & count_;
};

// A goal of the action server, seen by its execute operation. The canceled mark of the
// driving is kept until the execute operation returns, so the goal ends with the result it
// returns then; every goal that is still active at that point is aborted explicitly, since a
// handle dropped unfinished would end CANCELED.
template<typename ActionT>
class ServerGoal : public rf::ActionGoal<ActionT>
{
public:
  using Handle = rclcpp_action::ServerGoalHandle<ActionT>;
  using typename rf::ActionGoal<ActionT>::Goal;
  using typename rf::ActionGoal<ActionT>::Result;

  ServerGoal(
    std::shared_ptr<Handle> handle, const std::atomic<std::uint64_t> & newest,
    std::uint64_t number)
  : handle_(std::move(handle)), newest_(newest), number_(number) {}

  bool is_cancel_requested() const override {return !canceled_ && handle_->is_canceling();}
  void canceled() override {canceled_ = true;}
  bool is_preempted() const override {return newest_.load() != number_;}
  const Goal & goal() const override {return *handle_->get_goal();}
  void succeed(const Result & result) override
  {
    handle_->succeed(std::make_shared<Result>(result));
  }
  void abort(const Result & result) override
  {
    handle_->abort(std::make_shared<Result>(result));
  }
  bool marked_canceled() const override {return canceled_;}

  // Completes the goal once its execute operation has returned `result`.
  void finish(const Result & result)
  {
    if (canceled_ && handle_->is_canceling()) {
      handle_->canceled(std::make_shared<Result>(result));
    } else if (handle_->is_active()) {
      abort(result);
    }
  }
  // After an error: aborted with an empty result unless it has already ended.
  void abort_if_active()
  {
    if (handle_->is_active()) {
      abort(Result());
    }
  }

private:
  std::shared_ptr<Handle> handle_;
  const std::atomic<std::uint64_t> & newest_;
  const std::uint64_t number_;
  std::atomic<bool> canceled_{false};
};

}  // namespace

// What one goal pose's driving keeps from leg to leg.
struct MarkerTrailNode::GoalDrive
{
  GoalDrive(std::string goal_label, const rf::MarkerTrailSettings & s, bool follows_route)
  : label(std::move(goal_label)), jump(s.max_correction_distance),
    jumps(s.max_pose_jumps, s.pose_jump_window_s), progress(s.progress_timeout_s),
    follows_route(follows_route) {}

  std::string label;  // the goal's own label, for the lines that end or re-plan it
  rf::PoseJumpTest jump;
  rf::JumpCounter jumps;
  rf::ProgressRule progress;
  // Driving a planned route: a robot that leaves it ends the leg, to join it again.
  bool follows_route;
  bool chain_checked = false;
  // The route being driven, and while a sub-goal is driven, its arc along it.
  std::optional<rf::RouteTrack> track;
  std::optional<double> subgoal_s;
  // Set when a sub-goal's leg ended because the route ahead of the robot begins beyond it.
  std::optional<rf::RouteTrack::Retake> retarget;
  // Set when a leg ended for a new plan: what happened, and the pose to plan from.
  std::optional<std::string> replan;
  PlanarPose replan_from;
};

namespace
{

// Makes `drive` the node's goal drive for as long as it lives.
template<typename Drive>
class DriveScope
{
public:
  DriveScope(Drive *& slot, Drive & drive)
  : slot_(slot)
  {
    slot_ = &drive;
  }
  ~DriveScope() {slot_ = nullptr;}
  DriveScope(const DriveScope &) = delete;
  DriveScope & operator=(const DriveScope &) = delete;

private:
  Drive *& slot_;
};

}  // namespace

MarkerTrailNode::MarkerTrailNode(
  std::shared_ptr<rf::MonotonicClock> clock, const rclcpp::NodeOptions & options)
: rclcpp::Node("marker_trail_node", options),
  clock_(std::move(clock))
{
  settings_ = declare_settings(*this);
  const std::string graph_file =
    std::string(korvane_common::strip(get_parameter("route_graph_file").as_string()));

  graph_configured_ = !graph_file.empty();
  if (!graph_file.empty() && is_regular_file(graph_file)) {
    try {
      const double load_start = clock_->now_seconds();
      route_graph_.emplace(graph_file);
      const double load_seconds = clock_->now_seconds() - load_start;
      RCLCPP_INFO(
        get_logger(), "route graph loaded: %s (%zu nodes)", graph_file.c_str(),
        route_graph_->node_count());
      // Each connection of the file gives two adjacency entries.
      RCLCPP_INFO(
        get_logger(), "route graph read in %s s: %zu nodes, %zu edges",
        format_fixed(load_seconds, 3).c_str(), route_graph_->node_count(),
        route_graph_->adjacency_entry_count() / 2);
    } catch (const std::exception & error) {
      graph_problem_ = "failed to load route graph " + graph_file + ": " + error.what();
      RCLCPP_ERROR(get_logger(), "%s", graph_problem_.c_str());
    }
  } else if (!graph_file.empty()) {
    graph_problem_ = "route_graph_file not found: " + korvane_common::quoted_text(graph_file);
    RCLCPP_WARN(get_logger(), "%s", graph_problem_.c_str());
  } else {
    RCLCPP_WARN(
      get_logger(), "%s",
      "No route graph file configured (route_graph_file param / TARVOS_GRAPH_FILE env). "
      "Driving direct \u2014 robot may cut corners.");
  }

  // The map the localization places its tags on; without it the legs off the graph are
  // bounded only by max_goal_graph_distance_m.
  if (!settings_.map_yaml_file.empty()) {
    try {
      site_map_.emplace(settings_.map_yaml_file);
      RCLCPP_INFO(
        get_logger(), "site map loaded: %s (%d x %d cells of %s m)",
        settings_.map_yaml_file.c_str(), site_map_->width(), site_map_->height(),
        korvane_common::double_text(site_map_->resolution()).c_str());
    } catch (const std::exception & error) {
      RCLCPP_ERROR(
        get_logger(), "failed to load site map %s: %s; the legs off the route graph are not "
        "checked against it", settings_.map_yaml_file.c_str(), error.what());
    }
  }

  // The buffer runs on a steady clock so lookup time-outs never wait on ROS time; the
  // listener spins its own thread, so transforms keep flowing while goals hold the
  // executor's threads and timed lookups really wait.
  tf_buffer_ = std::make_shared<tf2_ros::Buffer>(std::make_shared<rclcpp::Clock>(RCL_STEADY_TIME));
  tf_listener_ = std::make_shared<tf2_ros::TransformListener>(*tf_buffer_, this, true);

  cmd_pub_ = create_publisher<geometry_msgs::msg::Twist>("/cmd_vel", rclcpp::QoS(10));
  const rclcpp::QoS latched = rclcpp::QoS(rclcpp::KeepLast(1)).transient_local();
  planned_path_pub_ =
    create_publisher<nav_msgs::msg::Path>("/tarvos/tag_route/planned_path", latched);
  active_node_pub_ =
    create_publisher<std_msgs::msg::Int32>("/tarvos/tag_route/active_node", latched);

  localization_sub_ = create_subscription<std_msgs::msg::String>(
    "/tarvos/tag_localization/source", rclcpp::QoS(10),
    [this](const std_msgs::msg::String & msg) {on_localization_source(msg);});
  vision_sub_ = create_subscription<std_msgs::msg::String>(
    "/tarvos/vision/output", rclcpp::QoS(10),
    [this](const std_msgs::msg::String & msg) {on_vision_output(msg);});
  bound_sub_ = create_subscription<geometry_msgs::msg::PoseWithCovarianceStamped>(
    "/tarvos/tag_localization/pose", rclcpp::QoS(10),
    [this](const geometry_msgs::msg::PoseWithCovarianceStamped & msg) {
      on_localization_pose(msg);
    });
  confirmed_sub_ = create_subscription<std_msgs::msg::Bool>(
    "/tarvos/tag_localization/confirmed", rclcpp::QoS(10),
    [this](const std_msgs::msg::Bool & msg) {on_localization_confirmed(msg);});

  // Each accepted goal runs on a thread of its own: the accepted callback returns at once, so
  // both executor threads stay free for the subscriptions and cancel requests.
  nav_server_ = make_server<NavigateToPose>(
    "navigate_to_pose", &MarkerTrailNode::execute_navigate_to_pose, "navigate_to");
  waypoint_server_ = make_server<FollowWaypoints>(
    "follow_waypoints", &MarkerTrailNode::execute_follow_waypoints, "follow_waypoints");

  // A shutdown signal closes the context before main's clean-up could publish; the zero
  // velocity goes out from here while publishing still works, and no later command of a
  // driving goal can follow it.
  pre_shutdown_ = get_node_base_interface()->get_context()->add_pre_shutdown_callback(
    [this]() {
      std::lock_guard<std::mutex> lock(cmd_mutex_);
      halted_ = true;
      try {
        cmd_pub_->publish(geometry_msgs::msg::Twist());
      } catch (...) {
      }
    });

  const auto & s = settings_;
  RCLCPP_INFO(
    get_logger(),
    "marker_trail_node ready: frames=%s->%s xy_tol=%s graph_xy_tol=%s yaw_tol=%s "
    "heading_stop=%s max_graph_segment=%s max_linear=%s max_angular=%s "
    "require_initial_tag_fix=%s",
    s.map_frame.c_str(), s.base_frame.c_str(), format_fixed(s.xy_tolerance, 2).c_str(),
    format_fixed(s.graph_xy_tolerance, 3).c_str(), format_fixed(s.yaw_tolerance, 2).c_str(),
    format_fixed(s.heading_stop_threshold, 2).c_str(),
    format_fixed(s.max_graph_segment_length, 2).c_str(), format_fixed(s.max_linear, 2).c_str(),
    format_fixed(s.max_angular, 2).c_str(), korvane_common::bool_text(s.require_initial_tag_fix));
  if (!route_graph_) {
    RCLCPP_WARN(
      get_logger(), "%s",
      "Tag route follower has no route graph and no lidar obstacle avoidance; keep tag "
      "navigation slow and supervise the robot.");
  } else {
    RCLCPP_WARN(
      get_logger(), "%s",
      "Tag route follower has no lidar obstacle avoidance; using route graph for path "
      "planning around walls.");
  }
}

MarkerTrailNode::~MarkerTrailNode()
{
  end_goals();
  get_node_base_interface()->get_context()->remove_pre_shutdown_callback(pre_shutdown_);
}

void MarkerTrailNode::end_goals()
{
  closing_ = true;
  std::list<GoalThread> threads;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    threads.swap(goal_threads_);
  }
  for (GoalThread & goal : threads) {
    goal.thread.join();
  }
}

bool MarkerTrailNode::running()
{
  return !closing_ && rclcpp::ok(get_node_base_interface()->get_context());
}

rclcpp_action::GoalResponse MarkerTrailNode::accept_goal()
{
  return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
}

rclcpp_action::CancelResponse MarkerTrailNode::accept_cancel()
{
  stop();
  return rclcpp_action::CancelResponse::ACCEPT;
}

template<typename ActionT>
typename rclcpp_action::Server<ActionT>::SharedPtr MarkerTrailNode::make_server(
  const char * action, typename ActionT::Result (MarkerTrailNode::*execute)(
    rf::ActionGoal<ActionT> &), const char * name)
{
  using Handle = rclcpp_action::ServerGoalHandle<ActionT>;
  return rclcpp_action::create_server<ActionT>(
    this, action,
    [this](const rclcpp_action::GoalUUID &, std::shared_ptr<const typename ActionT::Goal>) {
      return accept_goal();
    },
    [this](std::shared_ptr<Handle>) {return accept_cancel();},
    [this, execute, name](std::shared_ptr<Handle> handle) {
      start_goal<ActionT>(std::move(handle), execute, name);
    });
}

template<typename ActionT>
void MarkerTrailNode::start_goal(
  std::shared_ptr<rclcpp_action::ServerGoalHandle<ActionT>> handle,
  typename ActionT::Result (MarkerTrailNode::*execute)(rf::ActionGoal<ActionT> &),
  const char * name)
{
  // The newest goal wins: every older one stops at its next check.
  const std::uint64_t number = ++newest_goal_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(threads_mutex_);
  for (auto it = goal_threads_.begin(); it != goal_threads_.end(); ) {
    if (*it->done) {
      it->thread.join();
      it = goal_threads_.erase(it);
    } else {
      ++it;
    }
  }
  std::thread thread([this, handle = std::move(handle), number, done, execute, name]() {
      ServerGoal<ActionT> goal(handle, newest_goal_, number);
      try {
        goal.finish((this->*execute)(goal));
      } catch (const std::exception & error) {
        // An error leaving this thread would end the process with the robot moving. Once the
        // context has shut down, the goal's terminal call throws by design (no result can reach
        // a client any more) after ending the goal: that is the normal end of a goal driving at
        // shutdown, not an error.
        if (rclcpp::ok(get_node_base_interface()->get_context())) {
          RCLCPP_ERROR(get_logger(), "%s: goal ended by an error: %s", name, error.what());
        }
        stop();
        try {
          goal.abort_if_active();
          clear_route();
        } catch (...) {
        }
      } catch (...) {
        RCLCPP_ERROR(get_logger(), "%s: goal ended by an unknown error", name);
        stop();
        try {
          goal.abort_if_active();
          clear_route();
        } catch (...) {
        }
      }
      *done = true;
    });
  goal_threads_.push_back({std::move(thread), done});
}

template<typename ActionT>
void MarkerTrailNode::end_preempted(
  rf::ActionGoal<ActionT> & goal, const std::string & label,
  const typename ActionT::Result & result)
{
  stop();
  RCLCPP_WARN(get_logger(), "%s: preempted by a newer goal", label.c_str());
  if (goal.is_cancel_requested()) {
    goal.canceled();
  } else {
    goal.abort(result);
  }
}

MarkerTrailNode::NavigateToPose::Result MarkerTrailNode::execute_navigate_to_pose(
  rf::ActionGoal<NavigateToPose> & goal_handle)
{
  NavigateToPose::Result result;
  const std::string label = "navigate_to";
  // Only the inner pose is read: its header is ignored and it is taken to be in map_frame.
  const geometry_msgs::msg::Pose pose = goal_handle.goal().pose.pose;
  if (!is_finite_goal(pose)) {
    RCLCPP_ERROR(
      get_logger(), "%s: goal pose is not finite; aborted without driving", label.c_str());
    goal_handle.abort(result);
    stop();
    return result;
  }
  const Executing executing(executing_goals_);
  if (localization_lost()) {
    log_lost(label);
    goal_handle.abort(result);
    stop();
    return result;
  }
  std::lock_guard<std::mutex> turn(drive_turn_);
  const FixWait fix = wait_for_fix(&goal_handle);
  if (goal_handle.is_preempted()) {
    end_preempted(goal_handle, label, result);
    return result;
  }
  if (fix != FixWait::ready) {
    if (fix == FixWait::lost) {
      log_lost(label);
    }
    goal_handle.abort(result);
    stop();
    return result;
  }
  if (plan_and_drive(goal_handle, pose, label)) {
    goal_handle.succeed(result);
  } else if (goal_handle.marked_canceled() || goal_handle.is_cancel_requested()) {
    // Canceled by the driving, or a cancel it has not seen: the goal ends as it stands.
  } else if (goal_handle.is_preempted()) {
    end_preempted(goal_handle, label, result);
  } else {
    goal_handle.abort(result);
  }
  stop();
  clear_route();
  return result;
}

MarkerTrailNode::FollowWaypoints::Result MarkerTrailNode::execute_follow_waypoints(
  rf::ActionGoal<FollowWaypoints> & goal_handle)
{
  FollowWaypoints::Result result;
  const auto poses = goal_handle.goal().poses;
  auto miss_all = [&result, &poses]() {
      result.missed_waypoints.clear();
      for (std::size_t i = 0; i < poses.size(); ++i) {
        result.missed_waypoints.push_back(static_cast<std::int32_t>(i));
      }
    };
  for (std::size_t i = 0; i < poses.size(); ++i) {
    if (!is_finite_goal(poses[i].pose)) {
      RCLCPP_ERROR(
        get_logger(), "follow_waypoints[%zu]: goal pose is not finite; aborted without driving",
        i);
      miss_all();
      goal_handle.abort(result);
      stop();
      return result;
    }
  }
  const Executing executing(executing_goals_);
  if (localization_lost()) {
    log_lost("follow_waypoints");
    miss_all();
    goal_handle.abort(result);
    stop();
    return result;
  }
  std::lock_guard<std::mutex> turn(drive_turn_);
  const FixWait fix = wait_for_fix(&goal_handle);
  if (goal_handle.is_preempted()) {
    miss_all();
    end_preempted(goal_handle, "follow_waypoints", result);
    return result;
  }
  if (fix != FixWait::ready) {
    if (fix == FixWait::lost) {
      log_lost("follow_waypoints");
    }
    miss_all();
    goal_handle.abort(result);
    stop();
    return result;
  }
  std::string label;
  bool preempted = false;
  for (std::size_t index = 0; index < poses.size(); ++index) {
    label = "follow_waypoints[" + std::to_string(index) + "]";
    if (goal_handle.is_cancel_requested()) {
      stop();
      goal_handle.canceled();
      return result;
    }
    if (goal_handle.is_preempted()) {
      preempted = true;
    } else if (plan_and_drive(goal_handle, poses[index].pose, label)) {
      continue;
    }
    result.missed_waypoints.push_back(static_cast<std::int32_t>(index));
    break;
  }
  if (result.missed_waypoints.empty()) {
    goal_handle.succeed(result);
  } else if (goal_handle.marked_canceled()) {
    // Canceled by the driving: the goal ends so, with this result.
  } else if (preempted || (goal_handle.is_preempted() && !goal_handle.is_cancel_requested())) {
    end_preempted(goal_handle, label, result);
  } else {
    goal_handle.abort(result);
  }
  stop();
  clear_route();
  return result;
}

void MarkerTrailNode::on_localization_source(const std_msgs::msg::String & msg)
{
  const std::string source = msg.data.empty() ? "unknown" : msg.data;
  {
    std::lock_guard<std::mutex> lock(source_mutex_);
    localization_source_ = source;
  }
  if (source == kLostSource) {
    // The zero goes out here, on the subscription's thread, rather than at the goal's next
    // step (which may wait for a transform lookup first); from here on no motion command is
    // published until the goal has ended.
    std::lock_guard<std::mutex> lock(cmd_mutex_);
    if (!lost_.exchange(true) && executing_goals_.load() > 0) {
      try {
        cmd_pub_->publish(geometry_msgs::msg::Twist());
      } catch (...) {
      }
    }
  } else if (names_a_tag(source)) {
    lost_ = false;
  }
}

void MarkerTrailNode::on_vision_output(const std_msgs::msg::String &)
{
  latest_vision_ns_.store(clock_->now_ns());
}

void MarkerTrailNode::on_localization_pose(
  const geometry_msgs::msg::PoseWithCovarianceStamped & msg)
{
  const rf::LocalizationBound bound = rf::bound_of_covariance(msg.pose.covariance);
  std::lock_guard<std::mutex> lock(bound_mutex_);
  bound_ = bound;
}

void MarkerTrailNode::on_localization_confirmed(const std_msgs::msg::Bool & msg)
{
  std::lock_guard<std::mutex> lock(bound_mutex_);
  confirmed_ = msg.data;
}

std::optional<rf::LocalizationBound> MarkerTrailNode::localization_bound() const
{
  std::lock_guard<std::mutex> lock(bound_mutex_);
  if (!bound_) {
    return std::nullopt;
  }
  // The newest of each: the two topics' messages need not be served in the order sent.
  rf::LocalizationBound bound = *bound_;
  bound.confirmed = confirmed_;
  return bound;
}

std::string MarkerTrailNode::localization_source() const
{
  std::lock_guard<std::mutex> lock(source_mutex_);
  return localization_source_;
}

void MarkerTrailNode::stop()
{
  std::lock_guard<std::mutex> lock(cmd_mutex_);
  try {
    cmd_pub_->publish(geometry_msgs::msg::Twist());
  } catch (...) {
    // Publishing fails once the context is gone; stop must stay safe during shut-down.
  }
}

void MarkerTrailNode::publish_command(const geometry_msgs::msg::Twist & twist)
{
  std::lock_guard<std::mutex> lock(cmd_mutex_);
  if (!halted_ && !lost_.load()) {
    cmd_pub_->publish(twist);
  }
}

bool MarkerTrailNode::stop_if_interrupted(GoalControl & goal, const std::string * cancel_label)
{
  if (goal.is_cancel_requested()) {
    stop();
    goal.canceled();
    if (cancel_label) {
      RCLCPP_WARN(get_logger(), "%s: canceled", cancel_label->c_str());
    }
    return true;
  }
  if (goal.is_preempted()) {
    stop();
    return true;
  }
  const std::string & label =
    drive_ ? drive_->label : cancel_label ? *cancel_label : std::string("goal");
  if (localization_lost()) {
    stop();
    log_lost(label);
    return true;
  }
  return too_uncertain_to_drive(label);
}

void MarkerTrailNode::log_lost(const std::string & label)
{
  RCLCPP_ERROR(get_logger(), "%s: localization lost; goal aborted", label.c_str());
}

namespace
{

// The line of a bound over `limit_m`.
std::string uncertain_line(const std::string & label, double bound_m, double limit_m)
{
  return label + ": localization uncertain by " + format_fixed(bound_m, 2) + " m (limit " +
         format_fixed(limit_m, 2) + " m); goal aborted";
}

}  // namespace

bool MarkerTrailNode::too_uncertain_to_drive(const std::string & label)
{
  const auto bound = localization_bound();
  if (!bound || bound->position_m <= settings_.max_drive_uncertainty_m) {
    return false;
  }
  stop();
  RCLCPP_ERROR(
    get_logger(), "%s",
    uncertain_line(label, bound->position_m, settings_.max_drive_uncertainty_m).c_str());
  return true;
}

bool MarkerTrailNode::vouched_at_goal(const std::string & label)
{
  const auto bound = localization_bound();
  if (!bound) {
    return true;
  }
  switch (rf::vouch_at_goal(*bound, settings_.max_goal_uncertainty_m)) {
    case rf::GoalVouch::vouched:
      return true;
    case rf::GoalVouch::uncertain:
      RCLCPP_ERROR(
        get_logger(), "%s",
        uncertain_line(label, bound->position_m, settings_.max_goal_uncertainty_m).c_str());
      return false;
    case rf::GoalVouch::unconfirmed:
      RCLCPP_ERROR(
        get_logger(), "%s: localization unconfirmed at the goal (no second tag has agreed "
        "with the fix); goal aborted", label.c_str());
      return false;
  }
  return false;
}

void MarkerTrailNode::publish_planned_path(const std::vector<Position> & nodes)
{
  nav_msgs::msg::Path msg;
  msg.header.stamp = now();
  msg.header.frame_id = settings_.map_frame;
  for (const Position & node : nodes) {
    geometry_msgs::msg::PoseStamped ps;
    ps.header = msg.header;
    ps.pose = pose_at(node);
    msg.poses.push_back(ps);
  }
  planned_path_pub_->publish(msg);
}

void MarkerTrailNode::publish_active_node(std::int32_t index)
{
  std_msgs::msg::Int32 msg;
  msg.data = index;
  active_node_pub_->publish(msg);
}

void MarkerTrailNode::clear_route()
{
  publish_planned_path({});
  publish_active_node(-1);
}

bool MarkerTrailNode::wait_for_initial_tag_fix(const GoalControl * goal)
{
  return wait_for_fix(goal) == FixWait::ready;
}

MarkerTrailNode::FixWait MarkerTrailNode::wait_for_fix(const GoalControl * goal)
{
  const auto & s = settings_;
  // A fix is ready to drive on once its bound, where the localization publishes one, is
  // within the driving limit: a first fix from a few sightings of one far tag is looser than
  // the fix they settle to within a second or two.
  const auto settled = [this]() {
      const auto bound = localization_bound();
      return !bound || bound->position_m <= settings_.max_drive_uncertainty_m;
    };
  if (!s.require_initial_tag_fix || (names_a_tag(localization_source()) && settled())) {
    return FixWait::ready;
  }
  RCLCPP_INFO(
    get_logger(),
    "Waiting for camera frames up to %ss, then startup AprilTag localization fix up to %ss...",
    format_fixed(s.camera_startup_timeout, 1).c_str(),
    format_fixed(s.startup_tag_timeout, 1).c_str());
  const std::int64_t start = clock_->now_ns();
  std::optional<std::int64_t> tag_wait_start;
  std::int64_t last_log = 0;
  while (running()) {
    if (goal && goal->is_preempted()) {
      return FixWait::failed;
    }
    const std::string source = localization_source();
    if (names_a_tag(source) && settled()) {
      RCLCPP_INFO(get_logger(), "Startup localization fix ready: %s", source.c_str());
      return FixWait::ready;
    }
    if (localization_lost()) {
      return FixWait::lost;
    }
    const std::int64_t now = clock_->now_ns();
    std::int64_t deadline_start = start;
    double deadline = s.camera_startup_timeout;
    const char * wait_label = "camera/vision frames";
    if (latest_vision_ns_.load() != kNoVision) {
      if (!tag_wait_start) {
        tag_wait_start = now;
        last_log = 0;
        RCLCPP_INFO(
          get_logger(), "Camera frames are flowing; waiting for mapped AprilTag localization fix...");
      }
      deadline_start = *tag_wait_start;
      deadline = s.startup_tag_timeout;
      wait_label = "AprilTag fix";
    }
    const double waited = static_cast<double>(now - deadline_start) * 1e-9;
    if (waited >= deadline && names_a_tag(source)) {
      // A fix that stayed too loose: the drive's own check gives the uncertain line.
      return FixWait::ready;
    }
    if (waited >= deadline) {
      RCLCPP_ERROR(
        get_logger(), "No startup %s after %ss; current source=%s. Not driving.", wait_label,
        format_fixed(deadline, 1).c_str(), localization_source().c_str());
      return FixWait::failed;
    }
    const std::int64_t elapsed = (now - deadline_start) / 1'000'000'000;
    if (elapsed > 0 && elapsed % 3 == 0 && elapsed != last_log) {
      RCLCPP_INFO(
        get_logger(), "Still waiting for %s; current source=%s", wait_label,
        localization_source().c_str());
      last_log = elapsed;
    }
    clock_->sleep_for_seconds(0.05);
  }
  return FixWait::failed;
}

rf::PoseReading MarkerTrailNode::read_pose()
{
  geometry_msgs::msg::TransformStamped transform;
  try {
    transform = tf_buffer_->lookupTransform(
      settings_.map_frame, settings_.base_frame, tf2::TimePointZero,
      tf2::durationFromSec(settings_.tf_timeout));
  } catch (const tf2::TransformException & error) {
    RCLCPP_WARN(get_logger(), "tag route waiting for localized TF: %s", error.what());
    watch_odometry_link();
    return {};
  }
  {
    std::lock_guard<std::mutex> lock(odometry_link_mutex_);
    odometry_link_.present();
  }
  // The latest transform of the chain carries the stamp of its oldest moving link: odometry
  // that stopped (or a map to odom that stopped) leaves it behind. Stamps are ROS time, so
  // the age is read on the node's ROS clock (simulated time included).
  const std::int64_t stamp = rclcpp::Time(transform.header.stamp).nanoseconds();
  const auto age = rf::transform_age(stamp, now().nanoseconds());
  if (age && *age > settings_.pose_timeout_s) {
    return {std::nullopt, age};
  }
  const auto & t = transform.transform;
  PoseReading reading{
    PlanarPose{t.translation.x, t.translation.y, rf::yaw_from_quaternion(t.rotation)},
    std::nullopt, !age};
  // Odometry alone shows whether the robot itself moved: the map pose also moves when a tag
  // fix corrects map -> odom. The chain above has just been read through it, so no wait.
  if (!settings_.odom_frame.empty() && settings_.odom_frame != settings_.map_frame) {
    try {
      const auto odom = tf_buffer_->lookupTransform(
        settings_.odom_frame, settings_.base_frame, tf2::TimePointZero).transform;
      reading.odom = PlanarPose{odom.translation.x, odom.translation.y,
        rf::yaw_from_quaternion(odom.rotation)};
    } catch (const tf2::TransformException &) {
      // Without odometry the map pose alone judges progress.
    }
  }
  return reading;
}

void MarkerTrailNode::watch_odometry_link()
{
  const auto & s = settings_;
  if (s.odom_frame.empty() || s.odom_frame == s.map_frame) {
    return;
  }
  std::lock_guard<std::mutex> lock(odometry_link_mutex_);
  try {
    tf_buffer_->lookupTransform(s.odom_frame, s.base_frame, tf2::TimePointZero);
    // Odometry is there: the missing link is the localization's, which the lookup named.
    odometry_link_.present();
  } catch (const tf2::TransformException &) {
    if (const auto seconds = odometry_link_.missing(clock_->now_ns())) {
      RCLCPP_WARN(
        get_logger(), "%s", korvane_common::missing_odometry_link_warning(
          s.odom_frame, s.base_frame, *seconds, "the goal cannot read the robot's pose").c_str());
    }
  }
}

rf::PoseReading MarkerTrailNode::take_reading()
{
  const PoseReading reading = read_pose();
  if (reading.pose) {
    last_fresh_pose_ns_.store(clock_->now_ns());
    if (drive_ && !drive_->chain_checked) {
      drive_->chain_checked = true;
      if (reading.static_chain) {
        RCLCPP_WARN(
          get_logger(), "%s: every link of the %s -> %s transform is static; the pose cannot "
          "follow the robot", drive_->label.c_str(), settings_.map_frame.c_str(),
          settings_.base_frame.c_str());
      }
    }
  }
  return reading;
}

bool MarkerTrailNode::give_up_on_stale_pose(const std::string & label, const PoseReading & reading)
{
  const std::string link = settings_.map_frame + " -> " + settings_.base_frame;
  // A lookup that failed (the transform missing, or too old for the buffer to hold) has no
  // stamp: its age is the time since the last fresh pose.
  std::optional<double> age = reading.stale_age;
  const std::int64_t fresh = last_fresh_pose_ns_.load();
  if (!age && fresh != kNoPose) {
    age = static_cast<double>(clock_->now_ns() - fresh) * 1e-9;
  }
  const std::string age_text = age ?
    "the " + link + " transform is " + format_fixed(*age, 2) + "s old" :
    "no " + link + " transform has been read";
  switch (stale_pose_.stale(clock_->now_ns())) {
    case rf::StalePoseWatch::Action::hold:
      return false;
    case rf::StalePoseWatch::Action::warn:
      // A failed lookup has logged its own warning.
      if (reading.stale_age) {
        RCLCPP_WARN(
          get_logger(), "%s: %s (pose_timeout_s %s); holding still", label.c_str(),
          age_text.c_str(), format_fixed(settings_.pose_timeout_s, 2).c_str());
      }
      return false;
    case rf::StalePoseWatch::Action::give_up:
      RCLCPP_ERROR(
        get_logger(), "%s: no fresh pose for %ss (%s); goal aborted", label.c_str(),
        format_fixed(static_cast<double>(rf::StalePoseWatch::kGiveUpAfterNs) * 1e-9, 1).c_str(),
        age_text.c_str());
      return true;
  }
  return false;
}

bool MarkerTrailNode::drive_to_pose(
  GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label,
  bool skip_yaw_align, std::optional<double> xy_tolerance,
  std::optional<double> heading_stop_threshold)
{
  const auto & s = settings_;
  // A leg driven on its own (not through plan_and_drive) has a drive of its own.
  std::optional<GoalDrive> own_drive;
  std::optional<DriveScope<GoalDrive>> own_scope;
  if (!drive_) {
    own_drive.emplace(label, s, false);
    own_scope.emplace(drive_, *own_drive);
  }
  GoalDrive & drive = *drive_;
  rf::LegTarget target;
  target.x = pose.position.x;
  target.y = pose.position.y;
  target.yaw = rf::yaw_from_quaternion(pose.orientation);
  target.xy_tolerance = rf::leg_xy_tolerance(xy_tolerance, s.xy_tolerance);
  target.heading_stop_threshold = rf::leg_heading_stop_threshold(heading_stop_threshold);
  target.skip_yaw_align = skip_yaw_align;
  // A sub-goal of a route is no stop: the robot drives on at the speed its next corner, or
  // the goal, allows.
  if (drive.follows_route && drive.track && drive.subgoal_s) {
    target.run_on_m = drive.track->run_on(*drive.subgoal_s);
  }
  const double period = rf::control_period(s.control_hz);
  const rf::ControlGains gains{s.yaw_tolerance, s.max_linear, s.max_angular, s.k_linear,
    s.k_angular};
  RCLCPP_INFO(
    get_logger(), "%s: driving to (%s, %s, yaw=%s, xy_tol=%s, heading_stop=%s)", label.c_str(),
    format_fixed(target.x, 3).c_str(), format_fixed(target.y, 3).c_str(),
    format_fixed(target.yaw, 3).c_str(), format_fixed(target.xy_tolerance, 3).c_str(),
    format_fixed(target.heading_stop_threshold, 3).c_str());

  while (running()) {
    if (stop_if_interrupted(goal_handle, &label)) {
      return false;
    }
    const PoseReading reading = take_reading();
    if (!reading.pose) {
      stop();
      drive.progress.pause();
      if (give_up_on_stale_pose(label, reading)) {
        return false;
      }
      clock_->sleep_for_seconds(period);
      continue;
    }
    const PlanarPose current = *reading.pose;
    stale_pose_.clear();
    const auto jumped = drive.jump.jumped(current);
    if (jumped && drive.jumps.too_many(clock_->now_ns())) {
      stop();
      RCLCPP_ERROR(
        get_logger(), "%s: localization keeps jumping; goal aborted", drive.label.c_str());
      return false;
    }
    if (drive.follows_route && drive.track && leaves_route(drive, target, current, jumped)) {
      return false;
    }
    const std::int64_t vision = latest_vision_ns_.load();
    const auto age = stale_vision_.check(
      clock_->now_ns(), vision == kNoVision ? std::nullopt : std::optional<std::int64_t>(vision));
    if (age) {
      RCLCPP_WARN(
        get_logger(), "%s: no tag frame for %ss \u2014 navigating on odometry only",
        label.c_str(), format_fixed(*age, 1).c_str());
    }
    const rf::ControlStep step = rf::go_to_pose_step(gains, target, current);
    if (step.reached) {
      stop();
      RCLCPP_INFO(get_logger(), "%s: goal reached", label.c_str());
      return true;
    }
    if (step.linear_x == 0.0 && step.angular_z == 0.0) {
      drive.progress.pause();
    } else if (drive.progress.stalled(
        clock_->now_ns(), remaining_route(drive, target, current), current, reading.odom))
    {
      stop();
      RCLCPP_ERROR(
        get_logger(), "%s: no progress for %s s; goal aborted", drive.label.c_str(),
        format_fixed(s.progress_timeout_s, 1).c_str());
      return false;
    }
    geometry_msgs::msg::Twist twist;
    twist.linear.x = step.linear_x;
    twist.angular.z = step.angular_z;
    publish_command(twist);
    clock_->sleep_for_seconds(period);
  }
  stop();
  return false;
}

std::vector<rf::Position> MarkerTrailNode::densify_graph_waypoints(
  const Position & start, const std::vector<Position> & waypoints) const
{
  return rf::densify_segments(start, waypoints, settings_.max_graph_segment_length);
}

std::optional<rf::NodeId> MarkerTrailNode::graph_node_for(
  const std::string & label, const char * what, const Position & point,
  rf::LegDirection direction, const Position & goal)
{
  const auto & s = settings_;
  const rf::LegCheck * legs = site_map_ ? &*site_map_ : nullptr;
  // The robot's believed pose carries the localization's uncertainty; the goal is exact.
  const Position checked = direction == rf::LegDirection::point_to_node ? leg_point(point) : point;
  const rf::GraphAttachment attachment = rf::attach_to_graph(
    *route_graph_, checked, s.max_goal_graph_distance_m, legs, direction);
  const std::string point_words = std::string(what) + " " + point_text(point.x, point.y);
  switch (attachment.outcome) {
    case rf::GraphAttachment::Outcome::attached:
      return attachment.node;
    case rf::GraphAttachment::Outcome::empty_graph:
      RCLCPP_ERROR(
        get_logger(), "%s: no path on the route graph to goal %s; not driving", label.c_str(),
        point_text(goal.x, goal.y).c_str());
      break;
    case rf::GraphAttachment::Outcome::too_far:
      RCLCPP_ERROR(
        get_logger(), "%s: %s is %s m from the route graph (max_goal_graph_distance_m %s); "
        "not driving", label.c_str(), point_words.c_str(),
        format_fixed(attachment.distance, 2).c_str(),
        format_fixed(s.max_goal_graph_distance_m, 2).c_str());
      break;
    case rf::GraphAttachment::Outcome::no_clear_leg:
      RCLCPP_ERROR(
        get_logger(), "%s: %s: no clear leg to the route graph; not driving", label.c_str(),
        point_words.c_str());
      break;
  }
  return std::nullopt;
}

std::optional<std::vector<rf::Position>> MarkerTrailNode::route_from(
  const Position & start, rf::NodeId start_node, rf::NodeId goal_node, const Position & goal)
{
  auto route = route_graph_->plan_between(start_node, goal_node);
  if (!route) {
    return std::nullopt;
  }
  // Without a map the robot heads for the node after the start's, as it always has. With one
  // it does so only where that leg is clear too (or, for a route without nodes, the leg
  // straight to the goal); else the route begins at the start's node, whose leg was checked.
  if (site_map_) {
    const Position next = route->empty() ? goal : route->front();
    if (!site_map_->is_clear(leg_point(start), next)) {
      route->insert(route->begin(), *route_graph_->position(start_node));
    }
  }
  return route;
}

std::optional<std::vector<rf::Position>> MarkerTrailNode::plan_route(
  const std::string & label, const PlanarPose & start, rf::NodeId goal_node,
  const Position & goal)
{
  const Position from{start.x, start.y};
  const auto start_node =
    graph_node_for(label, "start", from, rf::LegDirection::point_to_node, goal);
  if (!start_node) {
    return std::nullopt;
  }
  auto route = route_from(from, *start_node, goal_node, goal);
  if (!route) {
    RCLCPP_ERROR(
      get_logger(), "%s: no path on the route graph to goal %s; not driving", label.c_str(),
      point_text(goal.x, goal.y).c_str());
  }
  return route;
}

std::optional<std::vector<rf::Position>> MarkerTrailNode::join_route_again(
  GoalControl & goal_handle, PlanarPose & current, rf::NodeId goal_node, const Position & goal)
{
  GoalDrive & drive = *drive_;
  const rf::LegCheck * legs = site_map_ ? &*site_map_ : nullptr;
  const std::int64_t give_up_at =
    clock_->now_ns() + static_cast<std::int64_t>(settings_.progress_timeout_s * 1e9);
  bool warned = false;
  while (running()) {
    const Position robot{current.x, current.y};
    const rf::RouteJoin join = rf::join_route(*drive.track, *route_graph_, leg_point(robot), legs);
    if (join.outcome == rf::RouteJoin::Outcome::on_route) {
      // The rest of the route from the point joined at; the goal itself ends every route.
      std::vector<Position> route;
      if (join.point.s < drive.track->length()) {
        route.push_back(join.point.at);
        const std::vector<Position> corners = drive.track->corners_after(join.point.s);
        route.insert(route.end(), corners.begin(), corners.end() - 1);
      }
      return route;
    }
    if (join.outcome == rf::RouteJoin::Outcome::at_node) {
      if (auto route = route_from(robot, join.node, goal_node, goal)) {
        return route;
      }
    }
    // Nothing reaches the route from here: held still, the robot waits for a correction of
    // its pose as long as a robot without progress may.
    stop();
    drive.progress.pause();
    const std::string where = point_text(robot.x, robot.y);
    if (clock_->now_ns() >= give_up_at) {
      RCLCPP_ERROR(
        get_logger(), "%s: no clear leg back to the route from %s; goal aborted",
        drive.label.c_str(), where.c_str());
      return std::nullopt;
    }
    if (!warned) {
      RCLCPP_WARN(
        get_logger(), "%s: no clear leg back to the route from %s; holding still",
        drive.label.c_str(), where.c_str());
      warned = true;
    }
    clock_->sleep_for_seconds(rf::control_period(settings_.control_hz));
    if (stop_if_interrupted(goal_handle)) {
      return std::nullopt;
    }
    const PoseReading reading = take_reading();
    if (!reading.pose) {
      if (give_up_on_stale_pose(drive.label, reading)) {
        return std::nullopt;
      }
      continue;
    }
    stale_pose_.clear();
    const auto jumped = drive.jump.jumped(*reading.pose);
    if (jumped && drive.jumps.too_many(clock_->now_ns())) {
      RCLCPP_ERROR(
        get_logger(), "%s: localization keeps jumping; goal aborted", drive.label.c_str());
      return std::nullopt;
    }
    current = *reading.pose;
  }
  return std::nullopt;
}

namespace
{

// A sub-goal of a route: where it lies, its arc along the route and the index of the route
// point whose leg it is on (the route's length for the legs to the goal).
struct SubGoal
{
  rf::Position at;
  double s;
  std::size_t point;
};

}  // namespace

double MarkerTrailNode::remaining_route(
  const GoalDrive & drive, const rf::LegTarget & target, const PlanarPose & current) const
{
  const Position at{current.x, current.y};
  if (drive.follows_route && drive.track) {
    // Where along the route the robot is, no farther on than the sub-goal it drives to.
    const rf::RouteTrack & track = *drive.track;
    return track.length() - track.along(at, drive.subgoal_s.value_or(track.length())).s;
  }
  return std::hypot(target.x - at.x, target.y - at.y);
}

double MarkerTrailNode::reach_bound() const
{
  // A sub-goal is at most one step from the robot when its leg begins.
  return 2.0 * rf::larger_of(0.01, settings_.max_graph_segment_length);
}

rf::Position MarkerTrailNode::leg_point(const Position & robot) const
{
  if (!site_map_) {
    return robot;
  }
  return site_map_->free_point_near(robot, settings_.localization_step_m).value_or(robot);
}

bool MarkerTrailNode::leaves_route(
  GoalDrive & drive, const rf::LegTarget & target, const PlanarPose & current,
  std::optional<double> jumped)
{
  const rf::RouteTrack & track = *drive.track;
  const Position at{current.x, current.y};
  const auto replan_with = [&](std::string why) {
      stop();
      drive.replan = std::move(why);
      drive.replan_from = current;
      return true;
    };
  if (const auto away = track.departed(at)) {
    return replan_with(
      jumped ? "pose jumped by " + format_fixed(*jumped, 2) + " m to " + point_text(at.x, at.y) :
      "the robot at " + point_text(at.x, at.y) + " is " + format_fixed(*away, 2) +
      " m from its route");
  }
  if (!drive.subgoal_s) {
    return false;
  }
  const double to_target = std::hypot(target.x - at.x, target.y - at.y);
  if (to_target <= target.xy_tolerance) {
    return false;
  }
  // The sub-goals are taken from the route ahead of where the robot is now; half the
  // heading-stop threshold leaves the robot room to steer while it drives on.
  const double steer = 0.5 * target.heading_stop_threshold;
  if (const auto retake = track.retake(at, *drive.subgoal_s, steer)) {
    drive.retarget = *retake;
    return true;
  }
  // A correction moved the robot off its sub-goal's step: the leg to it must be clear.
  if (site_map_ && to_target > reach_bound() &&
    !site_map_->is_clear(leg_point(at), {target.x, target.y}))
  {
    return replan_with(
      "no clear leg from the robot at " + point_text(at.x, at.y) + " to its next sub-goal " +
      point_text(target.x, target.y));
  }
  return false;
}

bool MarkerTrailNode::drive_route(
  GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label,
  const std::vector<Position> & route, const Position & start)
{
  const auto & s = settings_;
  GoalDrive & drive = *drive_;
  const std::size_t count = route.size();
  const Position goal{pose.position.x, pose.position.y};
  std::vector<Position> line{start};
  line.insert(line.end(), route.begin(), route.end());
  line.push_back(goal);
  drive.track.emplace(line, s.departure_bound_m(), s.heading_stop_threshold);
  drive.progress.new_route();

  // The sub-goals of every leg, each leg's from its start point on.
  std::vector<SubGoal> steps;
  double leg_start_s = 0.0;
  Position prev = start;
  const auto add_leg = [&](const Position & to, std::size_t point, bool short_of_end) {
      std::vector<Position> dense = densify_graph_waypoints(prev, {to});
      const double length = std::hypot(to.x - prev.x, to.y - prev.y);
      if (short_of_end) {
        dense.pop_back();
      }
      for (std::size_t k = 0; k < dense.size(); ++k) {
        const double t = length > 0.0 ?
          std::hypot(dense[k].x - prev.x, dense[k].y - prev.y) / length : 1.0;
        steps.push_back({dense[k], leg_start_s + t * length, point});
      }
      leg_start_s += length;
      prev = to;
    };
  for (std::size_t wi = 0; wi < count; ++wi) {
    add_leg(route[wi], wi, false);
  }
  // A leg to the goal longer than two steps is cut into sub-goals as well, up to one step
  // short of the goal, so the robot keeps to the straight leg that was checked; the final leg
  // is then a short one, as it is for a goal near its node.
  if (std::hypot(goal.x - prev.x, goal.y - prev.y) > reach_bound()) {
    add_leg(goal, count, true);
  }

  std::optional<std::size_t> shown;
  const auto show = [&](std::size_t point) {
      if (shown != point) {
        publish_active_node(static_cast<std::int32_t>(point));
        shown = point;
      }
    };
  // The route before `driven` is behind the robot: up to the last sub-goal reached, or to
  // where the robot was seen along it when its sub-goals were taken again.
  double driven = 0.0;
  std::size_t i = 0;
  while (i < steps.size()) {
    if (stop_if_interrupted(goal_handle)) {
      return false;
    }
    const SubGoal & sub = steps[i];
    show(sub.point);
    drive.track->set_progress(driven);
    drive.subgoal_s = sub.s;
    const bool reached = drive_to_pose(
      goal_handle, pose_at(sub.at), label + "[g" + std::to_string(sub.point) + "]", true,
      s.graph_xy_tolerance, s.heading_stop_threshold);
    drive.subgoal_s.reset();
    if (reached) {
      driven = sub.s;
      ++i;
      continue;
    }
    if (!drive.retarget) {
      return false;
    }
    driven = rf::larger_of(driven, drive.retarget->robot_s);
    // A sub-goal at the arc itself (a corner) is the next one.
    while (i < steps.size() && steps[i].s < drive.retarget->beyond_s - 1e-9) {
      ++i;
    }
    drive.retarget.reset();
  }
  show(count);
  drive.track->set_progress(driven);
  return drive_to_pose(goal_handle, pose, label);
}

bool MarkerTrailNode::plan_and_drive(
  GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label)
{
  // Each goal pose has its own allowance for a pose that does not come fresh.
  stale_pose_.clear();
  GoalDrive drive(label, settings_, route_graph_.has_value());
  const DriveScope scope(drive_, drive);
  // A goal pose reached ends SUCCEEDED only where the localization vouches for the pose.
  return drive_goal_pose(goal_handle, pose, label) && vouched_at_goal(label);
}

bool MarkerTrailNode::drive_goal_pose(
  GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label)
{
  GoalDrive & drive = *drive_;
  if (!graph_configured_) {
    return drive_to_pose(goal_handle, pose, label);
  }
  // A configured graph is never driven around: without it the robot would cross whatever the
  // graph goes around.
  if (!route_graph_) {
    RCLCPP_ERROR(get_logger(), "%s: %s; not driving", label.c_str(), graph_problem_.c_str());
    stop();
    return false;
  }
  const double gx = pose.position.x;
  const double gy = pose.position.y;
  // A goal the graph does not reach is refused before any motion: driving straight to it
  // would cross whatever the graph goes around.
  const auto goal_node =
    graph_node_for(label, "goal", {gx, gy}, rf::LegDirection::node_to_point, {gx, gy});
  if (!goal_node) {
    stop();
    return false;
  }

  PoseReading reading = take_reading();
  if (!reading.pose) {
    const std::int64_t deadline = clock_->now_ns() + 3'000'000'000;
    while (!reading.pose && clock_->now_ns() < deadline && running()) {
      if (stop_if_interrupted(goal_handle)) {
        return false;
      }
      if (give_up_on_stale_pose(label, reading)) {
        return false;
      }
      clock_->sleep_for_seconds(0.1);
      reading = take_reading();
    }
  }
  if (!reading.pose) {
    RCLCPP_ERROR(get_logger(), "%s: no localization; not driving", label.c_str());
    stop();
    return false;
  }
  PlanarPose current = *reading.pose;
  auto route = plan_route(label, current, *goal_node, {gx, gy});
  for (;;) {
    if (!route) {
      stop();
      return false;
    }
    const std::size_t count = route->size();
    RCLCPP_INFO(
      get_logger(), "%s: graph path: %zu intermediate nodes \u2192 (%s, %s)", label.c_str(),
      count, format_fixed(gx, 3).c_str(), format_fixed(gy, 3).c_str());
    RCLCPP_INFO(
      get_logger(), "%s: tracking %zu graph nodes (densified to <= %sm per step)", label.c_str(),
      count, format_fixed(settings_.max_graph_segment_length, 2).c_str());
    std::vector<Position> shown = *route;
    shown.push_back({gx, gy});
    publish_planned_path(shown);

    drive.jump.restart(current);
    if (drive_route(goal_handle, pose, label, *route, {current.x, current.y})) {
      return true;
    }
    if (!drive.replan) {
      return false;
    }
    RCLCPP_INFO(
      get_logger(), "%s: %s; planning again", label.c_str(), drive.replan->c_str());
    current = drive.replan_from;
    drive.replan.reset();
    route = join_route_again(goal_handle, current, *goal_node, {gx, gy});
  }
}
