// The navigate_to_pose and follow_waypoints servers of marker_trail_node, through real action
// clients: how each goal ends, cancels, pre-emption by a newer goal, errors in a goal, the
// simulated robot and shut-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "action_msgs/srv/cancel_goal.hpp"
#include "korvane_localization/marker_fix_node.hpp"
#include "korvane_route_follower/angles.hpp"
#include "korvane_route_follower/marker_trail_node.hpp"
#include "log_capture.hpp"
#include "manual_clock.hpp"
#include "marker_trail_fixtures.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "sample_site_graph.hpp"
#include "scatter_fixtures.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "topic_collector.hpp"
#include "unicycle_sim.hpp"
#include "vision_documents.hpp"

namespace rf = korvane_route_follower;
using korvane_control::testing::Collector;
using korvane_control::testing::LogCapture;
using route_follower_test::AutoAdvance;
using route_follower_test::FakeActionGoal;
using route_follower_test::goal_pose;
using route_follower_test::kLogger;
using route_follower_test::kSecond;
using route_follower_test::ManualClock;
using route_follower_test::MarkerTrail;
using NavigateToPose = nav2_msgs::action::NavigateToPose;
using FollowWaypoints = nav2_msgs::action::FollowWaypoints;
using rclcpp_action::ResultCode;

namespace
{

// Real time a wait may take for one event before it is given up.
constexpr auto kPatience = std::chrono::seconds(20);
// Follower time a goal may take before it counts as never ending: longer than any goal here
// drives, waits for its fix or holds still.
constexpr std::int64_t kHorizon = 600 * route_follower_test::kSecond;

bool is_zero(const geometry_msgs::msg::Twist & twist)
{
  return twist.linear.x == 0.0 && twist.angular.z == 0.0;
}

// Nanoseconds as seconds with two decimals.
std::string format_age(std::int64_t ns)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(ns) * 1e-9);
  return text;
}

// A follower whose pose is scripted and whose legs can be scripted one by one; a leg left
// unscripted runs the real control loop against the scripted pose.
class ActionNode : public MarkerTrailNode
{
public:
  using MarkerTrailNode::MarkerTrailNode;
  ~ActionNode() override {end_goals();}

  struct Leg
  {
    std::string label;
    double x, y;
  };
  // Called on the goal's thread at the start of each leg: a value ends the leg with it.
  using LegHook = std::function<std::optional<bool>(GoalControl &, const std::string & label)>;

  PoseReading read_pose() override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return {pose_, std::nullopt};
  }
  void set_pose(const PlanarPose & pose)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pose_ = pose;
  }

  bool drive_to_pose(
    GoalControl & goal, const geometry_msgs::msg::Pose & pose, const std::string & label,
    bool skip_yaw_align, std::optional<double> xy_tolerance,
    std::optional<double> heading_stop_threshold) override
  {
    struct Count
    {
      explicit Count(ActionNode & node)
      : node(node)
      {
        const int now = ++node.driving_;
        int seen = node.most_driving.load();
        while (now > seen && !node.most_driving.compare_exchange_weak(seen, now)) {
        }
      }
      ~Count() {--node.driving_;}
      ActionNode & node;
    } count(*this);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      legs_.push_back({label, pose.position.x, pose.position.y});
    }
    if (leg_hook) {
      if (const auto scripted = leg_hook(goal, label)) {
        return *scripted;
      }
    }
    return MarkerTrailNode::drive_to_pose(
      goal, pose, label, skip_yaw_align, xy_tolerance, heading_stop_threshold);
  }

  std::vector<Leg> legs() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return legs_;
  }

  LegHook leg_hook;
  // The most legs that ever drove at once.
  std::atomic<int> most_driving{0};

private:
  mutable std::mutex mutex_;
  std::optional<PlanarPose> pose_ = PlanarPose{0.0, 0.0, 0.0};
  std::vector<Leg> legs_;
  std::atomic<int> driving_{0};
};

template<typename ActionT>
struct SentGoal
{
  using Handle = rclcpp_action::ClientGoalHandle<ActionT>;
  std::shared_future<typename Handle::SharedPtr> handle;
  std::shared_future<typename Handle::WrappedResult> result;
};

// The follower on a two-thread executor as in its program, and a client node with both
// action clients, the command and display topics, on an executor of its own.
class Rig
{
public:
  Rig(std::shared_ptr<ManualClock> clock, std::shared_ptr<ActionNode> node)
  : clock(std::move(clock)), node(std::move(node)),
    client_node(std::make_shared<rclcpp::Node>("goal_client")),
    commands(client_node, "/cmd_vel"),
    paths(client_node, "/tarvos/tag_route/planned_path",
      rclcpp::QoS(rclcpp::KeepLast(10)).transient_local()),
    active(client_node, "/tarvos/tag_route/active_node",
      rclcpp::QoS(rclcpp::KeepLast(10)).transient_local()),
    follower_executor_(rclcpp::ExecutorOptions(), 2)
  {
    nav = rclcpp_action::create_client<NavigateToPose>(client_node, "navigate_to_pose");
    waypoints = rclcpp_action::create_client<FollowWaypoints>(client_node, "follow_waypoints");
    source_pub = client_node->create_publisher<std_msgs::msg::String>(
      "/tarvos/tag_localization/source", rclcpp::QoS(10));
    path_marker_pub_ = client_node->create_publisher<nav_msgs::msg::Path>(
      "/tarvos/tag_route/planned_path", rclcpp::QoS(rclcpp::KeepLast(10)).transient_local());
    active_marker_pub_ = client_node->create_publisher<std_msgs::msg::Int32>(
      "/tarvos/tag_route/active_node", rclcpp::QoS(rclcpp::KeepLast(10)).transient_local());
    follower_executor_.add_node(this->node);
    client_executor_.add_node(client_node);
    follower_thread_ = std::thread([this] {follower_executor_.spin();});
    client_thread_ = std::thread([this] {client_executor_.spin();});
    EXPECT_TRUE(nav->wait_for_action_server(std::chrono::seconds(5)));
    EXPECT_TRUE(waypoints->wait_for_action_server(std::chrono::seconds(5)));
  }

  ~Rig()
  {
    clock->set_sleep_hook({});
    follower_executor_.cancel();
    client_executor_.cancel();
    follower_thread_.join();
    client_thread_.join();
    // Goals still sleeping on the clock need it to move to see the node closing.
    AutoAdvance keep_moving(*clock);
    follower_executor_.remove_node(node);
    node->end_goals();
  }

  template<typename ActionT>
  SentGoal<ActionT> send(
    rclcpp_action::Client<ActionT> & client, const typename ActionT::Goal & goal)
  {
    using Handle = rclcpp_action::ClientGoalHandle<ActionT>;
    auto promise = std::make_shared<std::promise<typename Handle::WrappedResult>>();
    typename rclcpp_action::Client<ActionT>::SendGoalOptions options;
    options.result_callback = [promise](const typename Handle::WrappedResult & result) {
        promise->set_value(result);
      };
    SentGoal<ActionT> sent;
    sent.result = promise->get_future().share();
    sent.handle = client.async_send_goal(goal, options);
    return sent;
  }

