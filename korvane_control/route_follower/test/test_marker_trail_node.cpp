#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "wait_until.hpp"
#include "korvane_route_follower/angles.hpp"
#include "korvane_route_follower/marker_trail_node.hpp"
#include "log_capture.hpp"
#include "manual_clock.hpp"
#include "marker_trail_fixtures.hpp"
#include "sample_site_graph.hpp"
#include "scatter_fixtures.hpp"
#include "settings_table.hpp"
#include "topic_collector.hpp"
#include "unicycle_sim.hpp"

namespace rf = korvane_route_follower;
using korvane_control::testing::LogCapture;
using route_follower_test::FakeGoal;
using route_follower_test::goal_pose;
using route_follower_test::kLogger;
using route_follower_test::kSecond;
using route_follower_test::kVariables;
using route_follower_test::ManualClock;
using route_follower_test::MarkerTrail;
using route_follower_test::ScriptedNode;

namespace
{

std::string source_text(const char * text)
{
  return text;
}

// The route graph of nodes 0, 1, 2 on the x axis at 0, 0.5 and 1 m, joined in a chain, with
// `extra` features (each followed by a comma).
std::string three_nodes_in_line(const std::string & extra = "")
{
  std::string features;
  for (int i = 0; i < 3; ++i) {
    features += R"({"properties": {"id": )" + std::to_string(i) +
      R"(}, "geometry": {"type": "Point", "coordinates": [)" + std::to_string(0.5 * i) +
      ", 0]}},";
  }
  features += extra;
  features += R"({"properties": {"startid": 0, "endid": 1, "length_m": 0.5}, "geometry": {"type": "LineString"}},)";
  features += R"({"properties": {"startid": 1, "endid": 2, "length_m": 0.5}, "geometry": {"type": "LineString"}})";
  return "{\"features\": [" + features + "]}";
}

}  // namespace

