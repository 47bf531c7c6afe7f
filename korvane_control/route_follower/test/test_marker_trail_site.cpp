// The follower on a site of two corridors with its map, and in the sample site's corridor,
// driving a simulated robot on a script of transforms in simulated time: what it does when
// its pose jumps, is corrected, comes stale or never moves, when its graph does not load, and
// when the goal or the start lies across a wall from the graph. On every motion command the
// point it steers toward must lie near the robot, and the robot never enters a wall.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "geometry_msgs/msg/pose_with_covariance_stamped.hpp"
#include "korvane_route_follower/angles.hpp"
#include "korvane_route_follower/marker_trail_node.hpp"
#include "log_capture.hpp"
#include "manual_clock.hpp"
#include "marker_trail_fixtures.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "scatter_fixtures.hpp"
#include "std_msgs/msg/bool.hpp"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "topic_collector.hpp"
#include "unicycle_sim.hpp"
#include "wait_until.hpp"

namespace rf = korvane_route_follower;
using korvane_control::testing::Collector;
using korvane_control::testing::LogCapture;
using korvane_control::testing::wait_until;
using route_follower_test::compose;
using route_follower_test::FakeActionGoal;
using route_follower_test::kLogger;
using route_follower_test::kSecond;
using route_follower_test::ManualClock;
using route_follower_test::MarkerTrail;
using route_follower_test::transform_of;
using route_follower_test::UnicycleSim;
using NavigateToPose = nav2_msgs::action::NavigateToPose;
using rf::PlanarPose;
using rf::Position;

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr auto kPatience = std::chrono::seconds(20);

// The site: 8 x 6 m in cells of 0.1 m, its bottom-left corner at (-1, -1). Corridor A runs
// along y = 0 and corridor B along y = 2, joined only at their west end (x = 0); B runs on
// past A's closed east end, where an alcove opens south of it beside A's end, and a closed
// room lies north of B, half a metre of wall away.
struct Rect
{
  double x0, y0, x1, y1;
};
const std::vector<Rect> kFree = {
  {-0.5, -0.5, 5.5, 0.5},  // corridor A
  {-0.5, 1.5, 6.5, 2.5},   // corridor B
  {-0.5, -0.5, 0.5, 2.5},  // the link at the west end
  {5.6, 0.7, 6.5, 2.5},    // the alcove
  {2.0, 3.0, 4.0, 3.8},    // the closed room
};
constexpr double kResolution = 0.1;
constexpr int kWidth = 80;
constexpr int kHeight = 60;

std::vector<std::string> site_rows()
{
  std::vector<std::string> rows;
  for (int row = 0; row < kHeight; ++row) {
    std::string cells;
    for (int col = 0; col < kWidth; ++col) {
      // The middle of the cell as the builders place it: pixel (col, row) at
      // origin + (col, height - 1 - row) cells, covering the cell up from there in x and
      // down in y.
      const double x = -1.0 + (col + 0.5) * kResolution;
      const double y = -1.0 + (kHeight - 1 - row - 0.5) * kResolution;
      bool free = false;
      for (const Rect & r : kFree) {
        free = free || (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1);
      }
      cells += free ? '.' : '#';
    }
    rows.push_back(cells);
  }
  return rows;
}

// Nodes every metre along both corridors (A: ids 0 to 5, B: ids 10 to 16, B's last in the
// alcove's mouth) and one in the link (20), joined along them.
std::string site_graph()
{
  std::string features;
  auto add = [&features](const std::string & feature) {
      features += (features.empty() ? "" : ", ") + feature;
    };
  auto point = [&](int id, double x, double y) {
      add(R"({"properties": {"id": )" + std::to_string(id) +
        R"(}, "geometry": {"type": "Point", "coordinates": [)" + std::to_string(x) + ", " +
        std::to_string(y) + "]}}");
    };
  auto line = [&](int a, int b, double length) {
      add(R"({"properties": {"startid": )" + std::to_string(a) + R"(, "endid": )" +
        std::to_string(b) + R"(, "length_m": )" + std::to_string(length) +
        R"(}, "geometry": {"type": "LineString"}})");
    };
  for (int i = 0; i <= 5; ++i) {
    point(i, i, 0);
  }
  for (int i = 0; i <= 6; ++i) {
    point(10 + i, i, 2);
  }
  point(20, 0, 1);
  for (int i = 0; i < 5; ++i) {
    line(i, i + 1, 1);
  }
  for (int i = 0; i < 6; ++i) {
    line(10 + i, 11 + i, 1);
  }
  line(0, 20, 1);
  line(20, 10, 1);
  return "{\"features\": [" + features + "]}";
}

// A follower that shows which point its current leg steers toward.
class WatchedNode : public MarkerTrailNode
{
public:
  using MarkerTrailNode::MarkerTrailNode;
  ~WatchedNode() override {end_goals();}