  // Moves the follower's clock whenever something sleeps on it until `done` holds. A goal
  // that never ends runs the clock past kHorizon; real time bounds only a spell in which
  // nothing sleeps on the clock at all, so a slow machine only makes the run take longer.
  bool advance_until(
    const std::function<bool()> & done, const std::function<void(std::int64_t)> & at_sleep = {})
  {
    const std::int64_t horizon = clock->now_ns() + kHorizon;
    auto idle_deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (clock->now_ns() > horizon || std::chrono::steady_clock::now() > idle_deadline) {
        return false;
      }
      if (clock->advance(std::chrono::milliseconds(2), at_sleep)) {
        idle_deadline = std::chrono::steady_clock::now() + kPatience;
      }
    }
    return true;
  }

  template<typename Future>
  auto finish(const Future & future, const std::function<void(std::int64_t)> & at_sleep = {})
  {
    EXPECT_TRUE(
      advance_until(
        [&] {
          return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }, at_sleep)) << "the goal never ended";
    return future.get();
  }

  // Waits in real time (the clock stands still) for `done`.
  static bool wait(const std::function<bool()> & done)
  {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Whether every command sent so far stops the robot, judged on one snapshot of them, since
  // zero commands may still be arriving.
  bool only_zero_commands() const
  {
    const auto sent = commands.messages();
    return std::all_of(sent.begin(), sent.end(), is_zero);
  }

  std::size_t zero_commands() const
  {
    std::size_t n = 0;
    for (const auto & twist : commands.messages()) {
      n += is_zero(twist) ? 1 : 0;
    }
    return n;
  }

  // Asks for the current goal's cancel from the goal's own thread and waits until the server
  // has accepted it and the cancel operation's zero command has arrived.
  void cancel_and_wait(rf::GoalControl & goal)
  {
    const std::size_t zeros = zero_commands();
    nav->async_cancel_all_goals();
    waypoints->async_cancel_all_goals();
    EXPECT_TRUE(wait([&] {return goal.is_cancel_requested();}));
    EXPECT_TRUE(wait([&] {return zero_commands() > zeros;})) << "no zero command at the cancel";
  }

  void publish_source(const std::string & text)
  {
    std_msgs::msg::String msg;
    msg.data = text;
    source_pub->publish(msg);
  }

  // The display was cleared when its last messages are an empty path and -1.
  static bool cleared(
    const std::vector<nav_msgs::msg::Path> & p, const std::vector<std_msgs::msg::Int32> & a)
  {
    return !p.empty() && p.back().poses.empty() && !a.empty() && a.back().data == -1;
  }
  bool display_cleared() const {return cleared(paths.messages(), active.messages());}

  // What the display topics carried up to now, once it has all arrived: a marker sent on
  // each topic now is queued behind every message the follower has already sent, so the
  // messages ahead of the markers are all the follower sent before this call.
  struct Display
  {
    std::vector<nav_msgs::msg::Path> paths;
    std::vector<std_msgs::msg::Int32> active;
    bool cleared() const {return Rig::cleared(paths, active);}
  };
  Display settled_display()
  {
    static constexpr const char * kMarkerFrame = "display_marker";
    static constexpr std::int32_t kMarkerIndex = std::numeric_limits<std::int32_t>::min();
    nav_msgs::msg::Path path_marker;
    path_marker.header.frame_id = kMarkerFrame;
    std_msgs::msg::Int32 active_marker;
    active_marker.data = kMarkerIndex;
    path_marker_pub_->publish(path_marker);
    active_marker_pub_->publish(active_marker);
    Display display;
    EXPECT_TRUE(
      wait([&] {
        display.paths = paths.messages();
        display.active = active.messages();
        return !display.paths.empty() && display.paths.back().header.frame_id == kMarkerFrame &&
        !display.active.empty() && display.active.back().data == kMarkerIndex;
      })) << "the display markers never arrived";
    if (!display.paths.empty()) {
      display.paths.pop_back();
    }
    if (!display.active.empty()) {
      display.active.pop_back();
    }
    return display;
  }

  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<ActionNode> node;
  rclcpp::Node::SharedPtr client_node;
  Collector<geometry_msgs::msg::Twist> commands;
  Collector<nav_msgs::msg::Path> paths;
  Collector<std_msgs::msg::Int32> active;
  rclcpp_action::Client<NavigateToPose>::SharedPtr nav;
  rclcpp_action::Client<FollowWaypoints>::SharedPtr waypoints;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr source_pub;

private:
  rclcpp::Publisher<nav_msgs::msg::Path>::SharedPtr path_marker_pub_;
  rclcpp::Publisher<std_msgs::msg::Int32>::SharedPtr active_marker_pub_;
  rclcpp::executors::MultiThreadedExecutor follower_executor_;
  rclcpp::executors::SingleThreadedExecutor client_executor_;
  std::thread follower_thread_;
  std::thread client_thread_;
};

// Simulated ROS time for the nodes of one test: each time sent on /clock is waited for until
// every one of them reads it.
class SimulatedTime
{
public:
  explicit SimulatedTime(std::vector<rclcpp::Node::SharedPtr> nodes)
  : node_(std::make_shared<rclcpp::Node>("clock_driver")),
    publisher_(node_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS())),
    nodes_(std::move(nodes))
  {}

  void set(std::int64_t ns)
  {
    rosgraph_msgs::msg::Clock msg;
    msg.clock = rclcpp::Time(ns);
    publisher_->publish(msg);
    EXPECT_TRUE(Rig::wait([&] {
        return std::all_of(nodes_.begin(), nodes_.end(), [ns](const rclcpp::Node::SharedPtr & n) {
          return n->now().nanoseconds() == ns;
        });
      })) << "simulated time never reached the nodes";
  }

  // The node the time is sent from, free for the test's own topics.
  rclcpp::Node::SharedPtr node() const {return node_;}

private:
  rclcpp::Node::SharedPtr node_;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr publisher_;
  std::vector<rclcpp::Node::SharedPtr> nodes_;
};

geometry_msgs::msg::PoseStamped stamped(double x, double y, const char * frame = "map")
{
  geometry_msgs::msg::PoseStamped pose;
  pose.header.frame_id = frame;
  pose.pose = goal_pose(x, y);
  return pose;
}

NavigateToPose::Goal nav_goal(double x, double y, const char * frame = "map")
{
  NavigateToPose::Goal goal;
  goal.pose = stamped(x, y, frame);
  return goal;
}

FollowWaypoints::Goal waypoints_goal(const std::vector<std::pair<double, double>> & points)
{
  FollowWaypoints::Goal goal;
  for (const auto & [x, y] : points) {
    goal.poses.push_back(stamped(x, y));
  }
  return goal;
}