TEST_F(MarkerTrail, SettingsFromTheEnvironment)
{
  struct Case
  {
    const char * variable;
    const char * value;  // nullptr: unset
    std::function<void(const rf::MarkerTrailSettings &)> check;
  };
  const std::vector<Case> cases = {
    {"TARVOS_TAG_REQUIRE_INITIAL_FIX", "off",
      [](const auto & s) {EXPECT_TRUE(s.require_initial_tag_fix);}},
    {"TARVOS_TAG_REQUIRE_INITIAL_FIX", "2",
      [](const auto & s) {EXPECT_TRUE(s.require_initial_tag_fix);}},
    {"TARVOS_TAG_REQUIRE_INITIAL_FIX", nullptr,
      [](const auto & s) {EXPECT_TRUE(s.require_initial_tag_fix);}},
    {"TARVOS_TAG_REQUIRE_INITIAL_FIX", "",
      [](const auto & s) {EXPECT_TRUE(s.require_initial_tag_fix);}},
    {"TARVOS_TAG_REQUIRE_INITIAL_FIX", " No ",
      [](const auto & s) {EXPECT_FALSE(s.require_initial_tag_fix);}},
    {"TARVOS_TAG_REQUIRE_INITIAL_FIX", "FALSE",
      [](const auto & s) {EXPECT_FALSE(s.require_initial_tag_fix);}},
    {"TARVOS_TAG_REQUIRE_INITIAL_FIX", "0",
      [](const auto & s) {EXPECT_FALSE(s.require_initial_tag_fix);}},
    {"TARVOS_TAG_MAP_FRAME", "", [](const auto & s) {EXPECT_EQ(s.map_frame, "");}},
    {"TARVOS_TAG_XY_TOLERANCE", nullptr, [](const auto & s) {EXPECT_EQ(s.xy_tolerance, 0.12);}},
    {"TARVOS_TAG_XY_TOLERANCE", " 0.3 ", [](const auto & s) {EXPECT_EQ(s.xy_tolerance, 0.3);}},
    {"TARVOS_TAG_CONTROL_HZ", "5", [](const auto & s) {EXPECT_EQ(s.control_hz, 5.0);}},
    {"TARVOS_TAG_POSE_TIMEOUT_S", nullptr, [](const auto & s) {EXPECT_EQ(s.pose_timeout_s, 0.5);}},
    {"TARVOS_TAG_POSE_TIMEOUT_S", "0.8", [](const auto & s) {EXPECT_EQ(s.pose_timeout_s, 0.8);}},
    {"TARVOS_TAG_MAX_GOAL_GRAPH_DISTANCE_M", nullptr,
      [](const auto & s) {EXPECT_EQ(s.max_goal_graph_distance_m, 1.5);}},
    {"TARVOS_TAG_MAX_GOAL_GRAPH_DISTANCE_M", "3",
      [](const auto & s) {EXPECT_EQ(s.max_goal_graph_distance_m, 3.0);}},
    {"TARVOS_TAG_PROGRESS_TIMEOUT_S", nullptr,
      [](const auto & s) {EXPECT_EQ(s.progress_timeout_s, 10.0);}},
    {"TARVOS_TAG_PROGRESS_TIMEOUT_S", "0",
      [](const auto & s) {EXPECT_EQ(s.progress_timeout_s, 0.0);}},
    {"TARVOS_TAG_MAX_CORRECTION_DISTANCE", nullptr,
      [](const auto & s) {EXPECT_EQ(s.max_correction_distance, 0.75);}},
    {"TARVOS_MAP_YAML", nullptr, [](const auto & s) {EXPECT_EQ(s.map_yaml_file, "");}},
    {"TARVOS_MAP_YAML", "  ", [](const auto & s) {EXPECT_EQ(s.map_yaml_file, "");}},
    {"TARVOS_TAG_ODOM_FRAME", nullptr, [](const auto & s) {EXPECT_EQ(s.odom_frame, "odom");}},
    {"TARVOS_TAG_MAX_ROUTE_DEPARTURE_M", nullptr, [](const auto & s) {
        EXPECT_EQ(s.max_route_departure_m, 0.5);
        // Never below the jump gate, which ordinary corrections stay within.
        EXPECT_EQ(s.departure_bound_m(), 0.75);
      }},
    {"TARVOS_TAG_MAX_ROUTE_DEPARTURE_M", "1.2",
      [](const auto & s) {EXPECT_EQ(s.departure_bound_m(), 1.2);}},
    {"TARVOS_TAG_LOCALIZATION_STEP_M", nullptr,
      [](const auto & s) {EXPECT_EQ(s.localization_step_m, 0.3);}},
    {"TARVOS_TAG_MAX_POSE_JUMPS", nullptr, [](const auto & s) {EXPECT_EQ(s.max_pose_jumps, 3);}},
    {"TARVOS_TAG_MAX_POSE_JUMPS", "5", [](const auto & s) {EXPECT_EQ(s.max_pose_jumps, 5);}},
    {"TARVOS_TAG_POSE_JUMP_WINDOW_S", nullptr,
      [](const auto & s) {EXPECT_EQ(s.pose_jump_window_s, 30.0);}},
    {"TARVOS_TAG_MAX_DRIVE_UNCERTAINTY_M", nullptr,
      [](const auto & s) {EXPECT_EQ(s.max_drive_uncertainty_m, 0.25);}},
    {"TARVOS_TAG_MAX_GOAL_UNCERTAINTY_M", nullptr,
      [](const auto & s) {EXPECT_EQ(s.max_goal_uncertainty_m, 0.3);}},
    {"TARVOS_TAG_MAX_GOAL_UNCERTAINTY_M", "0.5",
      [](const auto & s) {EXPECT_EQ(s.max_goal_uncertainty_m, 0.5);}},
  };
  for (const Case & c : cases) {
    for (const char * name : kVariables) {
      ::unsetenv(name);
    }
    if (c.value) {
      ::setenv(c.variable, c.value, 1);
    }
    c.check(make_node()->settings());
  }
  for (const char * bad : {"", "wide"}) {
    ::setenv("TARVOS_TAG_XY_TOLERANCE", bad, 1);
    EXPECT_THROW(make_node(), korvane_common::ValueError) << bad;
    // The environment text is read before the override is looked at.
    EXPECT_THROW(
      make_node(std::make_shared<rf::SteadyClock>(), {rclcpp::Parameter("xy_tolerance", 0.2)}),
      korvane_common::ValueError) << bad;
  }
  ::unsetenv("TARVOS_TAG_XY_TOLERANCE");
  // A progress time-out or jump gate that is not a finite number >= 0 stops start-up with one
  // line naming the setting, from the environment or from an override.
  struct Refused
  {
    const char * name;
    const char * variable;
    const char * text;
    const char * error;
  };
  const std::vector<Refused> refused = {
    {"progress_timeout_s", "TARVOS_TAG_PROGRESS_TIMEOUT_S", "nan",
      "progress_timeout_s must be a finite number >= 0, got nan"},
    {"progress_timeout_s", "TARVOS_TAG_PROGRESS_TIMEOUT_S", "inf",
      "progress_timeout_s must be a finite number >= 0, got inf"},
    {"progress_timeout_s", "TARVOS_TAG_PROGRESS_TIMEOUT_S", "-1",
      "progress_timeout_s must be a finite number >= 0, got -1.0"},
    {"max_correction_distance", "TARVOS_TAG_MAX_CORRECTION_DISTANCE", "nan",
      "max_correction_distance must be a finite number >= 0, got nan"},
    {"max_route_departure_m", "TARVOS_TAG_MAX_ROUTE_DEPARTURE_M", "-0.5",
      "max_route_departure_m must be a finite number >= 0, got -0.5"},
    {"pose_jump_window_s", "TARVOS_TAG_POSE_JUMP_WINDOW_S", "inf",
      "pose_jump_window_s must be a finite number >= 0, got inf"},
    {"localization_step_m", "TARVOS_TAG_LOCALIZATION_STEP_M", "1.5",
      "localization_step_m must be a finite number from 0 to 1, got 1.5"},
    {"localization_step_m", "TARVOS_TAG_LOCALIZATION_STEP_M", "nan",
      "localization_step_m must be a finite number from 0 to 1, got nan"},
  };
  for (const Refused & r : refused) {
    for (const bool from_override : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + " " + r.text + (from_override ? " (override)" : ""));
      std::vector<rclcpp::Parameter> overrides;
      if (from_override) {
        ::unsetenv(r.variable);
        overrides.push_back(rclcpp::Parameter(r.name, korvane_common::parse_float(r.text)));
      } else {
        ::setenv(r.variable, r.text, 1);
      }
      try {
        make_node(std::make_shared<rf::SteadyClock>(), overrides);
        ADD_FAILURE() << "started";
      } catch (const korvane_common::ValueError & error) {
        EXPECT_EQ(std::string(error.what()), r.error);
      }
      ::unsetenv(r.variable);
    }
  }
  // The jump count is a whole number of at least one.
  ::setenv("TARVOS_TAG_MAX_POSE_JUMPS", "0", 1);
  EXPECT_THROW(make_node(), korvane_common::ValueError);
  ::setenv("TARVOS_TAG_MAX_POSE_JUMPS", "2.5", 1);
  EXPECT_THROW(make_node(), korvane_common::ValueError);
  ::unsetenv("TARVOS_TAG_MAX_POSE_JUMPS");
  try {
    make_node(
      std::make_shared<rf::SteadyClock>(), {rclcpp::Parameter("max_pose_jumps", std::int64_t{0})});
    ADD_FAILURE() << "started";
  } catch (const korvane_common::ValueError & error) {
    EXPECT_EQ(std::string(error.what()), "max_pose_jumps must be an integer >= 1, got 0");
  }
}

TEST_F(MarkerTrail, SettingsTableHoldsAtStartUp)
{
  const korvane_control::testing::NodeMaker make =
    [](const std::vector<rclcpp::Parameter> & overrides) {
      return std::make_shared<MarkerTrailNode>(
        std::make_shared<rf::SteadyClock>(), rclcpp::NodeOptions().parameter_overrides(overrides));
    };
  const auto rows = MarkerTrailNode::settings_table();
  korvane_control::testing::expect_settings_table(rows, make);
}