  bool drive_to_pose(
    GoalControl & goal, const geometry_msgs::msg::Pose & pose, const std::string & label,
    bool skip_yaw_align, std::optional<double> xy_tolerance,
    std::optional<double> heading_stop_threshold) override
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      target_ = Position{pose.position.x, pose.position.y};
    }
    return MarkerTrailNode::drive_to_pose(
      goal, pose, label, skip_yaw_align, xy_tolerance, heading_stop_threshold);
  }

  std::optional<Position> target() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return target_;
  }

private:
  mutable std::mutex mutex_;
  std::optional<Position> target_;
};

bool is_zero(const geometry_msgs::msg::Twist & twist)
{
  return twist.linear.x == 0.0 && twist.angular.z == 0.0;
}

struct ExpectedLine
{
  int severity;
  std::string pattern;  // a regular expression the whole line matches
};

// One goal on the site: the files the node reads, where the robot truly starts, the script of
// the transforms during the goal, and how the goal must end.
struct Row
{
  std::string name;
  bool with_map = true;
  bool broken_graph = false;
  PlanarPose start{4.0, 2.0, kPi};
  Position goal{1.0, 2.0};
  // map -> odom is off by this at first and right from `corrected_at_s` into the goal on.
  Position belief_error{0.0, 0.0};
  double corrected_at_s = 0.0;
  // Odometry stops this long before the goal and comes back this long into it.
  std::optional<double> odometry_stopped_s;
  double odometry_resumes_s = 0.0;
  // An obstacle holds the robot from `held_from_s` into the goal for `held_for_s`.
  double held_from_s = -1.0;
  double held_for_s = 0.0;
  // Both links of the chain are static transforms.
  bool static_chain = false;
  // On the sample site's map with a graph of these nodes joined in a chain, in place of the
  // corridors.
  std::vector<Position> sample_chain;
  // Parameters of this row over the site's.
  std::vector<rclcpp::Parameter> params;
  // map -> odom's offset at t s into the goal with the robot truly at the pose given, in place
  // of belief_error and corrected_at_s.
  std::function<Position(double, const PlanarPose &)> offset;
  // What the localization publishes of its bound at t s into the goal: the radius r and its
  // confirmation; absent: nothing (then, or without a script, the follower has never seen a
  // bound).
  struct Bound
  {
    double position_m;
    bool confirmed;
  };
  std::function<std::optional<Bound>(double)> bound;

  bool succeeds = false;
  // The goal ends with the robot believed at the goal (true) or away from it (false), whether
  // it succeeds or not; absent: at the goal when it succeeds.
  std::optional<bool> at_goal;
  bool moves = true;
  std::vector<ExpectedLine> lines;
  // A graph node the final plan passes through.
  std::optional<Position> via;
  // How many times the route is planned again ("...; planning again"), when that matters.
  std::optional<std::size_t> replans;
  // A goal sent from where the first one ended, which must succeed.
  std::optional<Position> next_goal;
  // The goal ends within this many seconds.
  std::optional<double> ends_within_s;
};

// A graph of `nodes` joined in a chain, each edge as long as it is.
std::string chain_graph(const std::vector<Position> & nodes)
{
  std::string features;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    features += std::string(i ? ", " : "") + R"({"properties": {"id": )" + std::to_string(i) +
      R"(}, "geometry": {"type": "Point", "coordinates": [)" + std::to_string(nodes[i].x) +
      ", " + std::to_string(nodes[i].y) + "]}}";
  }
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    features += R"(, {"properties": {"startid": )" + std::to_string(i) + R"(, "endid": )" +
      std::to_string(i + 1) + R"(, "length_m": )" +
      std::to_string(std::hypot(nodes[i + 1].x - nodes[i].x, nodes[i + 1].y - nodes[i].y)) +
      R"(}, "geometry": {"type": "LineString"}})";
  }
  return "{\"features\": [" + features + "]}";
}