class MarkerTrailActions : public MarkerTrail
{
protected:
  void SetUp() override
  {
    MarkerTrail::SetUp();
    // Nodes 0 and 1 at (0, 0) and (1, 0), joined: a goal near (1, 0) or beyond is planned
    // through node 1, so its route is shown on the display topics.
    graph_ = folder_ / "line.geojson";
    scatter_test::write_text(
      graph_,
      R"({"features": [)"
      R"({"properties": {"id": 0}, "geometry": {"type": "Point", "coordinates": [0, 0]}},)"
      R"({"properties": {"id": 1}, "geometry": {"type": "Point", "coordinates": [1, 0]}},)"
      R"({"properties": {"startid": 0, "endid": 1, "length_m": 1}, "geometry": {"type": "LineString"}}]})");
  }

  std::shared_ptr<ActionNode> make_action_node(
    std::shared_ptr<ManualClock> clock, std::vector<rclcpp::Parameter> overrides = {},
    const std::string & graph = "")
  {
    ::setenv("TARVOS_GRAPH_FILE", (graph.empty() ? graph_ : graph).c_str(), 1);
    // The scripted robot never moves: the progress rule would end goals that drive long
    // enough, which is not what these tests watch.
    overrides.push_back(rclcpp::Parameter("progress_timeout_s", 3600.0));
    rclcpp::NodeOptions options;
    options.parameter_overrides(overrides);
    return std::make_shared<ActionNode>(clock, options);
  }

  scatter_test::TempFolder folder_;
  std::string graph_;
};

const rclcpp::Parameter kNoFixNeeded("require_initial_tag_fix", false);
// The fix wait fails after one second without camera frames.
const std::vector<rclcpp::Parameter> kFixFails = {
  rclcpp::Parameter("require_initial_tag_fix", true),
  rclcpp::Parameter("camera_startup_timeout", 1.0)};

}  // namespace