// A site map that cannot be used is one ERROR at start-up; the node runs without it.
TEST_F(MarkerTrail, SiteMapsThatCannotBeUsed)
{
  scatter_test::TempFolder folder;
  scatter_test::write_pgm(folder / "site.pgm", {"....", "...."});
  const auto description = [&](const std::string & name, const std::string & image,
      const std::string & resolution) {
      const std::string path = folder / name;
      scatter_test::write_text(
        path, "image: " + image + "\nresolution: " + resolution + "\norigin: [0, 0, 0]\n");
      return path;
    };
  scatter_test::write_text(folder / "short.pgm", "P5\n640 480\n255\n....");
  scatter_test::write_text(folder / "garbage.yaml", "image: [\n");
  struct Case
  {
    const char * what;
    std::string path;
    const char * reason;
  };
  const std::vector<Case> cases = {
    {"missing", folder / "none.yaml", "failed to read map yaml"},
    {"unreadable", folder / "garbage.yaml", "failed to read map yaml"},
    {"of the wrong size", description("short.yaml", "short.pgm", "0.05"),
      "failed to load map image"},
    {"with a non-finite resolution", description("nan.yaml", "site.pgm", ".nan"),
      "map resolution must be a positive finite number, got nan"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("TARVOS_MAP_YAML", c.path.c_str(), 1);
    LogCapture log;
    const auto node = make_node();
    const auto errors = log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("failed to load site map " + c.path + ": ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_FALSE(node->site_map());
  }
  // A good one: its line, and the map in use.
  ::setenv("TARVOS_MAP_YAML", description("good.yaml", "site.pgm", "0.05").c_str(), 1);
  LogCapture log;
  const auto node = make_node();
  EXPECT_TRUE(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR).empty());
  const auto infos = log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO);
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos[0], "site map loaded: " + folder / "good.yaml" + " (4 x 2 cells of 0.05 m)");
  ASSERT_TRUE(node->site_map());
  EXPECT_EQ(node->site_map()->width(), 4);
}

TEST_F(MarkerTrail, GraphFileAndReadyLines)
{
  scatter_test::TempFolder folder;
  const std::string bad = folder / "bad.geojson";
  scatter_test::write_text(bad, "{\"features\": 3}");
  const std::string good = folder / "good.geojson";
  scatter_test::write_text(
    good, R"({"features": [{"properties": {"id": 1}, "geometry": {"type": "Point",)"
    R"( "coordinates": [0, 0]}}, {"properties": {"id": 2}, "geometry": {"type": "Point",)"
    R"( "coordinates": [1, 0]}}, {"properties": {"startid": 1, "endid": 2, "length_m": 1},)"
    R"( "geometry": {"type": "LineString"}}]})");
  const std::string no_graph =
    "Tag route follower has no route graph and no lidar obstacle avoidance; keep tag "
    "navigation slow and supervise the robot.";
  struct Case
  {
    std::string path;
    std::vector<std::string> infos, warnings, errors;
  };
  const std::vector<Case> cases = {
    {"  ", {}, {"No route graph file configured (route_graph_file param / TARVOS_GRAPH_FILE "
        "env). Driving direct \u2014 robot may cut corners.", no_graph}, {}},
    {folder.path().string(), {}, {"route_graph_file not found: '" + folder.path().string() + "'",
        no_graph}, {}},
    {" " + bad + "\n", {}, {no_graph},
      {"failed to load route graph " + bad + ": 'features' is not an array"}},
    {good, {"route graph loaded: " + good + " (2 nodes)"},
      {"Tag route follower has no lidar obstacle avoidance; using route graph for path "
        "planning around walls."}, {}},
  };
  const std::string ready =
    "marker_trail_node ready: frames=map->base_footprint xy_tol=0.12 graph_xy_tol=0.035 "
    "yaw_tol=0.20 heading_stop=0.35 max_graph_segment=0.08 max_linear=0.18 max_angular=0.70 "
    "require_initial_tag_fix=True";
  for (const Case & c : cases) {
    ::setenv("TARVOS_GRAPH_FILE", c.path.c_str(), 1);
    LogCapture log;
    const auto node = make_node();
    std::vector<std::string> infos = c.infos;
    infos.push_back(ready);
    std::vector<std::string> logged = log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO);
    if (c.path == good) {
      // The load's own line follows the loaded line; its duration varies.
      ASSERT_GE(logged.size(), 2u);
      EXPECT_TRUE(std::regex_match(
          logged[1], std::regex(R"(route graph read in \d+\.\d{3} s: 2 nodes, 1 edges)")))
        << logged[1];
      logged.erase(logged.begin() + 1);
    }
    EXPECT_EQ(logged, infos) << c.path;
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN), c.warnings) << c.path;
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR), c.errors) << c.path;
    EXPECT_EQ(node->route_graph().has_value(), c.path == good);
  }
}