std::string escaped(const std::string & text)
{
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// An ERROR line of `text`, then `pattern` (a regular expression) when given.
ExpectedLine error_line(const std::string & text, const std::string & pattern = "")
{
  return {RCUTILS_LOG_SEVERITY_ERROR, escaped(text) + pattern};
}

class MarkerTrailSite : public MarkerTrail
{
protected:
  void SetUp() override
  {
    MarkerTrail::SetUp();
    scatter_test::write_pgm(folder_ / "site.pgm", site_rows());
    scatter_test::write_text(
      folder_ / "site.yaml", "image: site.pgm\nresolution: 0.1\norigin: [-1.0, -1.0, 0.0]\n");
    scatter_test::write_text(folder_ / "site.geojson", site_graph());
    scatter_test::write_text(folder_ / "broken.geojson", "{\"features\": 3}");
  }

  // A fresh ROS context and follower for one row, with the row's files. Coarse steps and
  // long route legs keep the drives to a few hundred control steps.
  std::shared_ptr<WatchedNode> make_follower(
    std::shared_ptr<ManualClock> clock, const Row & row)
  {
    rclcpp::shutdown();
    rclcpp::init(0, nullptr);
    if (!row.sample_chain.empty()) {
      scatter_test::write_text(folder_ / "chain.geojson", chain_graph(row.sample_chain));
    }
    ::setenv("TARVOS_GRAPH_FILE", graph_path(row).c_str(), 1);
    if (row.with_map) {
      ::setenv("TARVOS_MAP_YAML", map_path(row).c_str(), 1);
    } else {
      ::unsetenv("TARVOS_MAP_YAML");
    }
    std::vector<rclcpp::Parameter> params = {rclcpp::Parameter("require_initial_tag_fix", false),
      rclcpp::Parameter("use_sim_time", true), rclcpp::Parameter("control_hz", 10.0),
      rclcpp::Parameter("max_linear", 0.4), rclcpp::Parameter("max_graph_segment_length", 0.5),
      rclcpp::Parameter("graph_xy_tolerance", 0.1), rclcpp::Parameter("tf_timeout", 0.05)};
    for (const rclcpp::Parameter & p : row.params) {
      const auto same = std::find_if(
        params.begin(), params.end(), [&](const auto & q) {return q.get_name() == p.get_name();});
      if (same != params.end()) {
        *same = p;
      } else {
        params.push_back(p);
      }
    }
    return std::make_shared<WatchedNode>(clock, rclcpp::NodeOptions().parameter_overrides(params));
  }

  std::string graph_path(const Row & row) const
  {
    if (!row.sample_chain.empty()) {
      return folder_ / "chain.geojson";
    }
    return folder_ / (row.broken_graph ? "broken.geojson" : "site.geojson");
  }

  std::string map_path(const Row & row) const
  {
    return row.sample_chain.empty() ? std::string(folder_ / "site.yaml") :
           std::string(KORVANE_SAMPLE_SITE_DIR) + "/sample_site.yaml";
  }

  // Drives the row's goal on a fresh follower and checks how it ends.
  void expect_row(const Row & r);

  scatter_test::TempFolder folder_;
};

// The world around one follower: the simulated robot (absent with a static chain), the
// localization's map -> odom as the row's script has it, simulated time following the
// follower's clock, and the commands on /cmd_vel with the check that each steers near the
// robot.
class World
{
public:
  World(
    const Row & row, std::shared_ptr<ManualClock> clock, std::shared_ptr<WatchedNode> node,
    const std::string & map_yaml)
  : row_(row), clock_(std::move(clock)), node_(std::move(node)),
    driver_(std::make_shared<rclcpp::Node>("site_world")),
    clock_pub_(driver_->create_publisher<rosgraph_msgs::msg::Clock>(
        "/clock", rclcpp::ClockQoS())),
    broadcaster_(driver_), static_broadcaster_(driver_),
    commands_(driver_, "/cmd_vel", rclcpp::QoS(1000)),
    paths_(driver_, "/tarvos/tag_route/planned_path",
      rclcpp::QoS(rclcpp::KeepLast(100)).transient_local()),
    bound_pub_(driver_->create_publisher<geometry_msgs::msg::PoseWithCovarianceStamped>(
        "/tarvos/tag_localization/pose", rclcpp::QoS(10))),
    confirmed_pub_(driver_->create_publisher<std_msgs::msg::Bool>(
        "/tarvos/tag_localization/confirmed", rclcpp::QoS(10))),
    reach_bound_(
      2.0 * node_->settings().max_graph_segment_length + node_->settings().departure_bound_m())
  {
    if (row.with_map) {
      walls_.emplace(map_yaml);
    }
    executor_.add_node(driver_);
    if (row.bound) {
      // The follower's subscriptions are served between its steps, as its second executor
      // thread would serve them while the goal sleeps.
      node_executor_.add_node(node_);
    }
    begin_ = clock_->now_ns();
    if (row.static_chain) {
      static_broadcaster_.sendTransform(
        {transform_of(row.start, "map", "odom", rclcpp::Time(0)),
          transform_of({0, 0, 0}, "odom", "base_footprint", rclcpp::Time(0))});
      belief_ = row.start;
      set_time(begin_);
      EXPECT_TRUE(sees_belief());
      return;
    }
    UnicycleSim::Options options;
    options.start = row.start;
    options.step = 0.1;
    options.map_to_odom.reset();  // the script sends it
    options.use_sim_time = true;
    sim_.emplace(options);
    if (row.odometry_stopped_s) {
      // The last odometry before the goal, and the localization's map -> odom every half
      // second since then (the buffer keeps the last 10 s of them).
      const std::int64_t stopped =
        begin_ - static_cast<std::int64_t>(*row.odometry_stopped_s * kSecond);
      set_time(stopped);
      sim_->step();
      for (std::int64_t at = stopped; at <= begin_; at += kSecond / 2) {
        send_map_odom(at);
      }
      set_time(begin_);
      return;
    }
    set_time(begin_);
    sim_->step();
    send_map_odom(begin_);
    send_bound(begin_);
    EXPECT_TRUE(sees_belief()) << "the follower never saw the robot";
  }

  ~World()
  {
    if (row_.bound) {
      node_executor_.remove_node(node_);
    }
  }

  // Called whenever the goal sleeps: checks the command of the step that just ended, then
  // moves the world on to the time the goal wakes up at.
  void step(std::int64_t)
  {
    executor_.spin_some();
    const auto commands = commands_.messages();
    for (std::size_t i = checked_; i < commands.size(); ++i) {
      if (is_zero(commands[i])) {
        continue;
      }
      moved_ = true;
      const auto target = node_->target();
      const double away = target ? std::hypot(target->x - belief_.x, target->y - belief_.y) : 0.0;
      if (away > reach_bound_ + 1e-9) {
        ADD_FAILURE() << row_.name << ": a command at " << seconds(clock_->now_ns()) <<
          " s steers toward (" << target->x << ", " << target->y << "), " << away <<
          " m from the robot at (" << belief_.x << ", " << belief_.y << ")";
      }
    }
    checked_ = commands.size();

    const std::int64_t wake = clock_->next_wake_ns();
    const double t = seconds(wake);
    set_time(wake);
    if (!sim_) {
      return;  // a static chain: nothing moves
    }
    sim_->set_held(t >= row_.held_from_s && t < row_.held_from_s + row_.held_for_s);
    const bool odometry = !row_.odometry_stopped_s || t >= row_.odometry_resumes_s;
    if (odometry) {
      sim_->step();
    }
    send_map_odom(wake);
    send_bound(wake);
    if (odometry && !sees_belief()) {
      ADD_FAILURE() << row_.name << ": the follower never saw the robot at " << t << " s";
    }
    const PlanarPose truth = sim_->true_pose();
    if (walls_ && !walls_->is_clear({truth.x, truth.y}, {truth.x, truth.y}) && !wall_entry_) {
      wall_entry_ = true;
      ADD_FAILURE() << row_.name << ": the robot entered a wall at (" << truth.x << ", " <<
        truth.y << ") at " << t << " s";
    }
  }

  // Seconds since the first goal began.
  double elapsed_s() const {return seconds(clock_->now_ns());}
  // map -> odom's offset from the truth now.
  Position offset() const {return offset_at(elapsed_s());}

  bool moved() const {return moved_;}
  std::optional<PlanarPose> true_pose() const
  {
    return sim_ ? std::optional<PlanarPose>(sim_->true_pose()) : std::nullopt;
  }
  std::vector<geometry_msgs::msg::Twist> commands()
  {
    executor_.spin_some();
    return commands_.messages();
  }
  std::vector<nav_msgs::msg::Path> paths()
  {
    executor_.spin_some();
    return paths_.messages();
  }

private:
  double seconds(std::int64_t ns) const {return static_cast<double>(ns - begin_) / kSecond;}

  void set_time(std::int64_t ns)
  {
    rosgraph_msgs::msg::Clock msg;
    msg.clock = rclcpp::Time(ns);
    clock_pub_->publish(msg);
    const bool seen = wait_until(
      [&] {
        return node_->now().nanoseconds() == ns &&
               (!sim_ || sim_->node()->now().nanoseconds() == ns);
      }, kPatience);
    EXPECT_TRUE(seen) << "simulated time never reached the nodes";
  }

  // The localization's map -> odom at `ns` on the row's script, and the pose the follower
  // then believes in.
  Position offset_at(double t) const
  {
    if (row_.offset) {
      return row_.offset(t, sim_ ? sim_->true_pose() : row_.start);
    }
    return t >= row_.corrected_at_s ? Position{0.0, 0.0} : row_.belief_error;
  }

  void send_map_odom(std::int64_t ns)
  {
    const Position offset = offset_at(seconds(ns));
    map_odom_ = row_.start;
    map_odom_.x += offset.x;
    map_odom_.y += offset.y;
    broadcaster_.sendTransform(transform_of(map_odom_, "map", "odom", rclcpp::Time(ns)));
    belief_ = compose(map_odom_, sim_->odom_pose());
  }

  // The bound of the row's script at `ns`, published as the localization does (its
  // confirmation first) and seen by the follower before the goal goes on.
  void send_bound(std::int64_t ns)
  {
    if (!row_.bound) {
      return;
    }
    const auto bound = row_.bound(seconds(ns));
    if (!bound) {
      return;
    }
    std_msgs::msg::Bool confirmed;
    confirmed.data = bound->confirmed;
    confirmed_pub_->publish(confirmed);
    geometry_msgs::msg::PoseWithCovarianceStamped pose;
    pose.header.stamp = rclcpp::Time(ns);
    pose.header.frame_id = "map";
    pose.pose.pose.position.x = belief_.x;
    pose.pose.pose.position.y = belief_.y;
    pose.pose.covariance[0] = pose.pose.covariance[7] = bound->position_m * bound->position_m;
    pose.pose.covariance[35] = 0.01;
    bound_pub_->publish(pose);
    const bool seen = wait_until(
      [&] {
        node_executor_.spin_some();
        const auto held = node_->localization_bound();
        return held && std::fabs(held->position_m - bound->position_m) < 1e-12 &&
               held->confirmed == bound->confirmed;
      }, kPatience);
    EXPECT_TRUE(seen) << "the follower never saw the bound";
  }

  bool sees_belief()
  {
    return wait_until(
      [&] {
        const auto seen = node_->current_pose();
        return seen && std::fabs(seen->x - belief_.x) < 1e-9 &&
               std::fabs(seen->y - belief_.y) < 1e-9 &&
               std::fabs(rf::normalize_angle(seen->yaw - belief_.yaw)) < 1e-9;
      }, kPatience);
  }

  const Row & row_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<WatchedNode> node_;
  rclcpp::Node::SharedPtr driver_;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clock_pub_;
  tf2_ros::TransformBroadcaster broadcaster_;
  tf2_ros::StaticTransformBroadcaster static_broadcaster_;
  Collector<geometry_msgs::msg::Twist> commands_;
  Collector<nav_msgs::msg::Path> paths_;
  rclcpp::Publisher<geometry_msgs::msg::PoseWithCovarianceStamped>::SharedPtr bound_pub_;
  rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr confirmed_pub_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::executors::SingleThreadedExecutor node_executor_;
  std::optional<UnicycleSim> sim_;
  std::int64_t begin_ = 0;
  double reach_bound_;
  PlanarPose map_odom_;
  PlanarPose belief_;
  std::size_t checked_ = 0;
  bool moved_ = false;
  std::optional<rf::LegCheck> walls_;
  bool wall_entry_ = false;
};

NavigateToPose::Goal nav_goal(const Position & at)
{
  NavigateToPose::Goal goal;
  goal.pose.header.frame_id = "map";
  goal.pose.pose = route_follower_test::goal_pose(at.x, at.y);
  return goal;
}

Row row(const char * name, const std::function<void(Row &)> & fill)
{
  Row r;
  r.name = name;
  fill(r);
  return r;
}

// A graph of one 5 m edge along the sample site's corridor at `y`, driven end to end with
// the follower's own steps and tolerances, and a second goal from its end.
void sample_corridor(Row & r, double y)
{
  r.sample_chain = {{1.0, y}, {6.0, y}};
  r.params = {rclcpp::Parameter("max_graph_segment_length", 0.08),
    rclcpp::Parameter("graph_xy_tolerance", 0.035)};
  r.start = {1.0, y, 0.0};
  r.goal = {6.0, y};
  r.next_goal = Position{5.6, y};
  r.succeeds = true;
}

// Rows on one 5 m edge of the sample site. A localization that publishes its bound: the goal
// ends SUCCEEDED only where the bound vouches for the pose, and drift past the driving limit
// stops the robot; steps just under the jump gate are no progress.
std::vector<Row> sample_corridor_rows()
{
  return {
    // The edge is one straight stretch: driven at max_linear (0.4 m/s here) but for the
    // slowing at its end, not at the speed of one 0.08 m step (0.056 m/s, 90 s).
    row("a 5 m edge driven end to end", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.replans = 0;
        r.ends_within_s = 40.0;
      }),
    // At 6 s the robot, driving the edge at 0.4 m/s, is mid-way along it (about 2.4 m on),
    // more than max_goal_graph_distance_m from either node, when a correction moves its pose
    // 0.2 m sideways. (At 45 s it has long reached the goal.)
    row("a sideways correction mid-way along a 5 m edge", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.offset = [](double t, const PlanarPose &) {return Position{0.0, t >= 6.0 ? 0.2 : 0.0};};
        r.replans = 0;
      }),
    // 0.25 m from the north wall's face, a correction 0.28 m toward it puts the pose in or
    // beside the wall's cells.
    row("a correction toward the wall beside the route", [&](Row & r) {
        sample_corridor(r, 5.2);
        r.offset = [](double t, const PlanarPose &) {
            return Position{0.0, t >= 10.0 ? 0.28 : 0.0};
          };
      }),
    // While the edge is driven: short of the goal's tolerance, so the goal can be reached.
    row("a pose stepping across the edge every 0.5 s", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.offset = [](double t, const PlanarPose & truth) {
            const double side = static_cast<long>(t / 0.5) % 2 == 0 ? 0.12 : -0.12;
            return Position{0.0, truth.x < 5.5 ? side : 0.0};
          };
        r.replans = 0;
      }),
    row("map -> odom alternating 0.8 m either side every 0.5 s", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.offset = [](double t, const PlanarPose &) {
            return Position{
              0.0, t < 1.0 ? 0.0 : static_cast<long>((t - 1.0) / 0.5) % 2 == 0 ? 0.8 : -0.8};
          };
        r.succeeds = false;
        r.next_goal.reset();
        r.lines = {error_line("navigate_to: localization keeps jumping; goal aborted")};
        r.ends_within_s = 30.0;
      }),
    row("a bound within both limits, confirmed", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.bound = [](double) {return Row::Bound{0.1, true};};
      }),
    row("a one-tag fix confirmed late in the goal", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.bound = [](double t) {return Row::Bound{0.1, t >= 8.0};};
      }),
    row("a goal reached after the bound grew past the success limit", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.params.push_back(rclcpp::Parameter("max_drive_uncertainty_m", 1.0));
        r.bound = [](double t) {return Row::Bound{t < 4.0 ? 0.1 : 0.4, true};};
        r.succeeds = false;
        r.at_goal = true;
        r.next_goal.reset();
        r.lines = {error_line(
            "navigate_to: localization uncertain by 0.40 m (limit 0.30 m); goal aborted")};
      }),
    row("a fix unconfirmed at the goal", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.bound = [](double) {return Row::Bound{0.1, false};};
        r.succeeds = false;
        r.at_goal = true;
        r.next_goal.reset();
        r.lines = {error_line(
            "navigate_to: localization unconfirmed at the goal (no second tag has agreed with "
            "the fix); goal aborted")};
      }),
    // Growing by 0.1 m/s from 3 s, the bound passes the driving limit at 4.5 s, 2 m short of
    // the goal.
    row("the bound growing past the driving limit mid-goal", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.bound = [](double t) {return Row::Bound{0.1 + std::max(0.0, 0.1 * (t - 3.0)), true};};
        r.succeeds = false;
        r.at_goal = false;
        r.next_goal.reset();
        r.lines = {error_line(
            "navigate_to: localization uncertain by 0.2", R"(\d m \(limit 0\.25 m\); goal aborted)")};
        r.ends_within_s = 6.0;
      }),
    // Just under the jump gate, each step takes back nearly all the robot drove at 0.18 m/s
    // since the one before: it drives on and on, and its route does not shrink.
    row("map -> odom stepping 0.7 m back every 4 s", [&](Row & r) {
        sample_corridor(r, 4.7);
        r.params.push_back(rclcpp::Parameter("max_linear", 0.18));
        r.offset = [](double t, const PlanarPose &) {
            return Position{-0.7 * std::floor(t / 4.0), 0.0};
          };
        r.succeeds = false;
        r.next_goal.reset();
        r.lines = {error_line("navigate_to: no progress for 10.0 s; goal aborted")};
        r.ends_within_s = 30.0;
      }),
  };
}