// One row per way a goal ends. The robot stands at the origin; (0, 0) is reached at once,
// (2.4, 0), 1.4 m beyond the graph's last node, never.
TEST_F(MarkerTrailActions, HowGoalsEnd)
{
  struct Case
  {
    const char * name;
    bool fix_fails;
    std::optional<NavigateToPose::Goal> nav;
    std::optional<FollowWaypoints::Goal> waypoints;
    // Scripts the legs; gets the rig to cancel from the goal's thread.
    std::function<std::optional<bool>(Rig &, rf::GoalControl &, const std::string &)> leg;
    ResultCode status;
    std::vector<std::int32_t> missed;
    bool driven;
    bool cleared;
  };
  auto cancel_on_label = [](const char * label, std::optional<bool> then) {
      return [label, then](Rig & rig, rf::GoalControl & goal, const std::string & leg)
             -> std::optional<bool> {
               if (leg == label && !goal.is_cancel_requested()) {
                 rig.cancel_and_wait(goal);
                 return then;
               }
               // Other legs end at once: reached.
               return leg.rfind("follow_waypoints", 0) == 0 ? std::optional<bool>(true) :
                      std::nullopt;
             };
    };
  const std::vector<Case> cases = {
    {"navigate: no start-up fix", true, nav_goal(2.4, 0), std::nullopt, {},
      ResultCode::ABORTED, {}, false, false},
    // The header names odom: the pose is still taken in the map frame.
    {"navigate: reached", false, nav_goal(0, 0, "odom"), std::nullopt, {},
      ResultCode::SUCCEEDED, {}, true, true},
    {"navigate: cancel found by the driving", false, nav_goal(2.4, 0), std::nullopt, {},
      ResultCode::CANCELED, {}, true, true},
    {"navigate: leg ended with a cancel pending but unseen", false, nav_goal(2.4, 0),
      std::nullopt, cancel_on_label("navigate_to[g0]", false),
      ResultCode::ABORTED, {}, true, true},
    {"follow: no start-up fix", true, std::nullopt, waypoints_goal({{0, 0}, {2.4, 0}, {1, 0}}),
      {}, ResultCode::ABORTED, {0, 1, 2}, false, false},
    {"follow: cancel between waypoints", false, std::nullopt,
      waypoints_goal({{1, 0}, {2.4, 0}, {1, 0}}), cancel_on_label("follow_waypoints[0]", true),
      ResultCode::CANCELED, {}, true, false},
    {"follow: cancel found by the driving", false, std::nullopt,
      waypoints_goal({{1, 0}, {2.4, 0}, {1, 0}}),
      cancel_on_label("follow_waypoints[1][g0]", std::nullopt),
      ResultCode::CANCELED, {1}, true, true},
    {"follow: every waypoint reached", false, std::nullopt,
      waypoints_goal({{1, 0}, {2.4, 0}, {1, 0}}),
      [](Rig &, rf::GoalControl &, const std::string &) {return std::optional<bool>(true);},
      ResultCode::SUCCEEDED, {}, true, true},
    {"follow: empty list", false, std::nullopt, waypoints_goal({}), {},
      ResultCode::SUCCEEDED, {}, false, true},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    auto node = make_action_node(
      clock, c.fix_fails ? kFixFails : std::vector<rclcpp::Parameter>{kNoFixNeeded});
    Rig rig(clock, node);
    if (c.leg) {
      node->leg_hook = [&rig, leg = c.leg](rf::GoalControl & goal, const std::string & label) {
          return leg(rig, goal, label);
        };
    }
    // The cancel row of navigate_to_pose cancels once the real loop has sent a few commands.
    if (std::string(c.name) == "navigate: cancel found by the driving") {
      node->leg_hook = [&rig](rf::GoalControl & goal, const std::string &) {
          // The clock calls a copy of the hook: the count lives outside it.
          rig.clock->set_sleep_hook(
            [&rig, &goal, steps = std::make_shared<int>(0)]() {
              if (++*steps == 3) {
                rig.cancel_and_wait(goal);
              }
            });
          return std::optional<bool>();
        };
    }

    ResultCode status = ResultCode::UNKNOWN;
    std::vector<std::int32_t> missed;
    if (c.nav) {
      auto sent = rig.send(*rig.nav, *c.nav);
      const auto result = rig.finish(sent.result);
      status = result.code;
    } else {
      auto sent = rig.send(*rig.waypoints, *c.waypoints);
      const auto result = rig.finish(sent.result);
      status = result.code;
      ASSERT_TRUE(result.result);
      missed = result.result->missed_waypoints;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(missed, c.missed);
    EXPECT_EQ(!node->legs().empty(), c.driven);
    // Every goal ends with a zero command, after the last motion.
    ASSERT_TRUE(Rig::wait([&] {return !rig.commands.messages().empty() &&
        is_zero(rig.commands.messages().back());}));
    // A goal that succeeds or is aborted sends its result before it clears the display; a
    // canceled one, and one that leaves its route shown, after everything it displayed.
    if (c.cleared) {
      EXPECT_TRUE(Rig::wait([&] {return rig.display_cleared();})) << "the display was not cleared";
    }
    // A clear is the last pair of messages the display carried.
    const Rig::Display display = rig.settled_display();
    EXPECT_EQ(display.cleared(), c.cleared);
    if (std::string(c.name) == "follow: cancel between waypoints") {
      // The first waypoint's route stays shown.
      ASSERT_FALSE(display.paths.empty());
      EXPECT_EQ(display.paths.back().poses.size(), 2u);
    }
    if (std::string(c.name) == "navigate: reached") {
      const auto legs = node->legs();
      EXPECT_EQ(legs.back().label, "navigate_to");
      EXPECT_EQ(legs.back().x, 0.0);
      EXPECT_EQ(legs.back().y, 0.0);
    }
    if (std::string(c.name) == "follow: every waypoint reached") {
      const auto legs = node->legs();
      EXPECT_EQ(legs.back().label, "follow_waypoints[2]");
    }
    if (c.fix_fails) {
      // Nothing but the zero command after the abort.
      EXPECT_TRUE(rig.only_zero_commands());
    }
  }
}

// ROS shutting down while a leg drives ends the goal aborted; a waypoint list lists the
// waypoint being driven alone.
TEST_F(MarkerTrailActions, ShutDownWhileDrivingAbortsTheGoal)
{
  for (const bool navigate : {true, false}) {
    SCOPED_TRACE(navigate ? "navigate_to_pose" : "follow_waypoints");
    rclcpp::shutdown();
    rclcpp::init(0, nullptr);
    auto clock = std::make_shared<ManualClock>();
    auto node = make_action_node(clock, {kNoFixNeeded});
    const std::string shut_down_at = navigate ? "navigate_to[g0]" : "follow_waypoints[1][g0]";
    node->leg_hook = [&](rf::GoalControl &, const std::string & label) -> std::optional<bool> {
        if (label == shut_down_at) {
          rclcpp::shutdown();
          return std::nullopt;  // the real loop sees ROS gone
        }
        return true;
      };
    if (navigate) {
      FakeActionGoal<NavigateToPose> goal(nav_goal(2.4, 0));
      clock->run<int>([&] {node->execute_navigate_to_pose(goal); return 0;});
      EXPECT_EQ(goal.marks, std::vector<std::string>{"aborted"});
    } else {
      FakeActionGoal<FollowWaypoints> goal(waypoints_goal({{1, 0}, {2.4, 0}, {1, 0}}));
      const auto result = clock->run<FollowWaypoints::Result>(
        [&] {return node->execute_follow_waypoints(goal);});
      EXPECT_EQ(goal.marks, std::vector<std::string>{"aborted"});
      EXPECT_EQ(result.missed_waypoints, std::vector<std::int32_t>{1});
      ASSERT_TRUE(goal.aborted_with);
      EXPECT_EQ(goal.aborted_with->missed_waypoints, std::vector<std::int32_t>{1});
      for (const auto & leg : node->legs()) {
        EXPECT_EQ(leg.label.rfind("follow_waypoints[2]", 0), std::string::npos);
      }
    }
  }
}

// With the route graph (0, 0)-(1, 0), and a second graph whose part (5, 0)-(6, 0) the robot's
// part does not reach: goals the graph does not reach end ABORTED with one error line and a
// zero command, before any motion; the waypoints before one of them are driven.
TEST_F(MarkerTrailActions, GoalsTheGraphDoesNotReachAreAborted)
{
  const std::string split = folder_ / "split.geojson";
  scatter_test::write_text(
    split,
    R"({"features": [)"
    R"({"properties": {"id": 0}, "geometry": {"type": "Point", "coordinates": [0, 0]}},)"
    R"({"properties": {"id": 1}, "geometry": {"type": "Point", "coordinates": [1, 0]}},)"
    R"({"properties": {"id": 2}, "geometry": {"type": "Point", "coordinates": [5, 0]}},)"
    R"({"properties": {"id": 3}, "geometry": {"type": "Point", "coordinates": [6, 0]}},)"
    R"({"properties": {"startid": 0, "endid": 1, "length_m": 1}, "geometry": {"type": "LineString"}},)"
    R"({"properties": {"startid": 2, "endid": 3, "length_m": 1}, "geometry": {"type": "LineString"}}]})");
  struct Case
  {
    const char * name;
    std::string graph;
    std::optional<NavigateToPose::Goal> nav;
    std::optional<FollowWaypoints::Goal> waypoints;
    std::vector<std::int32_t> missed;
    const char * error;
  };
  const std::vector<Case> cases = {
    {"far outside the graph", "", nav_goal(30, 30), std::nullopt, {},
      "navigate_to: goal (30.000, 30.000) is 41.73 m from the route graph "
      "(max_goal_graph_distance_m 1.50); not driving"},
    {"in a part the robot's part does not reach", split, nav_goal(6, 0), std::nullopt, {},
      "navigate_to: no path on the route graph to goal (6.000, 0.000); not driving"},
    {"the second of three waypoints far outside", "", std::nullopt,
      waypoints_goal({{0, 0}, {30, 30}, {1, 0}}), {1},
      "follow_waypoints[1]: goal (30.000, 30.000) is 41.73 m from the route graph "
      "(max_goal_graph_distance_m 1.50); not driving"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    auto node = make_action_node(clock, {kNoFixNeeded}, c.graph);
    // The waypoint at the robot's own position is reached at once.
    node->leg_hook = [](rf::GoalControl &, const std::string &) {
        return std::optional<bool>(true);
      };
    Rig rig(clock, node);
    LogCapture log;
    ResultCode status = ResultCode::UNKNOWN;
    if (c.nav) {
      status = rig.finish(rig.send(*rig.nav, *c.nav).result).code;
    } else {
      const auto result = rig.finish(rig.send(*rig.waypoints, *c.waypoints).result);
      status = result.code;
      ASSERT_TRUE(result.result);
      EXPECT_EQ(result.result->missed_waypoints, c.missed);
    }
    EXPECT_EQ(status, ResultCode::ABORTED);
    EXPECT_EQ(
      log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR), std::vector<std::string>{c.error});
    for (const auto & leg : node->legs()) {
      EXPECT_EQ(leg.label.rfind("follow_waypoints[0]", 0), 0u) << leg.label;
    }
    EXPECT_EQ(node->legs().empty(), c.nav.has_value());
    ASSERT_TRUE(Rig::wait([&] {return rig.zero_commands() > 0;}));
    EXPECT_TRUE(rig.only_zero_commands()) << "the robot was moved";
  }
}

// Odometry stops 1 s into a direct 2 m goal. Simulated time follows the follower's clock, so
// the stamps of odometry and the clock's waits agree: within 0.6 s of the last odometry stamp
// the follower commands zero and holds the robot still, warning every 2 s; 5 s later the goal
// is aborted with an error that names the pose's age.
TEST_F(MarkerTrailActions, StalePoseStopsTheRobotAndAbortsTheGoal)
{
  auto clock = std::make_shared<ManualClock>();
  const auto node = make_node(clock, {kNoFixNeeded, rclcpp::Parameter("use_sim_time", true)});
  route_follower_test::UnicycleSim::Options options;
  options.use_sim_time = true;
  route_follower_test::UnicycleSim sim(options);
  SimulatedTime time({node, sim.node()});
  Collector<geometry_msgs::msg::Twist> commands(time.node(), "/cmd_vel", rclcpp::QoS(100));
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(time.node());
  time.set(clock->now_ns());
  sim.step();
  ASSERT_TRUE(sim.sync(*node));

  const std::int64_t begin = clock->now_ns();
  const std::int64_t period = kSecond / 20;
  std::int64_t last_odometry = begin;
  struct Sent
  {
    std::int64_t at;
    geometry_msgs::msg::Twist twist;
  };
  std::vector<Sent> sent;
  LogCapture log;
  FakeActionGoal<NavigateToPose> goal(nav_goal(2, 0));
  clock->run<int>(
    [&] {node->execute_navigate_to_pose(goal); return 0;},
    [&](std::int64_t at) {
      // Every control step sends one command before it sleeps.
      EXPECT_TRUE(Rig::wait([&] {executor.spin_some(); return commands.size() > sent.size();}));
      sent.push_back({at, commands.messages()[sent.size()]});
      time.set(at + period);
      if (at + period - begin <= kSecond) {
        sim.step_and_sync(*node);
        last_odometry = at + period;
      }
    });

  EXPECT_EQ(goal.marks, std::vector<std::string>{"aborted"});
  const auto first_zero = std::find_if(sent.begin(), sent.end(), [](const Sent & s) {
        return is_zero(s.twist);
      });
  ASSERT_NE(first_zero, sent.end());
  EXPECT_GT(first_zero->at, last_odometry);
  EXPECT_LE(first_zero->at - last_odometry, kSecond * 6 / 10);
  for (auto it = first_zero; it != sent.end(); ++it) {
    EXPECT_TRUE(is_zero(it->twist)) << "moved again at " << it->at - begin;
  }
  // The goal ends 5 s after the first refused pose, without a further step.
  EXPECT_EQ(clock->now_ns() - first_zero->at, 5 * kSecond);
  const std::string age = format_age(clock->now_ns() - last_odometry);
  EXPECT_EQ(
    log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR),
    std::vector<std::string>{"navigate_to: no fresh pose for 5.0s (the map -> base_footprint "
      "transform is " + age + "s old); goal aborted"});
  const auto warnings = log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN);
  // At the start of the spell, 2 s and 4 s on.
  ASSERT_EQ(warnings.size(), 3u) << ::testing::PrintToString(warnings);
  EXPECT_EQ(
    warnings[0], "navigate_to: the map -> base_footprint transform is " +
    format_age(first_zero->at - last_odometry) + "s old (pose_timeout_s 0.50); holding still");
  ASSERT_TRUE(Rig::wait([&] {executor.spin_some(); return commands.size() > sent.size();}));
  EXPECT_TRUE(is_zero(commands.messages().back()));
}