TEST_F(MarkerTrail, StartUpFixWaitTimelines)
{
  const std::string opening =
    "Waiting for camera frames up to 120.0s, then startup AprilTag localization fix up to "
    "12.0s...";
  {
    // No vision at all: progress every 3 s to 117 s, then the error at 120 s.
    auto clock = std::make_shared<ManualClock>();
    const auto node = make_node(clock);
    LogCapture log;
    EXPECT_FALSE(clock->run<bool>([&] {return node->wait_for_initial_tag_fix();}));
    std::vector<std::string> infos = {opening};
    for (int i = 0; i < 39; ++i) {
      infos.push_back("Still waiting for camera/vision frames; current source=unknown");
    }
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO), infos);
    EXPECT_EQ(
      log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR),
      std::vector<std::string>{
        "No startup camera/vision frames after 120.0s; current source=unknown. Not driving."});
  }
  {
    // Vision at 50 s: the tag phase counts its own 3 s lines and times out 12 s later.
    auto clock = std::make_shared<ManualClock>();
    const auto node = make_node(clock);
    const std::int64_t begin = clock->now_ns();
    LogCapture log;
    std::int64_t ended = 0;
    EXPECT_FALSE(clock->run<bool>(
        [&] {const bool ok = node->wait_for_initial_tag_fix(); ended = clock->now_ns(); return ok;},
        [&](std::int64_t now) {
          if (now - begin == 50 * kSecond) {
            node->on_vision_output(std_msgs::msg::String());
            std_msgs::msg::String source;
            source.data = "odom_imu_fallback";
            node->on_localization_source(source);
          }
        }));
    const auto infos = log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO);
    ASSERT_EQ(infos.size(), 1u + 16u + 1u + 3u);
    EXPECT_EQ(infos[17], "Camera frames are flowing; waiting for mapped AprilTag localization fix...");
    EXPECT_EQ(infos[18], "Still waiting for AprilTag fix; current source=odom_imu_fallback");
    EXPECT_EQ(
      log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR),
      std::vector<std::string>{
        "No startup AprilTag fix after 12.0s; current source=odom_imu_fallback. Not driving."});
    EXPECT_NEAR(static_cast<double>(ended - begin) / kSecond, 50.05 + 12.0, 0.051);
  }
  {
    // Tag time-out 0.0 with vision present fails on the first pass.
    auto clock = std::make_shared<ManualClock>();
    const auto node = make_node(clock, {rclcpp::Parameter("startup_tag_timeout", 0.0)});
    node->on_vision_output(std_msgs::msg::String());
    LogCapture log;
    EXPECT_FALSE(clock->run<bool>([&] {return node->wait_for_initial_tag_fix();}));
    EXPECT_EQ(
      log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR),
      std::vector<std::string>{
        "No startup AprilTag fix after 0.0s; current source=unknown. Not driving."});
  }
  {
    // "TAG:1" and "initialpose" are no fix; "tag:5" mid-wait is.
    auto clock = std::make_shared<ManualClock>();
    const auto node = make_node(clock);
    const std::int64_t begin = clock->now_ns();
    LogCapture log;
    EXPECT_TRUE(clock->run<bool>(
        [&] {return node->wait_for_initial_tag_fix();},
        [&](std::int64_t now) {
          std_msgs::msg::String source;
          source.data = now - begin < kSecond ? "TAG:1" : now - begin < 2 * kSecond ?
          "initialpose" : "tag:5";
          node->on_localization_source(source);
        }));
    EXPECT_EQ(
      log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO),
      (std::vector<std::string>{opening, "Startup localization fix ready: tag:5"}));
    // With the fix in place a later wait returns at once, silently; an empty source undoes it.
    LogCapture again;
    EXPECT_TRUE(node->wait_for_initial_tag_fix());
    EXPECT_TRUE(again.all().empty());
    node->on_localization_source(std_msgs::msg::String());
    EXPECT_EQ(node->localization_source(), source_text("unknown"));
  }
  {
    // A tag fix whose bound is wider than the driving limit (0.25 m) is waited on until it
    // narrows (0.4 m, then 0.1 m from 2 s); one that stays wide ends the wait at the tag
    // time-out, ready, without the time-out's error: the drive's own check then stops it with
    // the uncertain line.
    for (const bool narrows : {true, false}) {
      SCOPED_TRACE(narrows ? "narrows" : "stays wide");
      auto clock = std::make_shared<ManualClock>();
      const auto node = make_node(clock);
      node->on_vision_output(std_msgs::msg::String());
      std_msgs::msg::String source;
      source.data = "tag:5";
      node->on_localization_source(source);
      const std::int64_t begin = clock->now_ns();
      const auto publish_bound = [&](std::int64_t now) {
          geometry_msgs::msg::PoseWithCovarianceStamped pose;
          const double r = narrows && now - begin >= 2 * kSecond ? 0.1 : 0.4;
          pose.pose.covariance[0] = pose.pose.covariance[7] = r * r;
          node->on_localization_pose(pose);
        };
      publish_bound(begin);
      std::int64_t ended = 0;
      LogCapture log;
      EXPECT_TRUE(clock->run<bool>(
          [&] {const bool ok = node->wait_for_initial_tag_fix(); ended = clock->now_ns(); return ok;},
          publish_bound));
      EXPECT_NEAR(static_cast<double>(ended - begin) / kSecond, narrows ? 2.0 : 12.0, 0.11);
      EXPECT_TRUE(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR).empty());
    }
  }
  {
    // Flag off: true at once, no line.
    ::setenv("TARVOS_TAG_REQUIRE_INITIAL_FIX", "no", 1);
    const auto node = make_node(std::make_shared<ManualClock>());
    LogCapture log;
    EXPECT_TRUE(node->wait_for_initial_tag_fix());
    EXPECT_TRUE(log.all().empty());
  }
}

