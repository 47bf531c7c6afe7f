/*
 * Brings the robot back to the pose it had when note_started() was called: it drives there with a
 * navigation goal, corrects the heading with spin goals, and judges the pose reached against the
 * start. hold_still() may come first and keeps the robot at zero velocity; begin() then counts
 * down the last zero commands, sends the goal, and lets action responses and timers carry the
 * return on to _finish(), which reports to the callback. A set _done_cb marks a return in
 * progress, and return_id_, captured by callbacks and settles, lets late answers to an older
 * return be told apart. A separate thread feeds the transforms from which poses are read. Built
 * without the navigation interfaces, the class refuses each return at once.
 */
#include "korvane_panel/nav_return_to_start.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "korvane_common/number_text.hpp"
#include "korvane_panel/panel_supervisor_node.hpp"

#ifndef KORVANE_PANEL_NAV_MISSING
#define KORVANE_PANEL_NAV_MISSING ""
#endif

namespace korvane_control
{
namespace panel
{

// Brings an angle into [-pi, pi). For 3.5 the remainder of 6.6416 by 6.2832 is 0.3584, which gives
// -2.7832; for -4.0 the remainder is -0.8584, lifted to 5.4248, which gives 2.2832. Exactly pi
// comes out as -pi.
double _wrap(double a)
{
  const double two_pi = 2.0 * M_PI;
  double r = std::fmod(a + M_PI, two_pi);
  if (r < 0.0) {
    r += two_pi;  // floored remainder: the sign of the divisor
  }
  const double wrapped = r - M_PI;
  // An angle just below -pi leaves a remainder that rounds up to 2 pi, which would give pi.
  return wrapped >= M_PI ? -M_PI : wrapped;
}

// Heading of a unit quaternion about the vertical axis, in radians. With x = y = 0 and z = w =
// 0.7071 this is atan2(1, 0), a quarter turn to the left.
double _yaw_of(double x, double y, double z, double w)
{
  return std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z));
}

// The result doubles as a switch: the constructor connects to navigation when it is empty, and
// otherwise logs it as the reason for staying unavailable.
std::string nav_interfaces_missing()
{
  const std::string missing = KORVANE_PANEL_NAV_MISSING;
  return missing.empty() ? "" : "built without " + missing;
}

// Whole degrees with the sign written out, so the direction of a turn can be read from the log:
// 0.035 rad gives "+2" and -0.2 rad gives "-11".
std::string signed_degrees(double radians)
{
  const std::string text = korvane_common::format_fixed(radians * 180.0 / M_PI, 0);
  return text.rfind("-", 0) == 0 ? text : "+" + text;
}

}  // namespace panel

using namespace panel;

// The three-argument constructor takes the reason as a parameter, so a caller can have navigation
// treated as missing even in a build that has it.
NavReturnToStart::NavReturnToStart(PanelSupervisorNode & node, double timeout_s)
: NavReturnToStart(node, timeout_s, nav_interfaces_missing()) {}

#if !KORVANE_PANEL_NAV

// This build has no navigation interfaces: nothing is connected and every return is refused.
NavReturnToStart::NavReturnToStart(
  PanelSupervisorNode & panel_node, double timeout, const std::string & missing)
: node(panel_node), timeout_s(timeout)
{
  RCLCPP_WARN(
    node.get_logger(), "[panel_supervisor] nav reset unavailable: %s",
    (missing.empty() ? nav_interfaces_missing() : missing).c_str());
}

NavReturnToStart::~NavReturnToStart() = default;

// The callback runs before begin() returns, so the caller must already be in a state to receive
// the result when it calls.
void NavReturnToStart::begin(DoneCallback done_cb)
{
  done_cb(false, "nav2 not available on this robot");
}

// No goal or timer is ever started in this build, so this and the two methods below have nothing
// to act on.
void NavReturnToStart::cancel() {}

void NavReturnToStart::note_started() {}

void NavReturnToStart::hold_still() {}

#else