void MarkerTrailSite::expect_row(const Row & r)
{
  SCOPED_TRACE(r.name);
  auto clock = std::make_shared<ManualClock>();
  const auto node = make_follower(clock, r);
  World world(r, clock, node, map_path(r));
  LogCapture log;
  FakeActionGoal<NavigateToPose> goal(nav_goal(r.goal));
  clock->run<int>(
    [&] {node->execute_navigate_to_pose(goal); return 0;},
    [&](std::int64_t at) {world.step(at);});

  EXPECT_EQ(
    goal.marks, std::vector<std::string>{r.succeeds ? "succeeded" : "aborted"});
  if (r.ends_within_s) {
    EXPECT_LE(world.elapsed_s(), *r.ends_within_s);
  }
  EXPECT_EQ(world.moved(), r.moves);
  EXPECT_TRUE(wait_until([&] {
      const auto commands = world.commands();
      return !commands.empty() && is_zero(commands.back());
    }, kPatience)) << "the goal ended with the robot moving";
  if ((r.succeeds || r.at_goal) && world.true_pose()) {
    // Where the follower believes the robot: the truth and the localization's offset.
    const auto end = *world.true_pose();
    const Position offset = world.offset();
    const double away = std::hypot(end.x + offset.x - r.goal.x, end.y + offset.y - r.goal.y);
    EXPECT_EQ(away <= 0.2, r.at_goal.value_or(true))
      << "ended at (" << end.x << ", " << end.y << ")";
  }
  if (r.replans) {
    const auto infos = log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO);
    EXPECT_EQ(
      static_cast<std::size_t>(std::count_if(infos.begin(), infos.end(), [](const auto & t) {
        return t.find("; planning again") != std::string::npos;
      })), *r.replans);
  }
  std::size_t errors = 0;
  for (const ExpectedLine & line : r.lines) {
    const auto texts = log.texts(kLogger, line.severity);
    const bool found = std::any_of(texts.begin(), texts.end(), [&](const std::string & text) {
          return std::regex_match(text, std::regex(line.pattern));
        });
    EXPECT_TRUE(found) << "no line " << line.pattern;
    errors += line.severity == RCUTILS_LOG_SEVERITY_ERROR ? 1 : 0;
  }
  EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR).size(), errors)
    << (log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR).empty() ? "" :
    log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR).front());
  if (r.next_goal) {
    // The spot the goal ended at refuses no goal its own checks allow.
    FakeActionGoal<NavigateToPose> next(nav_goal(*r.next_goal));
    clock->run<int>(
      [&] {node->execute_navigate_to_pose(next); return 0;},
      [&](std::int64_t at) {world.step(at);});
    EXPECT_EQ(next.marks, std::vector<std::string>{"succeeded"}) << "the next goal";
  }
  if (r.via) {
    // The last message clears the display; the one before it is the final plan.
    const auto paths = world.paths();
    ASSERT_GE(paths.size(), 2u);
    const auto & plan = paths[paths.size() - 2].poses;
    EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [&](const auto & pose) {
        return std::hypot(pose.pose.position.x - r.via->x, pose.pose.position.y - r.via->y) <
        1e-9;
      })) << "the final plan does not pass (" << r.via->x << ", " << r.via->y << ")";
  }
}

}  // namespace