// The cancel-all request of a plain service client (zero id, zero stamp), as the control
// panel sends it, cancels the driving goal.
TEST_F(MarkerTrailActions, CancelAllThroughThePlainService)
{
  auto clock = std::make_shared<ManualClock>();
  auto node = make_action_node(clock, {kNoFixNeeded});
  Rig rig(clock, node);
  auto cancel = rig.client_node->create_client<action_msgs::srv::CancelGoal>(
    "/navigate_to_pose/_action/cancel_goal");
  ASSERT_TRUE(cancel->wait_for_service(std::chrono::seconds(5)));
  auto sent = rig.send(*rig.nav, nav_goal(2.4, 0));
  // Driving: motion commands flow.
  ASSERT_TRUE(
    rig.advance_until(
      [&] {
        const auto c = rig.commands.messages();
        return !c.empty() && !is_zero(c.back());
      }));
  auto request = std::make_shared<action_msgs::srv::CancelGoal::Request>();
  auto response = cancel->async_send_request(request);
  const auto answer = rig.finish(response.future.share());
  EXPECT_EQ(answer->return_code, action_msgs::srv::CancelGoal::Response::ERROR_NONE);
  EXPECT_EQ(answer->goals_canceling.size(), 1u);
  const auto result = rig.finish(sent.result);
  EXPECT_EQ(result.code, ResultCode::CANCELED);
  ASSERT_TRUE(Rig::wait([&] {return is_zero(rig.commands.messages().back());}));
}

// A goal that is not finite would drive or turn for ever: it is aborted before the fix wait,
// with a zero command, and nothing drives.
TEST_F(MarkerTrailActions, NonFiniteGoalsAreAbortedAtOnce)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char * name;
    std::function<void(geometry_msgs::msg::Pose &)> spoil;
  };
  const std::vector<Case> cases = {
    {"NaN position", [&](auto & p) {p.position.x = nan;}},
    {"NaN orientation", [&](auto & p) {p.orientation.z = nan;}},
    {"infinite position", [&](auto & p) {p.position.y = -inf;}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    // The fix wait would never end here: the clock only moves when the test moves it.
    auto node = make_action_node(clock);
    Rig rig(clock, node);
    LogCapture log;
    auto nav = nav_goal(1, 0);
    c.spoil(nav.pose.pose);
    const auto nav_result = rig.send(*rig.nav, nav).result.get();
    EXPECT_EQ(nav_result.code, ResultCode::ABORTED);

    auto list = waypoints_goal({{0, 0}, {1, 0}, {0, 1}});
    c.spoil(list.poses[1].pose);
    const auto list_result = rig.send(*rig.waypoints, list).result.get();
    EXPECT_EQ(list_result.code, ResultCode::ABORTED);
    EXPECT_EQ(list_result.result->missed_waypoints, (std::vector<std::int32_t>{0, 1, 2}));

    EXPECT_TRUE(node->legs().empty());
    ASSERT_TRUE(Rig::wait([&] {return rig.commands.size() == 2;}));
    EXPECT_EQ(rig.zero_commands(), 2u);
    EXPECT_EQ(
      log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR),
      (std::vector<std::string>{
      "navigate_to: goal pose is not finite; aborted without driving",
      "follow_waypoints[1]: goal pose is not finite; aborted without driving"}));
  }
}

