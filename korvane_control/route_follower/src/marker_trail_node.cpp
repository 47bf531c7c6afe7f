#include "korvane_route_follower/marker_trail_node.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "korvane_common/conversions.hpp"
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

double declare_number(
  rclcpp::Node & node, const char * name, const char * env, const char * fallback)
{
  // Converted before the declaration, so a bad environment text fails start-up even when the
  // parameter itself is overridden.
  const double default_value = korvane_common::parse_float(env_or(env, fallback));
  return node.declare_parameter<double>(name, default_value);
}

std::string declare_text(
  rclcpp::Node & node, const char * name, const char * env, const char * fallback)
{
  return node.declare_parameter<std::string>(name, env_or(env, fallback));
}

bool flag_default(const std::string & text)
{
  const std::string word = korvane_common::ascii_lower(korvane_common::strip(text));
  return !(word == "false" || word == "0" || word == "no");
}

rf::MarkerTrailSettings declare_settings(rclcpp::Node & node)
{
  rf::MarkerTrailSettings s;
  s.map_frame = declare_text(node, "map_frame", "TARVOS_TAG_MAP_FRAME", "map");
  s.base_frame = declare_text(node, "base_frame", "TARVOS_TAG_BASE_FRAME", "base_footprint");
  s.xy_tolerance = declare_number(node, "xy_tolerance", "TARVOS_TAG_XY_TOLERANCE", "0.12");
  s.graph_xy_tolerance =
    declare_number(node, "graph_xy_tolerance", "TARVOS_TAG_GRAPH_XY_TOLERANCE", "0.035");
  s.yaw_tolerance = declare_number(node, "yaw_tolerance", "TARVOS_TAG_YAW_TOLERANCE", "0.20");
  s.heading_stop_threshold = declare_number(
    node, "heading_stop_threshold", "TARVOS_TAG_HEADING_STOP_THRESHOLD", "0.35");
  s.max_graph_segment_length = declare_number(
    node, "max_graph_segment_length", "TARVOS_TAG_MAX_GRAPH_SEGMENT_LENGTH", "0.08");
  s.max_linear = declare_number(node, "max_linear", "TARVOS_TAG_MAX_LINEAR", "0.18");
  s.max_angular = declare_number(node, "max_angular", "TARVOS_TAG_MAX_ANGULAR", "0.7");
  s.k_linear = declare_number(node, "k_linear", "TARVOS_TAG_K_LINEAR", "0.7");
  s.k_angular = declare_number(node, "k_angular", "TARVOS_TAG_K_ANGULAR", "1.8");
  s.control_hz = declare_number(node, "control_hz", "TARVOS_TAG_CONTROL_HZ", "20.0");
  s.tf_timeout = declare_number(node, "tf_timeout", "TARVOS_TAG_TF_TIMEOUT", "0.5");
  s.require_initial_tag_fix = node.declare_parameter<bool>(
    "require_initial_tag_fix", flag_default(env_or("TARVOS_TAG_REQUIRE_INITIAL_FIX", "1")));
  s.startup_tag_timeout =
    declare_number(node, "startup_tag_timeout", "TARVOS_TAG_STARTUP_FIX_TIMEOUT", "12.0");
  s.camera_startup_timeout = declare_number(
    node, "camera_startup_timeout", "TARVOS_TAG_CAMERA_STARTUP_TIMEOUT", "120.0");
  return s;
}

bool is_regular_file(const std::string & path)
{
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool names_a_tag(const std::string & source)
{
  return source.rfind("tag:", 0) == 0;
}

geometry_msgs::msg::Pose pose_at(const rf::Position & at)
{
  geometry_msgs::msg::Pose pose;
  pose.position.x = at.x;
  pose.position.y = at.y;
  pose.orientation.w = 1.0;
  return pose;
}

}  // namespace

MarkerTrailNode::MarkerTrailNode(
  std::shared_ptr<rf::MonotonicClock> clock, const rclcpp::NodeOptions & options)