TEST_F(MarkerTrail, PlanAndDrive)
{
  scatter_test::TempFolder folder;
  const std::string graph = folder / "line.geojson";
  // Nodes 0, 1, 2 on the x axis, 0.5 m apart, joined in a chain; node 3 stands alone.
  scatter_test::write_text(graph, three_nodes_in_line(
      R"({"properties": {"id": 3}, "geometry": {"type": "Point", "coordinates": [9, 9]}},)"));

  auto clock = std::make_shared<ManualClock>();
  auto make = [&](bool with_graph) {
      if (with_graph) {
        ::setenv("TARVOS_GRAPH_FILE", graph.c_str(), 1);
      } else {
        ::unsetenv("TARVOS_GRAPH_FILE");
      }
      rclcpp::NodeOptions options;
      return std::make_shared<ScriptedNode>(clock, options);
    };
  auto drive = [&](ScriptedNode & node, FakeGoal & goal, double gx, double gy) {
      return clock->run<bool>([&] {return node.plan_and_drive(goal, goal_pose(gx, gy), "nav");});
    };

  {
    auto node = make(false);
    FakeGoal goal;
    LogCapture log;
    EXPECT_TRUE(drive(*node, goal, 1.0, 0.0));
    ASSERT_EQ(node->legs.size(), 1u);
    EXPECT_EQ(node->legs[0].label, "nav");
    EXPECT_FALSE(node->legs[0].skip_yaw_align);
    EXPECT_FALSE(node->legs[0].xy_tolerance);
    EXPECT_TRUE(log.all().empty());
  }
  {
    // Robot at node 0 (after about 1 s without a pose), goal past node 2: three route
    // points with sub-goals of at most 0.08 m, then the final leg.
    auto node = make(true);
    const std::int64_t begin = clock->now_ns();
    node->pose_at = [&]() -> std::optional<rf::PlanarPose> {
        if (clock->now_ns() - begin < kSecond) {
          return std::nullopt;
        }
        return rf::PlanarPose{-0.1, 0.0, 0.0};
      };
    FakeGoal goal;
    LogCapture log;
    EXPECT_TRUE(drive(*node, goal, 1.1, 0.0));
    const auto infos = log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO);
    EXPECT_EQ(
      infos, (std::vector<std::string>{
      "nav: graph path: 2 intermediate nodes \u2192 (1.100, 0.000)",
      "nav: tracking 2 graph nodes (densified to <= 0.08m per step)"}));
    // Node 0 is the start's nearest node and is left out; 0.6 m to node 1 is 8 steps,
    // 0.5 m to node 2 is 7 steps.
    ASSERT_EQ(node->legs.size(), 8u + 7u + 1u);
    EXPECT_EQ(node->legs[0].label, "nav[g0]");
    EXPECT_TRUE(node->legs[0].skip_yaw_align);
    EXPECT_EQ(node->legs[0].xy_tolerance, 0.035);
    EXPECT_EQ(node->legs[0].heading_stop_threshold, 0.35);
    EXPECT_NEAR(node->legs[7].x, 0.5, 1e-12);
    EXPECT_EQ(node->legs[8].label, "nav[g1]");
    EXPECT_NEAR(node->legs[8].x, 0.5 + 0.5 / 7, 1e-12);
    EXPECT_EQ(node->legs[15].label, "nav");
    EXPECT_FALSE(node->legs[15].skip_yaw_align);
    EXPECT_EQ(node->legs[15].x, 1.1);
  }
  {
    // No pose for the whole 3 s: with a graph the goal is never driven direct.
    auto node = make(true);
    FakeGoal goal;
    LogCapture log;
    const std::int64_t begin = clock->now_ns();
    EXPECT_FALSE(drive(*node, goal, 1.0, 0.0));
    EXPECT_GE(clock->now_ns() - begin, 3 * kSecond);
    EXPECT_EQ(
      log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR),
      std::vector<std::string>{"nav: no localization; not driving"});
    EXPECT_TRUE(node->legs.empty());
  }
  {
    // Goals the graph does not reach are refused before any leg, with one error line.
    struct Refused
    {
      double gx, gy;
      const char * error;
    };
    const std::vector<Refused> refused = {
      // Nearest the lone node: no path from the robot's node.
      {9.0, 9.0, "nav: no path on the route graph to goal (9.000, 9.000); not driving"},
      {5.0, 5.0, "nav: goal (5.000, 5.000) is 5.66 m from the route graph "
        "(max_goal_graph_distance_m 1.50); not driving"},
    };
    for (const Refused & r : refused) {
      auto node = make(true);
      node->pose_at = [] {return std::optional<rf::PlanarPose>(rf::PlanarPose{0, 0, 0});};
      FakeGoal goal;
      LogCapture log;
      EXPECT_FALSE(drive(*node, goal, r.gx, r.gy));
      EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR), std::vector<std::string>{r.error});
      EXPECT_TRUE(log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN).empty());
      EXPECT_TRUE(node->legs.empty());
      EXPECT_EQ(goal.canceled_calls, 0);
    }
    // Exactly 1.5 m from node 2 is near enough.
    auto node = make(true);
    node->pose_at = [] {return std::optional<rf::PlanarPose>(rf::PlanarPose{0, 0, 0});};
    FakeGoal goal;
    EXPECT_TRUE(drive(*node, goal, 2.5, 0.0));
    EXPECT_EQ(node->legs.back().label, "nav");
  }
  {
    // Robot and goal nearest the same node: both counts 0 and only the final leg.
    auto node = make(true);
    node->pose_at = [] {return std::optional<rf::PlanarPose>(rf::PlanarPose{0, 0, 0});};
    FakeGoal goal;
    LogCapture log;
    EXPECT_TRUE(drive(*node, goal, 0.1, 0.0));
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO).at(0),
      "nav: graph path: 0 intermediate nodes \u2192 (0.100, 0.000)");
    ASSERT_EQ(node->legs.size(), 1u);
  }
  {
    // An intermediate leg that fails ends the drive at once; nothing more is driven.
    auto node = make(true);
    node->pose_at = [] {return std::optional<rf::PlanarPose>(rf::PlanarPose{0, 0, 0});};
    node->fail_leg = 3;
    FakeGoal goal;
    EXPECT_FALSE(drive(*node, goal, 1.0, 0.0));
    EXPECT_EQ(node->legs.size(), 3u);
    EXPECT_EQ(goal.canceled_calls, 0);
  }
  {
    // A cancel while waiting for a pose: canceled, false, never driven.
    auto node = make(true);
    FakeGoal goal;
    const std::int64_t begin = clock->now_ns();
    bool result = true;
    result = clock->run<bool>(
      [&] {return node->plan_and_drive(goal, goal_pose(1, 0), "nav");},
      [&](std::int64_t now) {
        if (now - begin >= kSecond) {
          goal.cancel_requested = true;
        }
      });
    EXPECT_FALSE(result);
    EXPECT_EQ(goal.canceled_calls, 1);
    EXPECT_TRUE(node->legs.empty());
  }
}