// The newest goal wins, whichever action it belongs to: the older stops at its next check and
// ends, and only then does the newer drive. The newer goal's pose is where the robot stands.
TEST_F(MarkerTrailActions, NewerGoalPreemptsTheRunningOne)
{
  struct Case
  {
    const char * name;
    bool older_navigates;
    bool older_in_fix_wait;
    bool cancel_pending;
    ResultCode older_status;
    std::vector<std::int32_t> older_missed;
    const char * warning;
  };
  const std::vector<Case> cases = {
    {"navigate driving, then a waypoint list", true, false, false, ResultCode::ABORTED, {},
      "navigate_to: preempted by a newer goal"},
    {"waypoint list driving its second, then navigate", false, false, false,
      ResultCode::ABORTED, {1}, "follow_waypoints[1]: preempted by a newer goal"},
    {"waypoint list in its fix wait, then navigate", false, true, false, ResultCode::ABORTED,
      {0, 1, 2}, "follow_waypoints: preempted by a newer goal"},
    {"navigate in its fix wait with a cancel pending, then a waypoint list", true, true, true,
      ResultCode::CANCELED, {}, "navigate_to: preempted by a newer goal"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    auto node = make_action_node(clock);
    Rig rig(clock, node);
    LogCapture log;
    if (!c.older_in_fix_wait) {
      rig.publish_source("tag:5");
      ASSERT_TRUE(Rig::wait([&] {return node->localization_source() == "tag:5";}));
    }
    std::optional<SentGoal<NavigateToPose>> older_nav;
    std::optional<SentGoal<FollowWaypoints>> older_list;
    if (c.older_navigates) {
      older_nav = rig.send(*rig.nav, nav_goal(2.4, 0));
      older_nav->handle.wait();
    } else {
      older_list = rig.send(*rig.waypoints, waypoints_goal({{0, 0}, {2.4, 0}, {0, 0}}));
      older_list->handle.wait();
    }
    if (c.older_in_fix_wait) {
      ASSERT_TRUE(Rig::wait([&] {
          return !log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO).empty();
        }));
    } else {
      ASSERT_TRUE(rig.advance_until([&] {
          const auto commands = rig.commands.messages();
          return !commands.empty() && !is_zero(commands.back());
        }));
    }
    if (c.cancel_pending) {
      rig.nav->async_cancel_all_goals();
      ASSERT_TRUE(Rig::wait([&] {return rig.zero_commands() > 0;}));
    }
    std::optional<SentGoal<NavigateToPose>> newer_nav;
    std::optional<SentGoal<FollowWaypoints>> newer_list;
    if (c.older_navigates) {
      newer_list = rig.send(*rig.waypoints, waypoints_goal({{0, 0}, {0, 0}}));
      newer_list->handle.wait();
    } else {
      newer_nav = rig.send(*rig.nav, nav_goal(0, 0));
      newer_nav->handle.wait();
    }
    if (c.older_navigates) {
      const auto older = rig.finish(older_nav->result);
      EXPECT_EQ(older.code, c.older_status);
    } else {
      const auto older = rig.finish(older_list->result);
      EXPECT_EQ(older.code, c.older_status);
      EXPECT_EQ(older.result->missed_waypoints, c.older_missed);
    }
    if (c.older_in_fix_wait) {
      rig.publish_source("tag:5");
    }
    const ResultCode newer = c.older_navigates ? rig.finish(newer_list->result).code :
      rig.finish(newer_nav->result).code;
    EXPECT_EQ(newer, ResultCode::SUCCEEDED);
    EXPECT_EQ(node->most_driving.load(), 1);
    const auto warnings = log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end());
    ASSERT_TRUE(Rig::wait([&] {return is_zero(rig.commands.messages().back());}));
  }
}

// An error escaping a goal (here from the clock's sleep while driving) stops the robot after
// its last command and aborts that goal; the node serves the next goal.
TEST_F(MarkerTrailActions, AnErrorInAGoalStopsTheRobotAndTheNodeGoesOn)
{
  auto clock = std::make_shared<ManualClock>();
  auto node = make_action_node(clock, {kNoFixNeeded});
  Rig rig(clock, node);
  LogCapture log;
  std::atomic<int> sleeps{0};
  clock->set_sleep_hook([&] {
      if (++sleeps == 5) {
        throw std::runtime_error("clock failed");
      }
    });
  const auto failed = rig.finish(rig.send(*rig.nav, nav_goal(2.4, 0)).result);
  EXPECT_EQ(failed.code, ResultCode::ABORTED);
  ASSERT_TRUE(Rig::wait([&] {
      return rig.commands.size() >= 2 && is_zero(rig.commands.messages().back()) &&
      rig.display_cleared();
    }));
  const auto commands = rig.commands.messages();
  EXPECT_FALSE(is_zero(commands[commands.size() - 2]));
  EXPECT_TRUE(is_zero(commands.back()));
  EXPECT_EQ(
    log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR),
    std::vector<std::string>{"navigate_to: goal ended by an error: clock failed"});

  clock->set_sleep_hook({});
  EXPECT_EQ(rig.finish(rig.send(*rig.nav, nav_goal(0, 0)).result).code, ResultCode::SUCCEEDED);
}

namespace
{

// The follower with its real pose lookup, driving the simulated robot.
class SimulatedSite : public MarkerTrail
{
protected:
  void SetUp() override
  {
    MarkerTrail::SetUp();
    site_ = route_follower_test::write_sample_site_graph(folder_ / "site.geojson");
    ASSERT_EQ(site_.error, "");
    graph_.emplace(site_.path);
    ::setenv("TARVOS_GRAPH_FILE", site_.path.c_str(), 1);
  }
  rf::Position waypoint(const char * name) const
  {
    return *graph_->position(site_.waypoint.at(name));
  }

  // No pose counts as too old. Where the simulated robot stamps its transforms with the wall
  // time of a machine that may be loaded while the follower steps on the manual clock, a
  // pose's age in wall time says nothing about the drive.
  static rclcpp::Parameter any_pose_age() {return rclcpp::Parameter("pose_timeout_s", 3600.0);}

  // Faster and coarser steps and longer route legs than the defaults keep a drive across the
  // site to a few hundred control steps; no pose counts as too old (any_pose_age).
  static rclcpp::NodeOptions drive_options(std::vector<rclcpp::Parameter> extra = {})
  {
    extra.insert(
      extra.end(),
      {rclcpp::Parameter("control_hz", 10.0), rclcpp::Parameter("max_linear", 0.4),
        rclcpp::Parameter("max_graph_segment_length", 0.5),
        rclcpp::Parameter("graph_xy_tolerance", 0.1), any_pose_age()});
    return rclcpp::NodeOptions().parameter_overrides(extra);
  }

  scatter_test::TempFolder folder_;
  route_follower_test::SampleSiteGraph site_;
  std::optional<rf::RouteGraph> graph_;
};

// The real node on the rig's executors (no scripted pose or legs).
class RealNode : public ActionNode
{
public:
  using ActionNode::ActionNode;
  PoseReading read_pose() override {return MarkerTrailNode::read_pose();}
};

}  // namespace