: rclcpp::Node("marker_trail_node", options),
  clock_(std::move(clock))
{
  settings_ = declare_settings(*this);
  const std::string graph_file = std::string(korvane_common::strip(
      declare_text(*this, "route_graph_file", "TARVOS_GRAPH_FILE", "")));

  if (!graph_file.empty() && is_regular_file(graph_file)) {
    try {
      route_graph_.emplace(graph_file);
      RCLCPP_INFO(
        get_logger(), "route graph loaded: %s (%zu nodes)", graph_file.c_str(),
        route_graph_->node_count());
    } catch (const std::exception & error) {
      RCLCPP_ERROR(
        get_logger(), "failed to load route graph %s: %s", graph_file.c_str(), error.what());
    }
  } else if (!graph_file.empty()) {
    RCLCPP_WARN(
      get_logger(), "route_graph_file not found: %s",
      korvane_common::quoted_text(graph_file).c_str());
  } else {
    RCLCPP_WARN(
      get_logger(), "%s",
      "No route graph file configured (route_graph_file param / TARVOS_GRAPH_FILE env). "
      "Driving direct \u2014 robot may cut corners.");
  }

  // The buffer runs on a steady clock so lookup time-outs never wait on ROS time; the
  // listener spins its own thread, so transforms keep flowing while goals hold the
  // executor's threads and timed lookups really wait.
  tf_buffer_ = std::make_shared<tf2_ros::Buffer>(std::make_shared<rclcpp::Clock>(RCL_STEADY_TIME));
  tf_listener_ = std::make_shared<tf2_ros::TransformListener>(*tf_buffer_, *this, true);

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

  // A shutdown signal closes the context before main's clean-up could publish; the zero
  // velocity goes out from here while publishing still works.
  pre_shutdown_ = get_node_base_interface()->get_context()->add_pre_shutdown_callback(
    [this]() {stop();});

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
  get_node_base_interface()->get_context()->remove_pre_shutdown_callback(pre_shutdown_);
}

void MarkerTrailNode::on_localization_source(const std_msgs::msg::String & msg)
{
  std::lock_guard<std::mutex> lock(source_mutex_);
  localization_source_ = msg.data.empty() ? "unknown" : msg.data;
}

void MarkerTrailNode::on_vision_output(const std_msgs::msg::String &)
{
  latest_vision_ns_.store(clock_->now_ns());
}

std::string MarkerTrailNode::localization_source() const
{
  std::lock_guard<std::mutex> lock(source_mutex_);
  return localization_source_;
}