// The legs off the graph: a long leg to the goal is cut into sub-goals; with a site map the
// route begins at the start's node unless the leg to the node after it is clear; a start too
// far from the graph, and a configured graph that is not there or did not load, refuse the
// goal with one error and nothing driven.
TEST_F(MarkerTrail, LegsOffTheGraph)
{
  scatter_test::TempFolder folder;
  const std::string graph = folder / "line.geojson";
  // Nodes 0, 1, 2 at x = 0, 0.5 and 1 on the x axis, joined in a chain.
  scatter_test::write_text(graph, three_nodes_in_line());
  scatter_test::write_text(folder / "broken.geojson", "{\"features\": 3}");
  // 4 x 2 m of free cells from (-1, -1), with a wall at x from 0.2 to 0.3 below y = -0.3.
  std::vector<std::string> rows(20, std::string(40, '.'));
  for (int row = 12; row < 20; ++row) {
    rows[static_cast<std::size_t>(row)][12] = '#';
  }
  scatter_test::write_pgm(folder / "site.pgm", rows);
  scatter_test::write_text(
    folder / "site.yaml", "image: site.pgm\nresolution: 0.1\norigin: [-1.0, -1.0, 0.0]\n");

  auto clock = std::make_shared<ManualClock>();
  struct Case
  {
    const char * what;
    std::string graph;
    bool with_map;
    rf::PlanarPose robot;
    rf::Position goal;
    bool driven;
    std::vector<std::string> labels;  // of the legs, each run of one label once
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
    // 1.5 m past node 2: 19 steps of 0.079 m, the last one the final leg.
    {"a long leg to the goal", graph, false, {0, 0, 0}, {2.5, 0}, true,
      {"nav[g0]", "nav[g1]", "nav[g2]", "nav"}, {}},
    // From (0.1, 0.05) the leg to node 1 is clear: node 0 is left out.
    {"with a map, the leg to the next node clear", graph, true, {0.1, 0.05, 0}, {1.0, 0}, true,
      {"nav[g0]", "nav[g1]", "nav"}, {}},
    // From (0.1, -0.6) the wall hides node 1, not node 0.
    {"with a map, the next node behind a wall", graph, true, {0.1, -0.6, 0}, {1.0, 0}, true,
      {"nav[g0]", "nav[g1]", "nav[g2]", "nav"}, {}},
    {"a start too far from the graph", graph, false, {0, 2, 0}, {1.0, 0}, false, {},
      {"nav: start (0.000, 2.000) is 2.00 m from the route graph (max_goal_graph_distance_m "
        "1.50); not driving"}},
    {"a graph that did not load", folder / "broken.geojson", false, {0, 0, 0}, {1.0, 0}, false,
      {}, {"nav: failed to load route graph " + folder / "broken.geojson" +
        ": 'features' is not an array; not driving"}},
    {"a graph that is not there", folder / "gone.geojson", false, {0, 0, 0}, {1.0, 0}, false,
      {}, {"nav: route_graph_file not found: '" + folder / "gone.geojson" + "'; not driving"}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("TARVOS_GRAPH_FILE", c.graph.c_str(), 1);
    if (c.with_map) {
      ::setenv("TARVOS_MAP_YAML", (folder / "site.yaml").c_str(), 1);
    } else {
      ::unsetenv("TARVOS_MAP_YAML");
    }
    auto node = std::make_shared<ScriptedNode>(clock, rclcpp::NodeOptions());
    node->pose_at = [&c] {return std::optional<rf::PlanarPose>(c.robot);};
    FakeGoal goal;
    LogCapture log;
    const bool driven = clock->run<bool>(
      [&] {return node->plan_and_drive(goal, goal_pose(c.goal.x, c.goal.y), "nav");});
    EXPECT_EQ(driven, c.driven);
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR), c.errors);
    std::vector<std::string> labels;
    for (const auto & leg : node->legs) {
      if (labels.empty() || labels.back() != leg.label) {
        labels.push_back(leg.label);
      }
    }
    EXPECT_EQ(labels, c.labels);
    // Every sub-goal is at most one step from the one before it.
    rf::Position prev{c.robot.x, c.robot.y};
    for (const auto & leg : node->legs) {
      EXPECT_LE(std::hypot(leg.x - prev.x, leg.y - prev.y), 0.08 + 1e-9) << leg.label;
      prev = {leg.x, leg.y};
    }
    if (std::string(c.what) == "a long leg to the goal") {
      EXPECT_EQ(node->legs.size(), 7u + 7u + 18u + 1u);
    }
  }
}

namespace
{

// A node whose pose follows a script of the clock's time, driving with the real legs.
class PosedNode : public MarkerTrailNode
{
public:
  using MarkerTrailNode::MarkerTrailNode;
  ~PosedNode() override {end_goals();}
  PoseReading read_pose() override {return {pose_at(), std::nullopt};}
  std::function<rf::PlanarPose()> pose_at;
};

}  // namespace

// A pose that a correction moves off the route, into a wall block no leg leaves: the robot
// is held still and tries again with every fresh pose; a pose back near the route joins it
// and the goal is reached, one that stays aborts the goal after progress_timeout_s.
TEST_F(MarkerTrail, ARobotThatLeftItsRouteJoinsItAgainOrGivesUp)
{
  scatter_test::TempFolder folder;
  const std::string graph = folder / "line.geojson";
  scatter_test::write_text(graph, three_nodes_in_line());
  // 4 x 2 m of free cells from (-1, -1), a block of wall 1 m wide at x from 1.8 to 2.8.
  std::vector<std::string> rows(20, std::string(40, '.'));
  for (int row = 2; row < 18; ++row) {
    for (int col = 28; col < 38; ++col) {
      rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = '#';
    }
  }
  scatter_test::write_pgm(folder / "site.pgm", rows);
  scatter_test::write_text(
    folder / "site.yaml", "image: site.pgm\nresolution: 0.1\norigin: [-1.0, -1.0, 0.0]\n");
  ::setenv("TARVOS_GRAPH_FILE", graph.c_str(), 1);
  ::setenv("TARVOS_MAP_YAML", (folder / "site.yaml").c_str(), 1);

  struct Case
  {
    const char * what;
    std::optional<double> back_at_s;  // the pose comes back at the goal then
    bool reached;
    std::vector<std::string> errors;
    double ends_at_s;
  };
  const std::string held = "nav: no clear leg back to the route from (2.300, 0.000); holding still";
  const std::vector<Case> cases = {
    {"the pose comes back after 4 s", 5.0, true, {}, 5.0},
    {"the pose stays in the wall", std::nullopt, false,
      {"nav: no clear leg back to the route from (2.300, 0.000); goal aborted"}, 11.0},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    auto clock = std::make_shared<ManualClock>();
    auto node = std::make_shared<PosedNode>(
      clock, rclcpp::NodeOptions().parameter_overrides({rclcpp::Parameter("control_hz", 10.0)}));
    const std::int64_t begin = clock->now_ns();
    const auto since = [&] {return static_cast<double>(clock->now_ns() - begin) / kSecond;};
    node->pose_at = [&]() {
        const double t = since();
        if (t < 1.0) {
          return rf::PlanarPose{0.0, 0.0, 0.0};
        }
        if (!c.back_at_s || t < *c.back_at_s) {
          return rf::PlanarPose{2.3, 0.0, 0.0};
        }
        return rf::PlanarPose{1.0, 0.0, 0.0};
      };
    FakeGoal goal;
    LogCapture log;
    EXPECT_EQ(
      clock->run<bool>([&] {return node->plan_and_drive(goal, goal_pose(1.0, 0.0), "nav");}),
      c.reached);
    EXPECT_NEAR(since(), c.ends_at_s, 0.15);
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR), c.errors);
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{held});
    const auto infos = log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO);
    EXPECT_EQ(
      std::count(infos.begin(), infos.end(),
      "nav: pose jumped by 2.30 m to (2.300, 0.000); planning again"), 1);
  }
}

namespace
{

// A node whose first lookups give a fresh pose and every later one fails.
class FailingLookups : public MarkerTrailNode
{
public:
  using MarkerTrailNode::MarkerTrailNode;
  PoseReading read_pose() override
  {
    if (fresh_left > 0) {
      --fresh_left;
      return {rf::PlanarPose{0.0, 0.0, 0.0}, std::nullopt};
    }
    return {};
  }
  int fresh_left = 0;
};

}  // namespace