TEST_F(SimulatedSite, BothActionsDriveTheSimulatedRobot)
{
  const rf::Position entrance = waypoint("entrance");
  const rf::Position office = waypoint("office_a");
  auto clock = std::make_shared<ManualClock>();
  auto node = std::make_shared<RealNode>(clock, drive_options({kNoFixNeeded}));
  route_follower_test::UnicycleSim::Options sim_options;
  sim_options.start = {entrance.x, entrance.y, 0.3};
  sim_options.step = 0.1;
  route_follower_test::UnicycleSim sim(sim_options);
  Rig rig(clock, node);
  ASSERT_TRUE(sim.sync(*node));
  auto step = [&](std::int64_t) {sim.step_and_sync(*node);};
  const double tolerance = node->settings().xy_tolerance;

  const auto reached = rig.finish(rig.send(*rig.nav, nav_goal(office.x, office.y)).result, step);
  sim.step();
  EXPECT_EQ(reached.code, ResultCode::SUCCEEDED);
  auto end = sim.true_pose();
  EXPECT_LE(std::hypot(end.x - office.x, end.y - office.y), tolerance);
  EXPECT_LE(std::fabs(rf::normalize_angle(end.yaw)), node->settings().yaw_tolerance);
  EXPECT_TRUE(is_zero(sim.commands().back()));

  const std::vector<std::pair<double, double>> points = {
    {waypoint("office_b").x, waypoint("office_b").y}, {entrance.x, entrance.y},
    {office.x, office.y}};
  const auto listed = rig.finish(rig.send(*rig.waypoints, waypoints_goal(points)).result, step);
  sim.step();
  EXPECT_EQ(listed.code, ResultCode::SUCCEEDED);
  EXPECT_TRUE(listed.result->missed_waypoints.empty());
  end = sim.true_pose();
  EXPECT_LE(std::hypot(end.x - office.x, end.y - office.y), tolerance);
  EXPECT_TRUE(is_zero(sim.commands().back()));
}

// With the sample site's own map, the map the graph was built on, the legs off the graph
// check out clear: the robot drives from the entrance to an office and on through a list.
TEST_F(SimulatedSite, DrivesTheSimulatedRobotWithTheSiteMap)
{
  const std::string map = std::string(KORVANE_SAMPLE_SITE_DIR) + "/sample_site.yaml";
  ::setenv("TARVOS_MAP_YAML", map.c_str(), 1);
  const rf::Position entrance = waypoint("entrance");
  const rf::Position office = waypoint("office_a");
  auto clock = std::make_shared<ManualClock>();
  LogCapture log;
  auto node = std::make_shared<RealNode>(clock, drive_options({kNoFixNeeded}));
  ASSERT_TRUE(node->site_map());
  route_follower_test::UnicycleSim::Options sim_options;
  sim_options.start = {entrance.x, entrance.y, 0.3};
  sim_options.step = 0.1;
  route_follower_test::UnicycleSim sim(sim_options);
  Rig rig(clock, node);
  ASSERT_TRUE(sim.sync(*node));
  auto step = [&](std::int64_t) {sim.step_and_sync(*node);};
  const double tolerance = node->settings().xy_tolerance;

  const auto reached = rig.finish(rig.send(*rig.nav, nav_goal(office.x, office.y)).result, step);
  sim.step();
  EXPECT_EQ(reached.code, ResultCode::SUCCEEDED);
  auto end = sim.true_pose();
  EXPECT_LE(std::hypot(end.x - office.x, end.y - office.y), tolerance);

  const rf::Position lab = waypoint("lab");
  const std::vector<std::pair<double, double>> points = {
    {waypoint("office_b").x, waypoint("office_b").y}, {lab.x, lab.y}};
  const auto listed = rig.finish(rig.send(*rig.waypoints, waypoints_goal(points)).result, step);
  sim.step();
  EXPECT_EQ(listed.code, ResultCode::SUCCEEDED);
  end = sim.true_pose();
  EXPECT_LE(std::hypot(end.x - lab.x, end.y - lab.y), tolerance);
  EXPECT_TRUE(is_zero(sim.commands().back()));
  EXPECT_TRUE(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR).empty());
}

// Shutting ROS down while a goal drives: the goal's thread ends, the node is destroyed with
// it joined, and the last command the robot got is zero.
TEST_F(SimulatedSite, ShutDownWithAGoalDriving)
{
  LogCapture log;
  auto clock = std::make_shared<ManualClock>();
  auto node = std::make_shared<RealNode>(
    clock, rclcpp::NodeOptions().parameter_overrides({kNoFixNeeded, any_pose_age()}));
  route_follower_test::UnicycleSim::Options sim_options;
  sim_options.start = {waypoint("entrance").x, waypoint("entrance").y, 0.0};
  route_follower_test::UnicycleSim sim(sim_options);
  auto context = rclcpp::contexts::get_global_default_context();
  // Runs after the node's own pre-shutdown callback: what reached /cmd_vel until then.
  const auto drain = context->add_pre_shutdown_callback([&sim] {sim.step();});
  {
    Rig rig(clock, node);
    ASSERT_TRUE(sim.sync(*node));
    const rf::Position office = waypoint("office_a");
    rig.send(*rig.nav, nav_goal(office.x, office.y));
    int steps = 0;
    rig.advance_until(
      [&] {return steps >= 20;},
      [&](std::int64_t) {
        if (++steps < 20) {
          sim.step_and_sync(*node);
        }
      });
    rclcpp::shutdown();
  }
  context->remove_pre_shutdown_callback(drain);
  node.reset();
  const auto commands = sim.commands();
  ASSERT_GE(commands.size(), 10u);
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const auto & t) {
      return !is_zero(t);
    }));
  EXPECT_TRUE(is_zero(commands.back()));
  // The goal's end at shutdown is not reported as an error.
  EXPECT_EQ(log.texts("marker_trail_node", RCUTILS_LOG_SEVERITY_ERROR),
    std::vector<std::string>{});
}

namespace
{

constexpr double kPi = 3.14159265358979323846;

// A forward-looking camera on the simulated robot: from the robot's true pose it writes the
// vision node's document for one mapped tag, with the tag in it while it is in view. The tag
// localization node runs beside it on an executor the test spins between control steps, and
// the camera keeps the latest map -> odom that node sent.
class TagCamera
{
public:
  TagCamera(int tag_id, const rf::PlanarPose & tag)
  : tag_id_(tag_id), tag_(tag), node_(std::make_shared<rclcpp::Node>("tag_camera"))
  {
    vision_pub_ = node_->create_publisher<std_msgs::msg::String>("/tarvos/vision/output", 10);
    tf_sub_ = node_->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf", rclcpp::QoS(100), [this](const tf2_msgs::msg::TFMessage & message) {
        for (const auto & t : message.transforms) {
          if (t.header.frame_id == "map" && t.child_frame_id == "odom") {
            map_odom_ = rf::PlanarPose{t.transform.translation.x, t.transform.translation.y,
              rf::yaw_from_quaternion(t.transform.rotation)};
          }
        }
      });
    executor_.add_node(node_);
  }

  void add(const rclcpp::Node::SharedPtr & node) {executor_.add_node(node);}
  void spin() {executor_.spin_all(std::chrono::seconds(1));}

  // One frame seen from `robot`, handled by the localization before this returns.
  void shoot(const rf::PlanarPose & robot)
  {
    const auto view =
      localization_test::view_of(robot.x, robot.y, robot.yaw, tag_.x, tag_.y, tag_.yaw);
    const bool in_view = view.forward > 0.3 &&
      std::fabs(std::atan2(view.right, view.forward)) < 0.6 && std::fabs(view.yaw_deg) < 50;
    std_msgs::msg::String msg;
    msg.data = localization_test::document(
      in_view ? std::vector<std::string>{localization_test::tag_json(tag_id_, view)} :
      std::vector<std::string>{});
    spin();  // the latest odometry first
    vision_pub_->publish(msg);
    spin();
  }

  std::optional<rf::PlanarPose> map_odom() const {return map_odom_;}