void MarkerTrailNode::stop()
{
  try {
    cmd_pub_->publish(geometry_msgs::msg::Twist());
  } catch (...) {
    // Publishing fails once the context is gone; stop must stay safe during shut-down.
  }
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

bool MarkerTrailNode::wait_for_initial_tag_fix()
{
  const auto & s = settings_;
  if (!s.require_initial_tag_fix || names_a_tag(localization_source())) {
    return true;
  }
  RCLCPP_INFO(
    get_logger(),
    "Waiting for camera frames up to %ss, then startup AprilTag localization fix up to %ss...",
    format_fixed(s.camera_startup_timeout, 1).c_str(),
    format_fixed(s.startup_tag_timeout, 1).c_str());
  const std::int64_t start = clock_->now_ns();
  std::optional<std::int64_t> tag_wait_start;
  std::int64_t last_log = 0;
  while (rclcpp::ok()) {
    const std::string source = localization_source();
    if (names_a_tag(source)) {
      RCLCPP_INFO(get_logger(), "Startup localization fix ready: %s", source.c_str());
      return true;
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
    if (waited >= deadline) {
      RCLCPP_ERROR(
        get_logger(), "No startup %s after %ss; current source=%s. Not driving.", wait_label,
        format_fixed(deadline, 1).c_str(), localization_source().c_str());
      return false;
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
  return false;
}

std::optional<rf::PlanarPose> MarkerTrailNode::current_pose()
{
  try {
    const auto transform = tf_buffer_->lookupTransform(
      settings_.map_frame, settings_.base_frame, tf2::TimePointZero,
      tf2::durationFromSec(settings_.tf_timeout));
    const auto & t = transform.transform;
    return PlanarPose{t.translation.x, t.translation.y, rf::yaw_from_quaternion(t.rotation)};
  } catch (const tf2::TransformException & error) {
    RCLCPP_WARN(get_logger(), "tag route waiting for localized TF: %s", error.what());
    return std::nullopt;
  }
}

bool MarkerTrailNode::drive_to_pose(
  GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label,
  bool skip_yaw_align, std::optional<double> xy_tolerance,
  std::optional<double> heading_stop_threshold)
{
  const auto & s = settings_;
  rf::LegTarget target;
  target.x = pose.position.x;
  target.y = pose.position.y;
  target.yaw = rf::yaw_from_quaternion(pose.orientation);
  target.xy_tolerance = rf::leg_xy_tolerance(xy_tolerance, s.xy_tolerance);
  target.heading_stop_threshold = rf::leg_heading_stop_threshold(heading_stop_threshold);
  target.skip_yaw_align = skip_yaw_align;
  const double period = rf::control_period(s.control_hz);
  const rf::ControlGains gains{s.yaw_tolerance, s.max_linear, s.max_angular, s.k_linear,
    s.k_angular};
  RCLCPP_INFO(
    get_logger(), "%s: driving to (%s, %s, yaw=%s, xy_tol=%s, heading_stop=%s)", label.c_str(),
    format_fixed(target.x, 3).c_str(), format_fixed(target.y, 3).c_str(),
    format_fixed(target.yaw, 3).c_str(), format_fixed(target.xy_tolerance, 3).c_str(),
    format_fixed(target.heading_stop_threshold, 3).c_str());

  while (rclcpp::ok()) {
    if (goal_handle.is_cancel_requested()) {
      stop();
      goal_handle.canceled();
      RCLCPP_WARN(get_logger(), "%s: canceled", label.c_str());
      return false;
    }
    const auto current = current_pose();
    if (!current) {
      stop();
      clock_->sleep_for_seconds(period);
      continue;
    }
    const std::int64_t vision = latest_vision_ns_.load();
    const auto age = stale_vision_.check(
      clock_->now_ns(), vision == kNoVision ? std::nullopt : std::optional<std::int64_t>(vision));
    if (age) {
      RCLCPP_WARN(
        get_logger(), "%s: no tag frame for %ss \u2014 navigating on odometry only",
        label.c_str(), format_fixed(*age, 1).c_str());
    }
    const rf::ControlStep step = rf::go_to_pose_step(gains, target, *current);
    if (step.reached) {
      stop();
      RCLCPP_INFO(get_logger(), "%s: goal reached", label.c_str());
      return true;
    }
    geometry_msgs::msg::Twist twist;
    twist.linear.x = step.linear_x;
    twist.angular.z = step.angular_z;
    cmd_pub_->publish(twist);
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

bool MarkerTrailNode::plan_and_drive(
  GoalControl & goal_handle, const geometry_msgs::msg::Pose & pose, const std::string & label)
{
  if (!route_graph_) {
    return drive_to_pose(goal_handle, pose, label);
  }
  auto current = current_pose();
  if (!current) {
    const std::int64_t deadline = clock_->now_ns() + 3'000'000'000;
    while (!current && clock_->now_ns() < deadline && rclcpp::ok()) {
      if (goal_handle.is_cancel_requested()) {
        stop();
        goal_handle.canceled();
        return false;
      }
      clock_->sleep_for_seconds(0.1);
      current = current_pose();
    }
  }
  if (!current) {
    RCLCPP_WARN(get_logger(), "%s: no localization yet \u2014 driving direct", label.c_str());
    return drive_to_pose(goal_handle, pose, label);
  }
  const double gx = pose.position.x;
  const double gy = pose.position.y;
  const auto waypoints = route_graph_->plan(current->x, current->y, gx, gy);
  if (!waypoints) {
    RCLCPP_WARN(get_logger(), "%s: graph has no path to goal \u2014 driving direct", label.c_str());
    return drive_to_pose(goal_handle, pose, label);
  }
  const std::size_t count = waypoints->size();
  RCLCPP_INFO(
    get_logger(), "%s: graph path: %zu intermediate nodes \u2192 (%s, %s)", label.c_str(), count,
    format_fixed(gx, 3).c_str(), format_fixed(gy, 3).c_str());
  RCLCPP_INFO(
    get_logger(), "%s: tracking %zu graph nodes (densified to <= %sm per step)", label.c_str(),
    count, format_fixed(settings_.max_graph_segment_length, 2).c_str());
  std::vector<Position> shown = *waypoints;
  shown.push_back({gx, gy});
  publish_planned_path(shown);

  Position prev{current->x, current->y};
  for (std::size_t wi = 0; wi < count; ++wi) {
    if (goal_handle.is_cancel_requested()) {
      stop();
      goal_handle.canceled();
      return false;
    }
    publish_active_node(static_cast<std::int32_t>(wi));
    const Position node = (*waypoints)[wi];
    const std::string node_label = label + "[g" + std::to_string(wi) + "]";
    for (const Position & sub : densify_graph_waypoints(prev, {node})) {
      if (goal_handle.is_cancel_requested()) {
        stop();
        goal_handle.canceled();
        return false;
      }
      if (!drive_to_pose(
          goal_handle, pose_at(sub), node_label, true, settings_.graph_xy_tolerance,
          settings_.heading_stop_threshold))
      {
        return false;
      }
    }
    prev = node;
  }
  publish_active_node(static_cast<std::int32_t>(count));
  return drive_to_pose(goal_handle, pose, label);
}