// A lookup that fails (no transform, or one the buffer no longer holds) counts toward the 5 s
// give-up exactly as a stale pose does: the robot is held still and the leg ends with one
// error, the age being the time since the last fresh pose.
TEST_F(MarkerTrail, FailedLookupsEndALegAfterFiveSeconds)
{
  struct Case
  {
    int fresh;
    std::string error;
  };
  const std::vector<Case> cases = {
    {0, "nav: no fresh pose for 5.0s (no map -> base_footprint transform has been read); goal "
      "aborted"},
    // Fresh at 0, 0.05 and 0.1 s; failing from 0.15 s, so given up at 5.15 s.
    {3, "nav: no fresh pose for 5.0s (the map -> base_footprint transform is 5.05s old); goal "
      "aborted"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.fresh);
    auto clock = std::make_shared<ManualClock>();
    auto node = std::make_shared<FailingLookups>(clock, rclcpp::NodeOptions());
    node->fresh_left = c.fresh;
    FakeGoal goal;
    LogCapture log;
    const std::int64_t begin = clock->now_ns();
    EXPECT_FALSE(clock->run<bool>([&] {return node->drive_to_pose(goal, goal_pose(5, 0), "nav");}));
    EXPECT_EQ(log.texts(kLogger, RCUTILS_LOG_SEVERITY_ERROR), std::vector<std::string>{c.error});
    EXPECT_EQ(clock->now_ns() - begin, (c.fresh ? 5 * kSecond + 3 * kSecond / 20 : 5 * kSecond));
    EXPECT_EQ(goal.canceled_calls, 0);
  }
}

// The age of the pose's transform is read on the node's ROS clock (simulated here): a chain of
// static transforms never ages; a moving one older than pose_timeout_s is refused with its age.
TEST_F(MarkerTrail, PoseAgeOnTheRosClock)
{
  struct Case
  {
    const char * what;
    double pose_timeout;
    bool static_odometry;
    double age;  // seconds from the odometry stamp to the clock
    bool fresh;
  };
  const std::vector<Case> cases = {
    {"a static chain long after", 0.5, true, 1000.0, true},
    {"exactly the time-out is fresh", 0.5, false, 0.5, true},
    {"beyond it the pose is refused", 0.5, false, 0.6, false},
    {"a longer time-out keeps it", 1.0, false, 0.6, true},
    {"stamped ahead of the clock", 0.5, false, -3.0, true},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    rclcpp::shutdown();
    rclcpp::init(0, nullptr);
    const auto node = make_node(
      std::make_shared<rf::SteadyClock>(),
      {rclcpp::Parameter("use_sim_time", true), rclcpp::Parameter("pose_timeout_s", c.pose_timeout)});
    auto driver = std::make_shared<rclcpp::Node>("odometry");
    auto clock_pub =
      driver->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
    tf2_ros::TransformBroadcaster moving(driver);
    tf2_ros::StaticTransformBroadcaster fixed(driver);
    const std::int64_t stamp = 100 * kSecond;
    fixed.sendTransform(
      route_follower_test::transform_of({0, 0, 0}, "map", "odom", rclcpp::Time(stamp)));
    const auto odometry =
      route_follower_test::transform_of({1, 2, 0}, "odom", "base_footprint", rclcpp::Time(stamp));
    if (c.static_odometry) {
      fixed.sendTransform(odometry);
    } else {
      moving.sendTransform(odometry);
    }
    const std::int64_t now = stamp + static_cast<std::int64_t>(std::llround(c.age * 1e9));
    rosgraph_msgs::msg::Clock clock;
    clock.clock = rclcpp::Time(now);
    clock_pub->publish(clock);
    ASSERT_TRUE(korvane_control::testing::wait_until(
        [&] {return node->now().nanoseconds() == now;}, std::chrono::seconds(10)));
    const auto reading = node->read_pose();
    EXPECT_EQ(reading.pose.has_value(), c.fresh);
    if (c.fresh) {
      EXPECT_EQ(reading.pose->x, 1.0);
      EXPECT_FALSE(reading.stale_age);
    } else {
      ASSERT_TRUE(reading.stale_age);
      EXPECT_NEAR(*reading.stale_age, c.age, 1e-9);
    }
  }
}

// A pose that cannot be read for want of odom to the base frame: the follower names that link
// once it has been missing for more than 1 s of its clock, then at most every 10 s. Odometry
// to another frame is no link to the base; with odometry there and only the localization's
// link missing, odometry is not blamed.
TEST_F(MarkerTrail, NamesAMissingOdometryLink)
{
  struct Case
  {
    const char * what;
    std::vector<std::pair<std::string, std::string>> links;  // parent, child
    bool warned;
  };
  const std::vector<Case> cases = {
    {"no transform at all", {}, true},
    {"odometry to another frame", {{"odom", "base_link"}, {"earth", "map"}}, true},
    {"odometry there, map to odom missing", {{"odom", "base_footprint"}, {"earth", "map"}}, false},
  };
  const std::string warning = "no odom -> base_footprint transform for 1.2 s; the goal cannot "
    "read the robot's pose (odometry publishes it with publish_tf true and base_frame "
    "base_footprint, or a state estimator does)";
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    auto clock = std::make_shared<ManualClock>();
    // Failed lookups without their real-time wait.
    const auto node = make_node(clock, {rclcpp::Parameter("tf_timeout", 0.0)});
    LogCapture log;
    const auto warnings_with = [&log](const std::string & part) {
        std::vector<std::string> found;
        for (const std::string & line : log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN)) {
          if (line.find(part) != std::string::npos) {
            found.push_back(line);
          }
        }
        return found;
      };
    const std::string lookup = "tag route waiting for localized TF";
    node->read_pose();
    auto driver = std::make_shared<rclcpp::Node>("odometry");
    tf2_ros::StaticTransformBroadcaster fixed(driver);
    if (!c.links.empty()) {
      // One message: once the lookup's failure changes, every link of it has arrived.
      const std::string before = warnings_with(lookup).back();
      std::vector<geometry_msgs::msg::TransformStamped> links;
      for (const auto & [parent, child] : c.links) {
        links.push_back(route_follower_test::transform_of({0, 0, 0}, parent, child, rclcpp::Time(0)));
      }
      fixed.sendTransform(links);
      ASSERT_TRUE(korvane_control::testing::wait_until(
          [&] {node->read_pose(); return warnings_with(lookup).back() != before;},
          std::chrono::seconds(10)));
    }
    // Reads 0.4 s apart for 2 s of the clock, the first at its start.
    clock->run<int>([&] {
        for (int i = 0; i < 5; ++i) {
          clock->sleep_for_seconds(0.4);
          EXPECT_FALSE(node->read_pose().pose);
        }
        return 0;
      });
    EXPECT_EQ(warnings_with(" transform for "),
      c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{});
  }
}

