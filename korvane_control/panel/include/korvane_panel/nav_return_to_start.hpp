// The panel's return to start: on Reset it cancels navigation, holds the wheels still, drives
// back to the start pose through navigate_to_pose, waits for the robot to settle and turns it to
// the start heading through spin. Everything runs in the panel node's callbacks; only a private
// transform-listener node spins on a thread of its own.
//
// KORVANE_PANEL_NAV is 1 when the build found every navigation interface package, 0 otherwise;
// the 0 form has no connections and is always unavailable.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "rclcpp/rclcpp.hpp"

#if KORVANE_PANEL_NAV
#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/pose_with_covariance_stamped.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "nav2_msgs/action/navigate_to_pose.hpp"
#include "nav2_msgs/action/spin.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/empty.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/transform_listener.h"
#endif

namespace korvane_control
{

class PanelSupervisorNode;

namespace panel
{

std::string shown_text(const std::string & text, std::size_t max_bytes);

template<typename T, typename = void>
struct has_error_msg : std::false_type {};
template<typename T>
struct has_error_msg<T, std::void_t<decltype(std::declval<const T &>().error_msg)>>
  : std::true_type {};
template<typename T, typename = void>
struct has_error_code : std::false_type {};
template<typename T>
struct has_error_code<T, std::void_t<decltype(std::declval<const T &>().error_code)>>
  : std::true_type {};

/// Where the tag localization names the source of its pose: "tag:<id>" and "initialpose" are
/// fixes; "odom_imu_fallback" (before the first fix) and "lost" are none.
inline const std::string LOCALIZATION_SOURCE_TOPIC = "/tarvos/tag_localization/source";

/// How near the start a return must end to count as done: the position and heading tolerances
/// a navigation goal is checked against by default. The heading alignment aims closer, at
/// RESET_YAW_TOL_RAD, where a spin server turns the robot.
inline constexpr double RESET_XY_TOL_M = 0.25;
inline constexpr double RESET_HEADING_TOL_RAD = 0.25;

/// Zero-velocity messages sent before the goal, and their spacing.
inline constexpr int RESET_ZERO_TICKS = 5;
inline constexpr double RESET_ZERO_PERIOD_S = 0.1;
/// Period of the settle's poll; also what one still tick adds to the stillness.
inline constexpr double RESET_SETTLE_PERIOD_S = 0.1;
/// Largest heading change between two settle ticks that still counts as at rest (0.2 degrees).
inline constexpr double RESET_STILL_RAD = 0.2 * M_PI / 180.0;

/// `a` wrapped into [-pi, pi): (a + pi) mod 2 pi - pi with the floored remainder. pi and -pi
/// both give -pi, and so does the pi that rounding leaves for an angle just below -pi.
/// A non-finite angle gives NaN.
double _wrap(double a);

/// Yaw of a quaternion used as it is (not normalised): atan2(2 (w z + x y), 1 - 2 (y y + z z)).
double _yaw_of(double x, double y, double z, double w);
template<typename Quaternion>
double _yaw_of(const Quaternion & q)
{
  return _yaw_of(q.x, q.y, q.z, q.w);
}

/// The interface packages this build was made without, for the unavailable line; empty when
/// it has them all.
std::string nav_interfaces_missing();

/// A heading error as a signed whole number of degrees: "+" for zero and above, and "-" also
/// for a negative value that rounds to zero (-0.4 degrees is "-0").
std::string signed_degrees(double radians);

/// The reason a navigation result gives for its end: its `error_msg` (shown as a log line
/// shows an outside text), else a non-zero `error_code`, where its type has them (the results
/// of later navigation releases do; Humble's carry none); "" when it gives none.
template<typename Result>
std::string result_reason(const Result & result)
{
  if constexpr (has_error_msg<Result>::value) {
    if (!result.error_msg.empty()) {
      return shown_text(result.error_msg, 200);
    }
  }
  if constexpr (has_error_code<Result>::value) {
    if (result.error_code != 0) {
      return "error_code=" + std::to_string(result.error_code);
    }
  }
  return "";
}

}  // namespace panel

class NavReturnToStart
{
public:
  /// ok and detail of one return, handed over at most once.
  using DoneCallback = std::function<void (bool ok, const std::string & detail)>;

  /// Connects to navigation unless this build lacks its interfaces.
  NavReturnToStart(PanelSupervisorNode & node, double timeout_s);
  /// `missing` names what the availability check found missing; a non-empty text logs the
  /// unavailable warning and connects nothing.
  NavReturnToStart(PanelSupervisorNode & node, double timeout_s, const std::string & missing);
  /// Stops the listener thread and waits for it, so the private node and its executor are not
  /// destroyed while the thread spins them.
  ~NavReturnToStart();

  NavReturnToStart(const NavReturnToStart &) = delete;
  NavReturnToStart & operator=(const NavReturnToStart &) = delete;

  void begin(DoneCallback done_cb);
  void cancel();
  /// The user program has started: its start pose is the robot's map pose now when the
  /// localization has a fix, else the odometry pose now, placed in the map at Reset; the
  /// program may declare its own on /initialpose.
  void note_started();
  /// From a Reset or a Stop on: cancels every navigation goal and sends a zero velocity now and
  /// every RESET_ZERO_PERIOD_S, until begin() or cancel(). The start pose is settled here.
  void hold_still();

  PanelSupervisorNode & node;
  double timeout_s;
  bool available = false;

#if KORVANE_PANEL_NAV
  using NavigateToPose = nav2_msgs::action::NavigateToPose;
  using Spin = nav2_msgs::action::Spin;
  using Pose = geometry_msgs::msg::PoseWithCovarianceStamped;
  /// x, y and yaw (radians) of the robot in map.
  struct PlanarPose
  {
    double x;
    double y;
    double yaw;
  };