namespace
{

using GoalStatus = action_msgs::msg::GoalStatus;

// Recovers the text of a caught exception by throwing it again inside a try block. Callers pass
// std::current_exception() from within a catch; a null pointer must not be passed.
std::string what_of(const std::exception_ptr & failure)
{
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception & e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// All seven numbers are checked because a single NaN or infinity would spread into the distances
// and turns computed from the pose.
bool finite_pose(const geometry_msgs::msg::Pose & p)
{
  return std::isfinite(p.position.x) && std::isfinite(p.position.y) &&
         std::isfinite(p.position.z) && std::isfinite(p.orientation.x) &&
         std::isfinite(p.orientation.y) && std::isfinite(p.orientation.z) &&
         std::isfinite(p.orientation.w);
}

/// Distance, signed turn to the start heading and the "where" text of a pose against the start.
struct Offset
{
  double dist;
  // Turn still to be made to face the start heading, in radians; positive is to the left.
  double diff;
  std::string where;
};

template<typename PlanarPose>
Offset offset_of(const geometry_msgs::msg::Pose & start, const PlanarPose & at)
{
  Offset o;
  o.dist = std::hypot(start.position.x - at.x, start.position.y - at.y);
  // The wrap picks the short way round: a start heading of 3.1 and a current one of -3.1 differ by
  // 6.2, which becomes -0.0832 and is shown as "-5" degrees.
  o.diff = _wrap(_yaw_of(start.orientation) - at.yaw);
  o.where = korvane_common::format_fixed(o.dist, 2) + " m, " + signed_degrees(o.diff) +
    "\u00b0 from start";
  return o;
}

}  // namespace

/// One settle: its own state and a weak hold of its own timer (the timer owns the state).
struct NavReturnToStart::Settle
{
  // The phases run in this order, one step per timer tick: wait until the heading rests, wait for
  // fresh localization, then run fn.
  enum class Phase {still, amcl, done};