TEST_F(MarkerTrail, ClearRouteLatchesAnEmptyPathAndMinusOne)
{
  ::setenv("TARVOS_TAG_MAP_FRAME", "site_map", 1);
  const auto node = make_node();
  node->publish_planned_path({{1, 2}, {3, 4}});
  node->publish_active_node(1);
  node->clear_route();

  // A late transient-local subscriber gets the last message of each topic, no more.
  auto viewer = std::make_shared<rclcpp::Node>("viewer");
  std::vector<nav_msgs::msg::Path> paths;
  std::vector<std::int32_t> active;
  const auto latched = rclcpp::QoS(rclcpp::KeepLast(10)).transient_local();
  auto path_sub = viewer->create_subscription<nav_msgs::msg::Path>(
    "/tarvos/tag_route/planned_path", latched,
    [&](const nav_msgs::msg::Path & msg) {paths.push_back(msg);});
  auto active_sub = viewer->create_subscription<std_msgs::msg::Int32>(
    "/tarvos/tag_route/active_node", latched,
    [&](const std_msgs::msg::Int32 & msg) {active.push_back(msg.data);});
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(viewer);
  for (int i = 0; i < 50 && (paths.empty() || active.empty()); ++i) {
    executor.spin_some(std::chrono::milliseconds(20));
  }
  executor.spin_some(std::chrono::milliseconds(50));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(paths[0].poses.empty());
  EXPECT_EQ(paths[0].header.frame_id, "site_map");
  EXPECT_EQ(active, std::vector<std::int32_t>{-1});
}

namespace
{

// The robot's whole way from its start through the published route to the goal.
std::vector<rf::Position> route_line(
  const rf::Position & start, const nav_msgs::msg::Path & path, const rf::Position & goal)
{
  std::vector<rf::Position> line = {start};
  for (const auto & pose : path.poses) {
    line.push_back({pose.pose.position.x, pose.pose.position.y});
  }
  line.push_back(goal);
  return line;
}

bool is_zero(const geometry_msgs::msg::Twist & twist)
{
  return twist.linear.x == 0.0 && twist.angular.z == 0.0;
}

}  // namespace

// The follower drives a simulated robot over the builder's graph of the sample site, from one
// named waypoint to another, around the corners the route takes.
TEST_F(MarkerTrail, DrivesASimulatedRobotAlongTheSampleSiteGraph)
{
  scatter_test::TempFolder folder;
  const auto site = route_follower_test::write_sample_site_graph(folder / "site.geojson");
  ASSERT_EQ(site.error, "");
  const rf::RouteGraph graph(site.path);
  const rf::Position from = *graph.position(site.waypoint.at("entrance"));
  const rf::Position to = *graph.position(site.waypoint.at("office_a"));
  ::setenv("TARVOS_GRAPH_FILE", site.path.c_str(), 1);

  auto clock = std::make_shared<ManualClock>();
  const auto node = make_node(clock);
  route_follower_test::UnicycleSim::Options options;
  options.start = {from.x, from.y, -0.4};
  route_follower_test::UnicycleSim sim(options);
  korvane_control::testing::Collector<nav_msgs::msg::Path> paths(
    sim.node(), "/tarvos/tag_route/planned_path",
    rclcpp::QoS(rclcpp::KeepLast(1)).transient_local());
  ASSERT_TRUE(sim.sync(*node));

  geometry_msgs::msg::Pose goal = goal_pose(to.x, to.y);
  const double goal_yaw = 1.2;
  goal.orientation.z = std::sin(goal_yaw / 2);
  goal.orientation.w = std::cos(goal_yaw / 2);
  FakeGoal handle;
  EXPECT_TRUE(clock->run<bool>(
      [&] {return node->plan_and_drive(handle, goal, "nav");},
      [&](std::int64_t) {sim.step_and_sync(*node);}));
  sim.step();

  const auto end = sim.true_pose();
  EXPECT_LE(std::hypot(end.x - to.x, end.y - to.y), node->settings().xy_tolerance);
  EXPECT_LE(std::fabs(rf::normalize_angle(end.yaw - goal_yaw)), node->settings().yaw_tolerance);
  const auto published = paths.messages();
  ASSERT_FALSE(published.empty());
  ASSERT_GE(published.back().poses.size(), 2u) << "the route turns no corner";
  const auto line = route_line(from, published.back(), to);
  double worst = 0.0;
  for (const auto & pose : sim.track()) {
    worst = std::max(worst, route_follower_test::polyline_distance(pose.x, pose.y, line));
  }
  EXPECT_LE(worst, 0.15);
  const auto commands = sim.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_TRUE(is_zero(commands.back()));
}

// A shut-down in the middle of a leg ends it with false, and the zero command of the shut-down
// is the last that reaches /cmd_vel, although the leg was still commanding motion.
TEST_F(MarkerTrail, ShutDownWhileDrivingLeavesTheRobotStopped)
{
  auto clock = std::make_shared<ManualClock>();
  const auto node = make_node(clock);
  route_follower_test::UnicycleSim sim(route_follower_test::UnicycleSim::Options{});
  ASSERT_TRUE(sim.sync(*node));
  // Runs after the node's own pre-shutdown callback: what reached /cmd_vel until then.
  auto context = rclcpp::contexts::get_global_default_context();
  const auto drain = context->add_pre_shutdown_callback([&sim] {sim.step();});

  FakeGoal handle;
  int steps = 0;
  const bool reached = clock->run<bool>(
    [&] {return node->drive_to_pose(handle, goal_pose(5.0, 0.0), "nav");},
    [&](std::int64_t) {
      if (++steps == 20) {
        rclcpp::shutdown();
      } else if (steps < 20) {
        sim.step_and_sync(*node);
      }
    });
  context->remove_pre_shutdown_callback(drain);

  EXPECT_FALSE(reached);
  EXPECT_EQ(handle.canceled_calls, 0);
  const auto commands = sim.commands();
  ASSERT_GE(commands.size(), 20u);
  EXPECT_GT(commands[commands.size() - 2].linear.x, 0.0);
  EXPECT_TRUE(is_zero(commands.back()));
}