TEST_F(MarkerTrailSite, HowGoalsEndOnTheSite)
{
  const std::string no_localization = "navigate_to: no localization; not driving";
  const std::string number = R"(-?\d+\.\d+)";
  std::vector<Row> rows = {
    // The robot is truly in B, believed in A, and told to go to A's west end. After 1 s the
    // localization puts it into B: a new plan leads round through the link.
    row("the pose jumps to the other corridor", [&](Row & r) {
        r.start = {3.0, 2.0, kPi};
        r.goal = {1.0, 0.0};
        r.belief_error = {0.0, -2.0};
        r.corrected_at_s = 1.0;
        r.succeeds = true;
        r.lines = {{RCUTILS_LOG_SEVERITY_INFO, "navigate_to: pose jumped by " + number +
            R"( m to \()" + number + ", " + number + R"(\); planning again)"}};
        r.via = Position{0.0, 0.0};
      }),
    row("odometry stopped 1 s before, back 4.5 s after", [&](Row & r) {
        r.odometry_stopped_s = 1.0;
        r.odometry_resumes_s = 4.5;
        r.moves = false;
        r.lines = {error_line(no_localization)};
      }),
    row("odometry stopped 1 s before, back 8 s after", [&](Row & r) {
        r.odometry_stopped_s = 1.0;
        r.odometry_resumes_s = 8.0;
        r.moves = false;
        r.lines = {error_line(no_localization)};
      }),
    // Older than the buffer's 10 s: the lookups fail instead of coming stale.
    row("odometry stopped 12 s before, back 4.5 s after", [&](Row & r) {
        r.odometry_stopped_s = 12.0;
        r.odometry_resumes_s = 4.5;
        r.moves = false;
        r.lines = {error_line(no_localization)};
      }),
    row("odometry stopped 12 s before, back 8 s after", [&](Row & r) {
        r.odometry_stopped_s = 12.0;
        r.odometry_resumes_s = 8.0;
        r.moves = false;
        r.lines = {error_line(no_localization)};
      }),
    row("a graph that does not load", [&](Row & r) {
        r.broken_graph = true;
        r.moves = false;
        r.lines = {error_line(
            "navigate_to: failed to load route graph " + (folder_ / "broken.geojson") +
            ": 'features' is not an array; not driving")};
      }),
    // The room's nearest node is 1.1 m away across the wall, the next two 1.49 m.
    row("a goal across a wall from the graph", [&](Row & r) {
        r.start = {5.0, 2.0, kPi};
        r.goal = {3.0, 3.1};
        r.moves = false;
        r.lines = {error_line(
            "navigate_to: goal (3.000, 3.100): no clear leg to the route graph; not driving")};
      }),
    row("a goal across a wall, without the map", [&](Row & r) {
        r.with_map = false;
        r.start = {5.0, 2.0, kPi};
        r.goal = {3.0, 3.1};
        r.succeeds = true;
        r.via = Position{3.0, 2.0};
      }),
    row("a start across a wall from the graph", [&](Row & r) {
        r.start = {3.0, 3.1, -kPi / 2};
        r.moves = false;
        r.lines = {error_line(
            "navigate_to: start (3.000, 3.100): no clear leg to the route graph; not driving")};
      }),
    row("a start across a wall, without the map", [&](Row & r) {
        r.with_map = false;
        r.start = {3.0, 3.1, -kPi / 2};
        r.succeeds = true;
      }),
    // In the alcove: A's last node (5, 0) is 1.10 m away behind A's end wall, B's last
    // (6, 2) 1.19 m away in the open.
    row("the nearest node behind a wall, a farther one clear", [&](Row & r) {
        r.start = {4.0, 2.0, 0.0};
        r.goal = {5.7, 0.85};
        r.succeeds = true;
        r.via = Position{6.0, 2.0};
      }),
    row("a chain of static transforms", [&](Row & r) {
        r.static_chain = true;
        r.lines = {
          {RCUTILS_LOG_SEVERITY_WARN, escaped(
              "navigate_to: every link of the map -> base_footprint transform is static; the "
              "pose cannot follow the robot")},
          error_line("navigate_to: no progress for 10.0 s; goal aborted")};
      }),
    row("held by an obstacle for 12 s", [&](Row & r) {
        r.held_from_s = 1.0;
        r.held_for_s = 12.0;
        r.lines = {error_line("navigate_to: no progress for 10.0 s; goal aborted")};
      }),
    row("held by an obstacle for 8 s", [&](Row & r) {
        r.held_from_s = 1.0;
        r.held_for_s = 8.0;
        r.succeeds = true;
      }),
  };
  const std::vector<Row> more = sample_corridor_rows();
  rows.insert(rows.end(), more.begin(), more.end());
  for (const Row & r : rows) {
    expect_row(r);
  }
}