  std::optional<Pose> start_pose() const;
  /// Whether the localization has a fix now: its source names a tag or an initial pose, or
  /// /amcl_pose has come.
  bool localized() const;
  std::optional<double> _odom_yaw() const;
  /// The robot's pose in odom, from the transform odom -> base_footprint.
  std::optional<PlanarPose> _odom_pose() const;
  /// The robot's pose in map: from the transform map -> base_footprint, else the latest
  /// /amcl_pose as it came.
  std::optional<Pose> _map_pose() const;
  std::optional<PlanarPose> _current_pose() const;

  void _on_amcl(const Pose & msg);
  void _on_initialpose(const Pose & msg);
  void _on_source(const std_msgs::msg::String & msg);

  void _finish(bool ok, const std::string & detail);
  /// Ends the return as failed, the detail followed by how far the robot is from the start.
  void _fail(const std::string & detail);
  void _cancel_all_goals();
  void _zero_tick();
  void _on_deadline();
  void _send_goal();
  void _settle_then(std::function<void()> fn);
  void _align_heading();
  void _report_final();

  rclcpp_action::Client<NavigateToPose>::SharedPtr _client;
  rclcpp_action::Client<Spin>::SharedPtr _spin_client;
  rclcpp::Client<action_msgs::srv::CancelGoal>::SharedPtr _cancel_client;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr _cmd_vel_pub;
  rclcpp::Subscription<Pose>::SharedPtr _amcl_sub;
  rclcpp::Subscription<Pose>::SharedPtr _initialpose_sub;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr _source_sub;
  std::shared_ptr<tf2_ros::Buffer> _tf_buffer;
  rclcpp::Node::SharedPtr _tf_node;
  std::unique_ptr<tf2_ros::TransformListener> _tf_listener;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> _tf_exec;
  rclcpp::Client<std_srvs::srv::Empty>::SharedPtr _nomotion_client;

  std::int64_t _amcl_count = 0;
  std::optional<Pose> _boot_pose;
  std::optional<Pose> _last_amcl;
  std::optional<Pose> _start_pose;
  /// Whether a Start has been noted: from then on only the pose at Start or one declared
  /// after it is the start pose, never the boot pose.
  bool _started = false;
  /// The robot's odometry pose at Start, for a Start without a map pose.
  std::optional<PlanarPose> _start_odom;
  /// The localization's latest source word; empty until one has come.
  std::string _source;
  DoneCallback _done_cb;
  rclcpp_action::ClientGoalHandle<NavigateToPose>::SharedPtr _goal_handle;
  rclcpp_action::ClientGoalHandle<Spin>::SharedPtr _spin_handle;
  int _spin_passes = 0;
  rclcpp::TimerBase::SharedPtr _zero_timer;
  int _zero_ticks = 0;
  rclcpp::TimerBase::SharedPtr _settle_timer;
  rclcpp::TimerBase::SharedPtr _deadline_timer;
  /// Whether the robot is held still (from hold_still() until begin() or cancel()); the hold
  /// ticks on _zero_timer.
  bool _holding = false;

private:
  struct Settle;

  // Spins the listener node until stopped; what escapes a spin step ends the thread after
  // one WARN line on `logger`.
  void _tf_spin(const rclcpp::Logger & logger);
  void _on_goal_response(
    std::uint64_t id, const rclcpp_action::ClientGoalHandle<NavigateToPose>::SharedPtr & handle);
  void _on_result(
    std::uint64_t id, const rclcpp_action::ClientGoalHandle<NavigateToPose>::WrappedResult & result);
  void _on_spin_response(
    std::uint64_t id, const rclcpp_action::ClientGoalHandle<Spin>::SharedPtr & handle);
  void _on_spin_result(
    std::uint64_t id, const rclcpp_action::ClientGoalHandle<Spin>::WrappedResult & result);
  void _ask(Settle & settle);
  void _tick(const std::shared_ptr<Settle> & settle);
  /// Cancels every navigation goal and sends a zero velocity.
  void _hold_tick();
  /// Settles a start known only in odometry: the odometry pose at Start in the map frame, as
  /// map -> odom places it now, once the localization has a fix.
  void settle_start();
  /// Ends a return that navigation and the heading alignment brought as near the start as they
  /// could: done within RESET_XY_TOL_M and RESET_HEADING_TOL_RAD, else failed. `how` says why
  /// the heading was left as it is ("" or ", spin unavailable", say).
  void finish_at_start(const std::string & how);
  /// " (<dist> m, <turn>° from start)" for the robot's pose now, " (pose unknown)" without
  /// one, or "" when no start is known.
  std::string where_now() const;
  rclcpp::TimerBase::SharedPtr timer(double period_s, std::function<void()> callback);
  /// A response or result of an older return than the newest begun.
  bool stale(std::uint64_t id) const {return id != return_id_;}
  /// Whether a goal accepted now belongs to nothing that is still running: its return was
  /// halted by cancel() or has finished.
  bool orphaned(std::uint64_t id) const {return stale(id) || halted_ || !_done_cb;}

  // Each begin that is accepted counts a new return; its responses, results and settles carry
  // the count, so a late answer of an old return cannot end or steer a newer one.
  std::uint64_t return_id_ = 0;
  bool halted_ = false;
  std::atomic<bool> tf_stop_{false};
  std::thread tf_thread_;
#endif
};

}  // namespace korvane_control