  std::uint64_t id = 0;
  double t0 = 0.0;
  std::optional<double> last;
  // Seconds without a noticeable change of heading, summed tick by tick and set back to zero by
  // any larger change.
  double still = 0.0;
  Phase phase = Phase::still;
  int asked = 0;
  // Value of _amcl_count when the last update was asked for; a different count means a pose has
  // arrived since.
  std::int64_t count = 0;
  double t1 = 0.0;
  std::function<void()> fn;
  // The timer's callback holds this state, so a strong pointer back to the timer would form a
  // cycle and neither would be freed.
  std::weak_ptr<rclcpp::TimerBase> timer;
};

NavReturnToStart::NavReturnToStart(
  PanelSupervisorNode & panel_node, double timeout, const std::string & missing)
: node(panel_node), timeout_s(timeout)
{
  // Becomes true only at the end of the constructor. begin() and hold_still() test it before they
  // use the clients and the publisher, which stay null when the constructor returns early.
  available = false;
  if (!missing.empty()) {
    RCLCPP_WARN(
      node.get_logger(), "[panel_supervisor] nav reset unavailable: %s", missing.c_str());
    return;
  }

  _client = rclcpp_action::create_client<NavigateToPose>(&node, "navigate_to_pose");
  _spin_client = rclcpp_action::create_client<Spin>(&node, "spin");
  // A plain client of the action's cancel service can stop goals that other nodes sent, for which
  // this class holds no goal handle.
  _cancel_client = node.create_client<action_msgs::srv::CancelGoal>(
    "/navigate_to_pose/_action/cancel_goal");
  _cmd_vel_pub = node.create_publisher<geometry_msgs::msg::Twist>("cmd_vel", rclcpp::QoS(10));
  _amcl_sub = node.create_subscription<Pose>(
    "/amcl_pose", rclcpp::QoS(10), [this](const Pose & msg) {_on_amcl(msg);});
  _initialpose_sub = node.create_subscription<Pose>(
    "/initialpose", rclcpp::QoS(10), [this](const Pose & msg) {_on_initialpose(msg);});
  _source_sub = node.create_subscription<std_msgs::msg::String>(
    LOCALIZATION_SOURCE_TOPIC, rclcpp::QoS(10),
    [this](const std_msgs::msg::String & msg) {_on_source(msg);});

  _tf_buffer = std::make_shared<tf2_ros::Buffer>(node.get_clock());
  // The name rule is the node's own: a global __node:= remap would otherwise give this node
  // the panel's (remapped) name as well.
  const std::string tf_name = std::string(node.get_name()) + "_tf_listener";
  // The listener gets a node and an executor of its own, so transforms keep arriving while the
  // panel's own callbacks are busy. Sharing the panel's context makes the thread's loop end when
  // that context is shut down.
  _tf_node = std::make_shared<rclcpp::Node>(
    tf_name,
    rclcpp::NodeOptions()
    .context(node.get_node_base_interface()->get_context())
    .arguments({"--ros-args", "-r", "__node:=" + tf_name}));
  // The last argument turns off the listener's built-in thread; _tf_spin() does the spinning
  // instead.
  _tf_listener = std::make_unique<tf2_ros::TransformListener>(*_tf_buffer, _tf_node, false);
  _tf_exec = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
  _tf_exec->add_node(_tf_node);
  tf_thread_ = std::thread([this, logger = node.get_logger()] {_tf_spin(logger);});

  // The thread is already running here. An exception leaving the constructor skips the destructor,
  // and destroying a std::thread that is still joinable terminates the process, so the thread is
  // stopped and joined before the exception goes on.
  try {
    _nomotion_client = node.create_client<std_srvs::srv::Empty>("request_nomotion_update");
  } catch (...) {
    tf_stop_ = true;
    tf_thread_.join();
    throw;
  }
  available = true;
}

NavReturnToStart::~NavReturnToStart()
{
  // The flag is set before the cancel, so the loop cannot start another step once the current one
  // returns. The join must be complete before the buffer, node and executor used by the thread are
  // destroyed.
  tf_stop_ = true;
  if (_tf_exec) {
    _tf_exec->cancel();
  }
  if (tf_thread_.joinable()) {
    tf_thread_.join();
  }
}

// Body of the transform thread. Every exception is caught here because one that left a thread
// function would terminate the whole process.
void NavReturnToStart::_tf_spin(const rclcpp::Logger & logger)
{
  // Once the thread has ended, lookups answer from what the buffer already holds; the line
  // says from when.
  const auto stopped = [&logger](const char * why) {
      RCLCPP_WARN(logger, "[panel_supervisor] nav reset: transform listener stopped: %s", why);
    };
  try {
    const auto context = _tf_node->get_node_base_interface()->get_context();
    // Short spin steps, so the destructor's stop flag is seen even when the executor's own
    // cancel came before the thread began to spin.
    while (!tf_stop_ && rclcpp::ok(context)) {
      _tf_exec->spin_once(std::chrono::milliseconds(50));
    }
  } catch (const std::exception & error) {
    stopped(error.what());
  } catch (...) {
    stopped("unknown exception");
  }
}

rclcpp::TimerBase::SharedPtr NavReturnToStart::timer(
  double period_s, std::function<void()> callback)
{
  // Uses the same clock as node.monotonic_s(), so the periods of these timers and the times
  // compared in _tick() advance together, also under a simulated clock.
  return make_timer(node, node.monotonic_clock(), period_s, std::move(callback));
}

// ---- poses ---------------------------------------------------------------------------------

void NavReturnToStart::_on_amcl(const Pose & msg)
{
  // The check comes before the count, so an unusable pose neither makes localized() true nor ends
  // the wait of a settle.
  if (!finite_pose(msg.pose.pose)) {
    RCLCPP_WARN(
      node.get_logger(), "[panel_supervisor] nav reset: ignored /amcl_pose with a non-finite pose");
    return;
  }
  ++_amcl_count;
  _last_amcl = msg;
  // Only the first accepted pose is kept here; start_pose() falls back on it while no program
  // start has been noted.
  if (!_boot_pose) {
    _boot_pose = msg;
  }
}

void NavReturnToStart::_on_initialpose(const Pose & msg)
{
  if (!finite_pose(msg.pose.pose)) {
    RCLCPP_WARN(
      node.get_logger(),
      "[panel_supervisor] nav reset: ignored /initialpose with a non-finite pose");
    return;
  }
  // From the Reset press on, the start stays as it was: nothing declared while the robot is
  // held for the program or returns moves it.
  if (_done_cb || _holding) {
    return;
  }
  // A pose declared before the Reset replaces the start, even one that note_started() has already
  // recorded.
  _start_pose = msg;
}

void NavReturnToStart::_on_source(const std_msgs::msg::String & msg)
{
  _source = msg.data;
}

// Whether the map pose can be believed. rfind() at position 0 serves as a "starts with" test, so
// "tag:7" counts. _on_amcl() only counts up, so the last condition stays true once one pose has
// been accepted.
bool NavReturnToStart::localized() const
{
  return _source.rfind("tag:", 0) == 0 || _source == "initialpose" || _amcl_count > 0;
}

void NavReturnToStart::note_started()
{
  // From here on start_pose() no longer falls back on the boot pose: if no start can be
  // determined, the return fails rather than drive to where the robot was first localized.
  _started = true;
  // Before a fix the map pose is only odometry read as a map pose (the localization sends
  // map -> odom as the identity until then): the odometry pose is kept instead.
  _start_odom = _odom_pose();
  _start_pose = localized() ? _map_pose() : std::nullopt;
}

// Works out the start on the map afterwards, when the program was started before the first fix. It
// does nothing once a start is known, and is tried again from hold_still(), begin() and
// _send_goal(), so a fix that arrives late still counts. It relies on the odometry frame having
// stayed the same since note_started().
void NavReturnToStart::settle_start()
{
  if (_start_pose || !_started || !_start_odom || !localized() || !_tf_buffer) {
    return;
  }
  geometry_msgs::msg::TransformStamped map_odom;
  try {
    map_odom = _tf_buffer->lookupTransform("map", "odom", tf2::TimePointZero);
  } catch (...) {
    return;  // no map -> odom yet: no start
  }
  const auto & t = map_odom.transform;
  const double turn = _yaw_of(t.rotation);
  const PlanarPose & o = *_start_odom;
  const double yaw = _wrap(turn + o.yaw);
  Pose pose;
  pose.header.frame_id = "map";
  pose.header.stamp = map_odom.header.stamp;
  // Applies map -> odom to the stored odometry pose: rotate, then shift. With a shift of (1, 2), a
  // turn of 90 degrees and an odometry pose of (3, 0) heading 0, the start becomes (1, 5) heading
  // 90 degrees, so orientation z and w are both 0.707.
  pose.pose.pose.position.x = t.translation.x + std::cos(turn) * o.x - std::sin(turn) * o.y;
  pose.pose.pose.position.y = t.translation.y + std::sin(turn) * o.x + std::cos(turn) * o.y;
  pose.pose.pose.orientation.z = std::sin(yaw / 2.0);
  pose.pose.pose.orientation.w = std::cos(yaw / 2.0);
  if (finite_pose(pose.pose.pose)) {
    _start_pose = pose;
  }
}

std::optional<NavReturnToStart::Pose> NavReturnToStart::start_pose() const
{
  // The "or" binds tighter than the "?", so this reads: once a start is known or a program was
  // started, the answer is _start_pose, even if empty; otherwise it is the boot pose.
  return _start_pose || _started ? _start_pose : _boot_pose;
}

std::optional<double> NavReturnToStart::_odom_yaw() const
{
  const std::optional<PlanarPose> pose = _odom_pose();
  return pose ? std::optional<double>(pose->yaw) : std::nullopt;
}

// Latest odometry pose of the robot. A missing buffer, a failed lookup and a non-finite transform
// all give an empty result, so callers have just one case to handle.
std::optional<NavReturnToStart::PlanarPose> NavReturnToStart::_odom_pose() const
{
  if (!_tf_buffer) {
    return std::nullopt;
  }
  try {
    const auto t = _tf_buffer->lookupTransform("odom", "base_footprint", tf2::TimePointZero);
    const PlanarPose pose{
      t.transform.translation.x, t.transform.translation.y, _yaw_of(t.transform.rotation)};
    if (std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.yaw)) {
      return pose;
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<NavReturnToStart::Pose> NavReturnToStart::_map_pose() const
{
  if (_tf_buffer) {
    try {
      const auto t = _tf_buffer->lookupTransform("map", "base_footprint", tf2::TimePointZero);
      Pose pose;
      pose.header.frame_id = "map";
      pose.header.stamp = t.header.stamp;
      pose.pose.pose.position.x = t.transform.translation.x;
      pose.pose.pose.position.y = t.transform.translation.y;
      pose.pose.pose.position.z = t.transform.translation.z;
      pose.pose.pose.orientation = t.transform.rotation;
      if (finite_pose(pose.pose.pose)) {
        return pose;
      }
    } catch (...) {
      // Falls back to the latest localized pose.
    }
  }
  // Also reached when the transform is not finite. Empty as long as no /amcl_pose has been
  // accepted.
  return _last_amcl;
}

std::optional<NavReturnToStart::PlanarPose> NavReturnToStart::_current_pose() const
{
  const std::optional<Pose> pose = _map_pose();
  if (!pose) {
    return std::nullopt;
  }
  const auto & p = pose->pose.pose;
  return PlanarPose{p.position.x, p.position.y, _yaw_of(p.orientation)};
}

// Text to append to a failure message, hence the leading space, as in " (0.42 m, -5° from start)".
// It is empty when there is no start to measure from.
std::string NavReturnToStart::where_now() const
{
  const std::optional<Pose> start = start_pose();
  if (!start) {
    return "";
  }
  const std::optional<PlanarPose> at = _current_pose();
  return at ? " (" + offset_of(start->pose.pose, *at).where + ")" : " (pose unknown)";
}

// Ends the return by measuring where the robot stands, whatever the steps before it reported.
// `how` names a heading step that was left out: ", spin unavailable" gives "reached start XY, spin
// unavailable (...)" if the pose is still within tolerance.
void NavReturnToStart::finish_at_start(const std::string & how)
{
  const std::optional<Pose> start = start_pose();
  const std::optional<PlanarPose> at = _current_pose();
  if (!start || !at) {
    // Nothing says where the robot ended: it cannot be vouched for as at the start.
    _finish(false, "cannot tell whether the robot reached the start (pose unknown)");
    return;
  }
  const Offset o = offset_of(start->pose.pose, *at);
  // Both limits must hold, and a value exactly on a limit passes. The heading limit is separate
  // from RESET_YAW_TOL_RAD, which decides whether _align_heading() asks for a spin.
  if (o.dist <= RESET_XY_TOL_M && std::fabs(o.diff) <= RESET_HEADING_TOL_RAD) {
    const std::string reached = how.empty() ? "reached start" : "reached start XY" + how;
    _finish(true, reached + " (" + o.where + ")");
  } else {
    _finish(false, "outside the start tolerance" + how + " (" + o.where + ")");
  }
}

// ---- begin, cancel and finish --------------------------------------------------------------

void NavReturnToStart::begin(DoneCallback done_cb)
{
  if (!available) {
    done_cb(false, "nav2 not available on this robot");
    return;
  }
  // A second request is refused through its own callback; the return in progress and its callback
  // are left alone.
  if (_done_cb) {
    done_cb(false, "already returning to start");
    return;
  }
  settle_start();
  // The new id must be in place before any goal is sent, because the callbacks of that goal
  // capture it and are checked against it.
  ++return_id_;
  halted_ = false;
  _done_cb = std::move(done_cb);
  _cancel_all_goals();
  // The program is gone: the return takes over from the hold on the hold's own timer, so the
  // zero velocity keeps coming every RESET_ZERO_PERIOD_S across the handover.
  _holding = false;
  _zero_ticks = RESET_ZERO_TICKS;
  if (!_zero_timer) {
    _zero_timer = timer(RESET_ZERO_PERIOD_S, [this] {_zero_tick();});
  }
}

void NavReturnToStart::_cancel_all_goals()
{
  // An absent server is skipped rather than waited for, as this runs in the panel's own callbacks.
  // The answer to the request is not waited for either.
  if (!_cancel_client->service_is_ready()) {
    return;
  }
  try {
    // Zero goal id and zero stamp: every goal of the server.
    _cancel_client->async_send_request(std::make_shared<action_msgs::srv::CancelGoal::Request>());
  } catch (...) {
    RCLCPP_WARN(
      node.get_logger(), "[panel_supervisor] nav reset: cancel failed: %s",
      what_of(std::current_exception()).c_str());
  }
}

// Keeps the robot at rest until begin() takes over or cancel() ends the hold. The first tick is
// run directly, so the stop does not wait for a timer period.
void NavReturnToStart::hold_still()
{
  if (!available) {
    return;
  }
  _holding = true;
  _hold_tick();
  settle_start();
  if (!_zero_timer) {
    _zero_timer = timer(RESET_ZERO_PERIOD_S, [this] {_zero_tick();});
  }
}

// Goals are cancelled on each tick, not just once, so one sent while the hold lasts is stopped as
// well. The guard logs a failure and lets the next tick try again.
void NavReturnToStart::_hold_tick()
{
  run_guarded(node.get_logger(), "nav reset: hold", [this] {
      _cancel_all_goals();
      _cmd_vel_pub->publish(geometry_msgs::msg::Twist());
    });
}

void NavReturnToStart::_zero_tick()
{
  if (_holding) {
    _hold_tick();
    return;
  }
  try {
    _cmd_vel_pub->publish(geometry_msgs::msg::Twist());
    // With RESET_ZERO_TICKS = n, the n-th tick publishes the last zero and sends the goal in the
    // same call.
    --_zero_ticks;
    if (_zero_ticks > 0) {
      return;
    }
    _zero_timer->cancel();
    // The empty pointer tells the next hold_still() or begin() to make a new timer.
    _zero_timer.reset();
    _send_goal();
  } catch (...) {
    _fail("error while stopping: " + what_of(std::current_exception()));
  }
}

void NavReturnToStart::_on_deadline()
{
  // cancel() leaves _done_cb set, so _fail() can still deliver the time-out.
  cancel();
  _fail("timed out after " + korvane_common::format_fixed(timeout_s, 0) + "s");
}

// Stops the timers and goals of a return without reporting anything. _done_cb stays set: the
// result of a goal cancelled here can still reach _on_result() and end the return there, and until
// it ends, begin() refuses a new one.
void NavReturnToStart::cancel()
{
  halted_ = true;
  _holding = false;
  for (rclcpp::TimerBase::SharedPtr * field : {&_zero_timer, &_settle_timer, &_deadline_timer}) {
    if (*field) {
      (*field)->cancel();
      field->reset();
    }
  }
  // Taking the handle out first makes a repeated call send nothing. The client throws for a goal
  // it no longer knows, which is ignored since such a goal needs no stopping.
  if (auto handle = std::exchange(_goal_handle, nullptr)) {
    try {
      _client->async_cancel_goal(handle);
    } catch (...) {
    }
  }
  if (auto handle = std::exchange(_spin_handle, nullptr)) {
    try {
      _spin_client->async_cancel_goal(handle);
    } catch (...) {
    }
  }
}

// Reports at most once per return. The callback is moved out and cleared, and everything is
// cancelled, before it is called, so it may start a new return itself without that one being
// refused or cancelled here.
void NavReturnToStart::_finish(bool ok, const std::string & detail)
{
  if (!_done_cb) {
    return;
  }
  cancel();
  DoneCallback callback = std::move(_done_cb);
  _done_cb = nullptr;
  callback(ok, detail);
}

void NavReturnToStart::_fail(const std::string & detail)
{
  // Read before _finish cancels anything: the pose is what the robot stopped at.
  _finish(false, detail + where_now());
}

// ---- navigation goal -----------------------------------------------------------------------

void NavReturnToStart::_send_goal()
{
  // Without a navigation server the return counts as successful and the robot stays where it is; a
  // missing start pose, checked next, is a failure.
  if (!_client->action_server_is_ready()) {
    _finish(true, "no navigation in this run \u2014 program stopped, re-armed");
    return;
  }
  settle_start();
  const std::optional<Pose> start = start_pose();
  if (!start) {
    _finish(false, localized() ? "no start pose known \u2014 no /amcl_pose received yet" :
      "no start pose known \u2014 the localization had no fix");
    return;
  }
  NavigateToPose::Goal goal;
  goal.pose.header.frame_id = "map";
  goal.pose.header.stamp = node.get_clock()->now();
  goal.pose.pose = start->pose.pose;
  node._log(
    "nav reset: returning to start x=" + korvane_common::format_fixed(goal.pose.pose.position.x, 2) +
    " y=" + korvane_common::format_fixed(goal.pose.pose.position.y, 2));
  const std::uint64_t id = return_id_;
  rclcpp_action::Client<NavigateToPose>::SendGoalOptions options;
  options.goal_response_callback =
    [this, id](const rclcpp_action::ClientGoalHandle<NavigateToPose>::SharedPtr & handle) {
      _on_goal_response(id, handle);
    };
  _client->async_send_goal(goal, options);
  // This one deadline covers the drive, the settles and all spins; later steps do not restart it.
  _deadline_timer = timer(timeout_s, [this] {_on_deadline();});
}

void NavReturnToStart::_on_goal_response(
  std::uint64_t id, const rclcpp_action::ClientGoalHandle<NavigateToPose>::SharedPtr & handle)
{
  // A rejected goal of an older return needs nothing more. An accepted one goes on to the cancel
  // below, since the robot would otherwise drive to it.
  if (stale(id) && !handle) {
    return;
  }
  try {
    if (!handle) {
      _fail("navigation rejected the return goal");
      return;
    }
    if (orphaned(id)) {
      // Accepted after the return was halted or ended: nothing would ever stop this goal.
      // The result is still followed when the return is the newest one.
      if (!stale(id)) {
        // The result is asked for before the cancel, so its callback is in place when the
        // cancelled goal ends.
        _client->async_get_result(
          handle, [this, id](const auto & result) {_on_result(id, result);});
      }
      try {
        _client->async_cancel_goal(handle);
      } catch (...) {
      }
      return;
    }
    _goal_handle = handle;
    // Asked for here, in the response: asked later, a goal that has already ended is
    // forgotten by the client and the request throws.
    _client->async_get_result(handle, [this, id](const auto & result) {_on_result(id, result);});
  } catch (...) {
    // An error that belongs to an older return must not end the newer one.
    if (!stale(id)) {
      _fail("goal error: " + what_of(std::current_exception()));
    }
  }
}

void NavReturnToStart::_on_result(
  std::uint64_t id, const rclcpp_action::ClientGoalHandle<NavigateToPose>::WrappedResult & result)
{
  // Checked before the handle is cleared, because _goal_handle may by now belong to a newer
  // return.
  if (stale(id)) {
    return;
  }
  try {
    _goal_handle.reset();
    const int status = static_cast<int>(result.code);
    // The client's result codes have the same numbers as GoalStatus, so they compare directly; an
    // aborted goal is reported as "status=6".
    if (status != GoalStatus::STATUS_SUCCEEDED) {
      const std::string reason = result.result ? result_reason(*result.result) : "";
      _fail(
        "navigation ended with status=" + std::to_string(status) +
        (reason.empty() ? "" : ": " + reason));
      return;
    }
    if (!_done_cb) {
      return;
    }
    _spin_passes = 0;
    _settle_then([this] {_align_heading();});
  } catch (...) {
    _fail("result error: " + what_of(std::current_exception()));
  }
}

// ---- settling at rest ----------------------------------------------------------------------

void NavReturnToStart::_settle_then(std::function<void()> fn)
{
  // Runs `fn` once the robot is at rest and localization has had a chance to catch up, so that the
  // pose `fn` reads is not one taken in motion. Each wait is bounded: with 3.0 s for resting and
  // two updates of 1.5 s each, `fn` follows after little more than 6 s at worst, unless the return
  // ends first.
  auto settle = std::make_shared<Settle>();
  settle->id = return_id_;
  settle->t0 = node.monotonic_s();
  settle->fn = std::move(fn);
  _settle_timer = timer(RESET_SETTLE_PERIOD_S, [this, settle] {_tick(settle);});
  settle->timer = _settle_timer;
}

void NavReturnToStart::_ask(Settle & settle)
{
  ++settle.asked;
  // Count and time are noted before the request goes out, so any pose accepted afterwards ends the
  // wait. If the service is absent the attempt still counts, and the wait can run its full time.
  settle.count = _amcl_count;
  settle.t1 = node.monotonic_s();
  // AMCL normally updates after the robot has moved; this service asks it for an update while the
  // robot stands still.
  if (_nomotion_client->service_is_ready()) {
    _nomotion_client->async_send_request(std::make_shared<std_srvs::srv::Empty::Request>());
  }
}

void NavReturnToStart::_tick(const std::shared_ptr<Settle> & settle)
{
  const rclcpp::TimerBase::SharedPtr own = settle->timer.lock();
  if (stale(settle->id)) {
    // A settle of an older return: it ends without touching the newer one.
    if (own) {
      own->cancel();
    }
    return;
  }
  const double now = node.monotonic_s();
  switch (settle->phase) {
    case Settle::Phase::still: {
        const std::optional<double> yaw = _odom_yaw();
        // The difference is wrapped so that jitter across +/-pi is not taken for a full turn. The
        // first tick has no earlier heading and starts the sum at zero.
        if (yaw && settle->last && std::fabs(_wrap(*yaw - *settle->last)) < RESET_STILL_RAD) {
          settle->still += RESET_SETTLE_PERIOD_S;
        } else {
          settle->still = 0.0;
        }
        settle->last = yaw;
        // Three ways on: no odometry to judge by, 0.5 s of rest, or more than 3.0 s gone, so a
        // heading that never rests cannot block the return.
        if (!yaw || settle->still >= RESET_STILL_S || now - settle->t0 > RESET_STILL_MAX_S) {
          settle->phase = Settle::Phase::amcl;
          _ask(*settle);
        }
        return;
      }
    case Settle::Phase::amcl:
      // Stays here until a new pose arrives or 1.5 s have passed, then asks again until two
      // updates have been requested.
      if (_amcl_count == settle->count && now - settle->t1 < RESET_AMCL_WAIT_S) {
        return;
      }
      if (settle->asked < RESET_AMCL_UPDATES) {
        _ask(*settle);
        return;
      }
      settle->phase = Settle::Phase::done;
      return;
    case Settle::Phase::done:
      if (own) {
        own->cancel();
      }
      // Cleared before fn runs, because fn may begin another settle and store its timer in the
      // same field. The comparison keeps a different timer from being dropped.
      if (_settle_timer == own) {
        _settle_timer.reset();
      }
      if (_done_cb) {
        settle->fn();
      }
      return;
  }
}

// ---- heading alignment ---------------------------------------------------------------------

void NavReturnToStart::_align_heading()
{
  // value() throws on an empty start; this relies on _send_goal() having ended the return when
  // there was none.
  const Pose start = start_pose().value();
  const std::optional<PlanarPose> at = _current_pose();
  if (!at) {
    finish_at_start("");
    return;
  }
  const Offset o = offset_of(start.pose.pose, *at);
  // 0.035 rad is about 2 degrees: a remaining turn of -0.0832 rad (nearly 5 degrees) leads to a
  // spin, one of 0.03 does not.
  if (std::fabs(o.diff) <= RESET_YAW_TOL_RAD) {
    finish_at_start("");
    return;
  }
  if (!_spin_client->action_server_is_ready()) {
    finish_at_start(", spin unavailable");
    return;
  }
  node._log("nav reset: at " + o.where + ", turning to start heading");
  Spin::Goal goal;
  // The spin target is relative to the present heading, so the wrapped, signed difference is
  // passed on as it is.
  goal.target_yaw = static_cast<float>(o.diff);
  goal.time_allowance.sec = static_cast<std::int32_t>(RESET_SPIN_TIME_S);
  goal.time_allowance.nanosec = 0;
  const std::uint64_t id = return_id_;
  rclcpp_action::Client<Spin>::SendGoalOptions options;
  options.goal_response_callback =
    [this, id](const rclcpp_action::ClientGoalHandle<Spin>::SharedPtr & handle) {
      _on_spin_response(id, handle);
    };
  _spin_client->async_send_goal(goal, options);
}

void NavReturnToStart::_on_spin_response(
  std::uint64_t id, const rclcpp_action::ClientGoalHandle<Spin>::SharedPtr & handle)
{
  if (stale(id) && !handle) {
    return;
  }
  try {
    if (!handle) {
      // A refused spin is not a failure in itself: the robot has reached its goal position, and
      // the tolerance check decides.
      finish_at_start(", spin rejected");
      return;
    }
    if (orphaned(id)) {
      if (!stale(id)) {
        _spin_client->async_get_result(
          handle, [this, id](const auto & result) {_on_spin_result(id, result);});
      }
      try {
        _spin_client->async_cancel_goal(handle);
      } catch (...) {
      }
      return;
    }
    _spin_handle = handle;
    _spin_client->async_get_result(
      handle, [this, id](const auto & result) {_on_spin_result(id, result);});
  } catch (...) {
    if (!stale(id)) {
      _fail("spin error: " + what_of(std::current_exception()));
    }
  }
}

void NavReturnToStart::_on_spin_result(
  std::uint64_t id, const rclcpp_action::ClientGoalHandle<Spin>::WrappedResult & result)
{
  if (stale(id)) {
    return;
  }
  try {
    _spin_handle.reset();
    const int status = static_cast<int>(result.code);
    // A spin that was accepted but did not succeed fails the return without a tolerance check,
    // unlike a refused one.
    if (status != GoalStatus::STATUS_SUCCEEDED) {
      _fail("spin ended with status=" + std::to_string(status));
      return;
    }
    ++_spin_passes;
    // With three passes, the first two lead back to _align_heading(), which may find the heading
    // good enough and stop. After the third only the final check follows, so at most three spins
    // are made.
    if (_spin_passes < RESET_SPIN_PASSES) {
      _settle_then([this] {_align_heading();});
    } else {
      _settle_then([this] {_report_final();});
    }
  } catch (...) {
    _fail("spin result error: " + what_of(std::current_exception()));
  }
}

// Judges the pose after the last spin without asking for another, which ends the loop of settling
// and turning.
void NavReturnToStart::_report_final()
{
  finish_at_start("");
}

#endif

}  // namespace korvane_control