// The localization says it is lost while a goal drives: a zero command goes out at once,
// before the goal's next step, nothing moves the robot after it, and the goal is aborted with
// one error line. Goals of both actions are refused the same way until the source names a tag
// again; then the robot drives once more.
TEST_F(MarkerTrailSite, LostLocalizationStopsTheRobotAndRefusesGoals)
{
  using FollowWaypoints = nav2_msgs::action::FollowWaypoints;
  Row r;
  r.name = "lost";
  auto clock = std::make_shared<ManualClock>();
  const auto node = make_follower(clock, r);
  World world(r, clock, node, map_path(r));
  // The source reaches the follower through its subscription, served on a thread of its own
  // as in the program.
  rclcpp::executors::SingleThreadedExecutor follower_executor;
  follower_executor.add_node(node);
  std::thread spinner([&] {follower_executor.spin();});
  auto localization = std::make_shared<rclcpp::Node>("localization");
  auto source_pub = localization->create_publisher<std_msgs::msg::String>(
    "/tarvos/tag_localization/source", rclcpp::QoS(10));
  auto publish_source = [&](const char * text) {
      std_msgs::msg::String msg;
      msg.data = text;
      source_pub->publish(msg);
      EXPECT_TRUE(wait_until([&] {return node->localization_source() == text;}, kPatience));
    };
  publish_source("tag:3");
  const std::int64_t begin = clock->now_ns();

  LogCapture log;
  std::optional<std::size_t> commands_before_lost;
  FakeActionGoal<NavigateToPose> first(nav_goal(r.goal));
  clock->run<int>(
    [&] {node->execute_navigate_to_pose(first); return 0;},
    [&](std::int64_t at) {
      world.step(at);
      if (!commands_before_lost && at - begin >= kSecond) {
        commands_before_lost = world.commands().size();
        publish_source("lost");
        EXPECT_TRUE(node->localization_lost());
        // The goal still sleeps: the zero has come without a further step.
        EXPECT_TRUE(wait_until([&] {
            const auto c = world.commands();
            return c.size() > *commands_before_lost && is_zero(c.back());
          }, kPatience)) << "no zero command when the localization was lost";
      }
    });
  ASSERT_TRUE(commands_before_lost);
  EXPECT_TRUE(world.moved());
  EXPECT_EQ(first.marks, std::vector<std::string>{"aborted"});
  const std::string lost_line = "navigate_to: localization lost; goal aborted";
  EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR), std::vector<std::string>{lost_line});
  const auto after = world.commands();
  for (std::size_t i = *commands_before_lost; i < after.size(); ++i) {
    EXPECT_TRUE(is_zero(after[i])) << "command " << i << " moves the robot after the loss";
  }

  // Refused at once, without motion, while the source stays lost.
  publish_source("lost");
  FakeActionGoal<NavigateToPose> second(nav_goal(r.goal));
  clock->run<int>([&] {node->execute_navigate_to_pose(second); return 0;},
    [&](std::int64_t at) {world.step(at);});
  EXPECT_EQ(second.marks, std::vector<std::string>{"aborted"});
  FollowWaypoints::Goal list;
  list.poses.resize(2);
  list.poses[0].pose = route_follower_test::goal_pose(3.0, 2.0);
  list.poses[1].pose = route_follower_test::goal_pose(1.0, 2.0);
  FakeActionGoal<FollowWaypoints> third(list);
  const auto listed = clock->run<FollowWaypoints::Result>(
    [&] {return node->execute_follow_waypoints(third);}, [&](std::int64_t at) {world.step(at);});
  EXPECT_EQ(third.marks, std::vector<std::string>{"aborted"});
  EXPECT_EQ(listed.missed_waypoints, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(
    log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR),
    (std::vector<std::string>{lost_line, lost_line,
      "follow_waypoints: localization lost; goal aborted"}));
  const auto refused = world.commands();
  for (std::size_t i = after.size(); i < refused.size(); ++i) {
    EXPECT_TRUE(is_zero(refused[i])) << "a refused goal moved the robot";
  }

  // A tag fix again: the robot drives to the goal.
  publish_source("tag:5");
  EXPECT_FALSE(node->localization_lost());
  FakeActionGoal<NavigateToPose> fourth(nav_goal(r.goal));
  clock->run<int>([&] {node->execute_navigate_to_pose(fourth); return 0;},
    [&](std::int64_t at) {world.step(at);});
  EXPECT_EQ(fourth.marks, std::vector<std::string>{"succeeded"});
  const auto end = *world.true_pose();
  EXPECT_LE(std::hypot(end.x - r.goal.x, end.y - r.goal.y), 0.2);

  follower_executor.cancel();
  spinner.join();
  follower_executor.remove_node(node);
}