private:
  int tag_id_;
  rf::PlanarPose tag_;
  rclcpp::Node::SharedPtr node_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr vision_pub_;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr tf_sub_;
  std::optional<rf::PlanarPose> map_odom_;  // written and read on the test's thread
  rclcpp::executors::SingleThreadedExecutor executor_;
};

// Waits until `node` sees the robot where the localization has it.
bool sees(MarkerTrailNode & node, const rf::PlanarPose & expected)
{
  return Rig::wait([&] {
      const auto seen = node.current_pose();
      return seen && std::fabs(seen->x - expected.x) < 1e-9 &&
             std::fabs(seen->y - expected.y) < 1e-9 &&
             std::fabs(rf::normalize_angle(seen->yaw - expected.yaw)) < 1e-9;
    });
}

}  // namespace

// The whole chain in one process: odometry that overstates distance by 2 %, the tag
// localization fed frames of one mapped tag seen from the true pose, and the follower waiting
// for its first tag fix, then driving the corridor to a goal it reaches in truth, where the
// fix of that one tag is not confirmed.
TEST_F(SimulatedSite, TagFixesCarryTheRobotToTheGoalOnSkewedOdometry)
{
  const rf::Position start = waypoint("entrance");
  const rf::Position goal = waypoint("corridor_east");
  // The tag stands beyond the goal, facing back along the corridor.
  const rf::PlanarPose tag{goal.x + 1.5, goal.y, kPi};
  // A map whose pixels are metres, so the tag file holds map coordinates.
  scatter_test::write_text(folder_ / "map.yaml", "resolution: 1.0\norigin: [0.0, 0.0, 0.0]\n");
  scatter_test::write_text(
    folder_ / "site.tags.yaml", "tag_size: 0.16\ntags:\n  - {id: 5, x: " +
    std::to_string(tag.x) + ", y: " + std::to_string(tag.y) + ", theta: 180}\n");
  ::setenv("TARVOS_MAP_YAML", (folder_ / "map.yaml").c_str(), 1);
  ::setenv("TARVOS_TAGS_YAML", (folder_ / "site.tags.yaml").c_str(), 1);
  // Every node runs on simulated time that follows the follower's clock, so the
  // localization's rules over time (a first fix from one tag takes 1 s of sightings) see the
  // time the drive takes, however fast the machine runs the steps.
  const rclcpp::Parameter sim_time("use_sim_time", true);
  // The camera is exact: the localization is told its sightings are good to a centimetre and
  // half a degree (with a little more per metre), so the first fix from the far tag is within
  // the follower's driving limit as the exact sightings are.
  auto localization = std::make_shared<korvane_control::MarkerFixNode>(
    rclcpp::NodeOptions().parameter_overrides({rclcpp::Parameter("use_imu", false), sim_time,
      rclcpp::Parameter("sighting_bound_m", 0.01),
      rclcpp::Parameter("sighting_bound_per_m", 0.005),
      rclcpp::Parameter("sighting_heading_bound_deg", 0.5),
      rclcpp::Parameter("sighting_heading_bound_per_m_deg", 0.1)}));
  ::unsetenv("TARVOS_MAP_YAML");
  ::unsetenv("TARVOS_TAGS_YAML");

  auto clock = std::make_shared<ManualClock>();
  // The start-up fix is required, as on the robot.
  auto node = std::make_shared<RealNode>(clock, drive_options({sim_time}));
  route_follower_test::UnicycleSim::Options sim_options;
  sim_options.start = {start.x, start.y, 0.0};
  sim_options.step = 0.1;
  sim_options.map_to_odom.reset();  // the tag localization provides it
  sim_options.odometry_scale = 1.02;
  sim_options.use_sim_time = true;
  route_follower_test::UnicycleSim sim(sim_options);
  SimulatedTime time({node, localization, sim.node()});
  time.set(clock->now_ns());
  TagCamera camera(5, tag);
  camera.add(localization);
  Rig rig(clock, node);
  LogCapture log;

  // Every control step: the world moves on to the time the follower wakes at, the robot
  // moves on the commands sent, the camera sees the tag from where it truly is, odometry is
  // sent once more so that no lookup falls between the new map -> odom and an older
  // odometry, and the follower sees the result before it goes on.
  std::optional<rf::PlanarPose> first_fix;
  auto step = [&](std::int64_t) {
      time.set(clock->next_wake_ns());
      sim.step();
      camera.shoot(sim.true_pose());
      sim.step();
      const auto map_odom = camera.map_odom();
      if (!map_odom) {
        return;
      }
      // Until the first fix the localization sends the identity.
      if (!first_fix && (map_odom->x != 0.0 || map_odom->y != 0.0 || map_odom->yaw != 0.0)) {
        first_fix = map_odom;
      }
      if (!sees(*node, route_follower_test::compose(*map_odom, sim.odom_pose()))) {
        ADD_FAILURE() << "the follower never saw the localized pose";
      }
    };
  // Until its first fix the localization sends the identity map -> odom; the goal's start-up
  // wait then sees the fix form from the frames of its first steps.
  camera.spin();
  ASSERT_TRUE(Rig::wait([&] {camera.spin(); return camera.map_odom().has_value();}));

  const auto result = rig.finish(rig.send(*rig.nav, nav_goal(goal.x, goal.y)).result, step);
  sim.step();
  // One tag alone never confirms the fix: the robot reaches the goal in truth, and the goal
  // ends ABORTED with the unconfirmed line.
  EXPECT_EQ(result.code, ResultCode::ABORTED);
  const auto errors = log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR);
  EXPECT_EQ(errors, std::vector<std::string>{"navigate_to: localization unconfirmed at the goal "
    "(no second tag has agreed with the fix); goal aborted"});
  const auto infos = log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO);
  std::string lines;
  for (const auto & line : log.all()) {
    if (line.severity >= RCUTILS_LOG_SEVERITY_WARN || line.logger != kLogger) {
      lines += line.logger + ": " + line.text + "\n";
    }
  }
  EXPECT_NE(
    std::find(infos.begin(), infos.end(), "Startup localization fix ready: tag:5"), infos.end())
    << lines;
  const auto end = sim.true_pose();
  EXPECT_LE(std::hypot(end.x - goal.x, end.y - goal.y), 0.2);
  ASSERT_FALSE(sim.commands().empty());
  EXPECT_TRUE(is_zero(sim.commands().back()));
  // Odometry alone, from the first fix, would have stopped the robot well short.
  ASSERT_TRUE(first_fix);
  const auto dead_reckoned = route_follower_test::compose(*first_fix, sim.odom_pose());
  EXPECT_GT(std::hypot(dead_reckoned.x - end.x, dead_reckoned.y - end.y), 0.2);
}
