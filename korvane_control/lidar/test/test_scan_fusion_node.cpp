// The fusion node in one process on a simulated clock: pairing of the two lidars' scans, the
// output scan's fields, its parameters, the ready line and refused settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../test_support/log_capture.hpp"
#include "bad_scan_geometry.hpp"
#include "korvane_lidar/scan_fusion_node.hpp"
#include "lidar_test_world.hpp"
#include "settings_table.hpp"

using korvane_control::testing::LogCapture;
using lidar_test::LaserScan;
using lidar_test::World;

namespace
{

constexpr double kPi = 3.141592653589793;
constexpr std::int64_t kNow = 100000000000;

double deg(double d) {return d * kPi / 180.0;}

// A wall `range` metres away across the lidar's forward 20 degrees, one beam per half degree
// (a quarter bin past each bin edge).
LaserScan wall(float range, float scan_time = 0.1f)
{
  LaserScan s;
  s.header.frame_id = "laser";
  s.angle_increment = static_cast<float>(deg(0.5));
  // The offset of 0.125 degrees keeps rounding from moving a beam into the next bin. Beam 0 at
  // -9.875 degrees falls at (180 - 9.875) / 0.5 = 340.25, so in bin 340, and beam 39 at 9.625
  // degrees in bin 379.
  s.angle_min = static_cast<float>(deg(-10.0 + 0.125));
  s.scan_time = scan_time;
  s.range_min = 0.05f;
  s.range_max = 16.0f;
  // angle_max stays 0 and intensities stay empty: the merge still takes all 40 beams, placed by
  // angle_min and the increment.
  s.ranges.assign(40, range);
  return s;
}

// Bins without a return hold +infinity, so this counts the bins that a beam filled.
int finite_count(const LaserScan & s)
{
  int n = 0;
  for (float r : s.ranges) {
    n += std::isfinite(r) ? 1 : 0;
  }
  return n;
}

struct Fusion
{
  // `arguments` reach the node through the world's init as global ones. `output` must be the topic
  // after remapping, because the collector sits on the driver node, which ignores those arguments.
  explicit Fusion(std::vector<rclcpp::Parameter> parameters = {},
    const std::vector<std::string> & arguments = {}, const std::string & output = "/scan")
  : world(arguments)
  {
    node = world.host(std::make_shared<ScanFusionNode>(World::sim_time(parameters)), kNow);
    // A reliable subscription gets nothing from a best-effort publisher, so the tests also depend
    // on the node offering reliable output.
    out = world.collect(output, rclcpp::QoS(10));
  }
  // Declared first, so that ROS is initialised before the other members exist and shut down after
  // they are gone.
  World world;
  LogCapture log;  // after the world's init, before the node's ready line
  std::shared_ptr<ScanFusionNode> node;
  std::unique_ptr<korvane_control::testing::Collector<LaserScan>> out;
};

}  // namespace

// A pair completes when both sides hold a scan; a newer scan replaces the waiting one of its side,
// and publishing uses up both.
TEST(ScanFusionNode, PublishesOncePerPairFromTheNewestScanOfEachSide)
{
  Fusion f;
  f.world.send("/front/scan", wall(1.0f));
  f.world.send("/front/scan", wall(1.5f));
  EXPECT_EQ(f.out->size(), 0u) << "front scans alone give nothing";
  f.world.send("/back/scan", wall(2.0f, 0.2f));
  auto messages = f.out->messages();
  ASSERT_EQ(messages.size(), 1u);
  // The front wall lies ahead (bins 340 to 379), the back wall behind (bins 700 on, 0 to 19).
  EXPECT_FLOAT_EQ(messages[0].ranges[360], 1.5f);
  // The back lidar's beam 20, at 0.125 degrees, points to 180.125 degrees in the output, which
  // wraps round to bin 0.
  EXPECT_FLOAT_EQ(messages[0].ranges[0], 2.0f);
  // 40 beams from each wall: the neighbour filter, which asks for one neighbour by default,
  // removes none, not even at the walls' ends or where the bins wrap round.
  EXPECT_EQ(finite_count(messages[0]), 80);
  EXPECT_FLOAT_EQ(messages[0].scan_time, 0.1f) << "scan_time is the front scan's";

  // Both pending scans were dropped: a new back scan alone waits for a new front scan.
  f.world.send("/back/scan", wall(2.5f, 0.2f));
  EXPECT_EQ(f.out->size(), 1u);
  f.world.send("/front/scan", wall(1.0f, 0.3f));
  messages = f.out->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_FLOAT_EQ(messages[1].ranges[0], 2.5f);
  EXPECT_FLOAT_EQ(messages[1].scan_time, 0.3f);
}

TEST(ScanFusionNode, OutputScanFields)
{
  struct Case
  {
    const char * name;
    std::vector<rclcpp::Parameter> parameters;
    std::size_t bins;
    float increment;
    std::string frame;
    float range_min;
    float range_max;
  };
  // 360 / 0.7 = 514.29 gives 514 bins, while the increment stays at 0.7 degrees (0.0122173 rad)
  // and is not stretched to 360 / 514.
  const std::vector<Case> cases = {
    {"defaults", {}, 720, static_cast<float>(deg(0.5)), "base_scan", 0.05f, 12.0f},
    {"0.7 deg and other limits", {rclcpp::Parameter("output_resolution_deg", 0.7),
        rclcpp::Parameter("output_frame", "merged"), rclcpp::Parameter("range_min", 0.1),
        rclcpp::Parameter("range_max", 25.0)}, 514, 0.0122173047f, "merged", 0.1f, 25.0f},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    Fusion f(c.parameters);
    // Scans without a usable beam still give an output, every range +infinity.
    LaserScan empty = wall(1.0f, 0.125f);
    empty.ranges.assign(40, std::numeric_limits<float>::quiet_NaN());
    f.world.send("/front/scan", empty);
    // The input stamps stay 0 and the clock moves between the two scans, so a stamp of kNow + 5000
    // can only come from the node's clock when the pair completes.
    f.world.set_clock(kNow + 5000);
    f.world.send("/back/scan", empty);
    const auto messages = f.out->messages();
    ASSERT_EQ(messages.size(), 1u);
    const LaserScan & o = messages[0];
    EXPECT_EQ(o.header.frame_id, c.frame);
    EXPECT_EQ(lidar_test::stamp_ns(o), kNow + 5000);
    EXPECT_EQ(o.angle_min, -3.1415927f);
    EXPECT_EQ(o.angle_max, 3.1415927f);
    EXPECT_EQ(o.angle_increment, c.increment);
    EXPECT_EQ(o.time_increment, 0.0f);
    EXPECT_EQ(o.scan_time, 0.125f);
    EXPECT_EQ(o.range_min, c.range_min);
    EXPECT_EQ(o.range_max, c.range_max);
    ASSERT_EQ(o.ranges.size(), c.bins);
    ASSERT_EQ(o.intensities.size(), c.bins);
    for (std::size_t i = 0; i < c.bins; ++i) {
      ASSERT_EQ(o.ranges[i], std::numeric_limits<float>::infinity()) << i;
      ASSERT_EQ(o.intensities[i], 0.0f) << i;
    }
  }
}

TEST(ScanFusionNode, MountParametersPlaceThePoints)
{
  // Each lidar sends one beam here, which the default of one required neighbour would remove, so
  // the neighbour filter is turned off.
  Fusion f({rclcpp::Parameter("front.x", 0.2), rclcpp::Parameter("back.yaw", 0.0),
      rclcpp::Parameter("min_neighbors", 0)});
  LaserScan front = wall(1.0f);
  front.ranges.assign(1, 1.0f);
  front.angle_min = 0.0f;
  f.world.send("/front/scan", front);
  // With back.yaw 0 the back lidar looks forward too.
  LaserScan back = front;
  back.ranges[0] = 3.0f;
  // 1.25 degrees is the middle of bin 362: (180 + 1.25) / 0.5 = 362.5.
  back.angle_min = static_cast<float>(deg(1.25));
  f.world.send("/back/scan", back);
  const auto messages = f.out->messages();
  ASSERT_EQ(messages.size(), 1u);
  // The front point at 1 m moves 0.2 m ahead with the mount, giving 1.2 m; the back lidar's 3 m
  // stays as it is.
  EXPECT_FLOAT_EQ(messages[0].ranges[360], 1.2f);
  EXPECT_FLOAT_EQ(messages[0].ranges[362], 3.0f);
  EXPECT_EQ(finite_count(messages[0]), 2);
}

TEST(ScanFusionNode, ReadyLineListsTheEffectiveSettings)
{
  struct Case
  {
    std::vector<rclcpp::Parameter> parameters;
    std::string line;
  };
  // The second case pins the rounding. Ties go to the even digit: 95.25 prints as 95.2, 49.5 as 50
  // and 0.125 as 0.12. The window rounds up to whole bins: 3 / 0.7 = 4.29 gives 5.
  const std::vector<Case> cases = {
    {{}, "Scan fusion ready \u2014 frame=base_scan bins=720 res=0.50\u00b0 valid=\u00b1103.0\u00b0 "
      "min_intensity=0 neighbors\u22651 win=\u00b14 bins tol=0.30m"},
    {{rclcpp::Parameter("output_resolution_deg", 0.7), rclcpp::Parameter("valid_half_angle_deg",
        95.25), rclcpp::Parameter("min_intensity", 49.5), rclcpp::Parameter("min_neighbors", 3),
      rclcpp::Parameter("neighbor_window_deg", 3.0), rclcpp::Parameter("neighbor_dist_tol", 0.125),
      rclcpp::Parameter("output_frame", "base_link")},
      "Scan fusion ready \u2014 frame=base_link bins=514 res=0.70\u00b0 valid=\u00b195.2\u00b0 "
      "min_intensity=50 neighbors\u22653 win=\u00b15 bins tol=0.12m"},
  };
  for (const Case & c : cases) {
    World world;
    LogCapture log;
    auto node = std::make_shared<ScanFusionNode>(
      rclcpp::NodeOptions().parameter_overrides(c.parameters));
    EXPECT_EQ(log.texts("scan_fusion", RCUTILS_LOG_SEVERITY_INFO),
      std::vector<std::string>{c.line});
  }
}

TEST(ScanFusionNode, SettingsTableHoldsAtStartUp)
{
  World world;
  const korvane_control::testing::NodeMaker make =
    [](const std::vector<rclcpp::Parameter> & overrides) {
      return std::make_shared<ScanFusionNode>(rclcpp::NodeOptions().parameter_overrides(overrides));
    };
  const auto rows = ScanFusionNode::settings_table();
  korvane_control::testing::expect_settings_table(rows, make);
  EXPECT_THROW(make({rclcpp::Parameter("front.x", 1)}),
    rclcpp::exceptions::InvalidParameterTypeException);
}

TEST(ScanFusionNode, RefusesSettingsItCannotServe)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using rclcpp::Parameter;
  struct Case
  {
    std::vector<Parameter> parameters;
    std::string message;
  };
  // Bins are 360 over the resolution: 800 gives 0.45 and 1e-5 gives 36 million. A window of 1e10
  // degrees at 0.5 degrees a bin spans 2e10 bins, beyond 2147483647. A range_max of 0.03 alone
  // fails against the default range_min of 0.05.
  const std::vector<Case> cases = {
    // Beyond the table's ranges: what the bins that a resolution or window gives can hold.
    {{Parameter("output_resolution_deg", 800.0)},
      "output_resolution_deg=800: gives fewer than one output bin"},
    {{Parameter("output_resolution_deg", 1e-5)},
      "output_resolution_deg=1e-05: gives more than 1000000 output bins"},
    {{Parameter("neighbor_window_deg", 1e10)},
      "neighbor_window_deg=1e+10: the neighbour window must be finite and span no more bins "
      "than a 32-bit int holds"},
    // Settings that merged every scan into nothing.
    {{Parameter("valid_half_angle_deg", -5.0)},
      "valid_half_angle_deg must be a finite number > 0, got -5.0"},
    {{Parameter("neighbor_dist_tol", -1.0)},
      "neighbor_dist_tol must be a finite number >= 0, got -1.0"},
    {{Parameter("output_resolution_deg", 0.0)},
      "output_resolution_deg must be a finite number > 0, got 0.0"},
    {{Parameter("front.x", nan)}, "front.x must be a finite number, got nan"},
    // Output limits that no range lies within: consumers would drop every merged range.
    {{Parameter("range_min", 5.0), Parameter("range_max", 1.0)},
      "range_min must be below range_max (1.0), got 5.0"},
    {{Parameter("range_min", 2.0), Parameter("range_max", 2.0)},
      "range_min must be below range_max (2.0), got 2.0"},
    {{Parameter("range_max", 0.03)}, "range_min must be below range_max (0.03), got 0.05"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.message);
    World world;
    try {
      std::make_shared<ScanFusionNode>(rclcpp::NodeOptions().parameter_overrides(c.parameters));
      // Reached only when the constructor did not throw; a failure recorded here lets the
      // remaining cases run.
      ADD_FAILURE() << "started";
    } catch (const std::exception & e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ScanFusionNode, TakesTheLaunchRemapsAndParametersFromTheCommandLine)
{
  Fusion f({}, {"--ros-args", "-r", "/front/scan:=/scan1", "-r", "/back/scan:=/scan2", "-r",
      "/scan:=/merged_scan", "-p", "front.x:=0.2", "-p", "back.yaw:=3.0",
      "-p", "valid_half_angle_deg:=110.0", "-p", "range_min:=0.1", "-p", "range_max:=16.0"},
    "/merged_scan");
  const auto lines = f.log.texts("scan_fusion", RCUTILS_LOG_SEVERITY_INFO);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("valid=\u00b1110.0\u00b0"), std::string::npos) << lines[0];
  f.world.send("/scan1", wall(1.0f));
  f.world.send("/scan2", wall(1.0f));
  const auto messages = f.out->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FLOAT_EQ(messages[0].ranges[360], 1.2f);
  EXPECT_EQ(messages[0].range_min, 0.1f);
  EXPECT_EQ(messages[0].range_max, 16.0f);
}

TEST(ScanFusionNode, DropsScansWithUnusableGeometryWithOneWarning)
{
  for (const lidar_test::BadGeometry & c : lidar_test::bad_geometries()) {
    for (const bool front : {true, false}) {
      SCOPED_TRACE(c.problem + (front ? " (front)" : " (back)"));
      Fusion f;
      const std::string spoilt_side = front ? "/front/scan" : "/back/scan";
      // With a good scan waiting on the other side, a bad scan that got through would complete the
      // pair and publish at once.
      f.world.send(front ? "/back/scan" : "/front/scan", wall(2.0f));
      LaserScan bad = wall(1.0f, 0.25f);
      c.spoil(bad);
      f.world.send(spoilt_side, bad);
      // The simulated clock stands still between the two, so the second drop falls within the
      // throttle's 5 s and adds no line.
      f.world.send(spoilt_side, bad);
      EXPECT_EQ(f.out->size(), 0u);
      // The good scan pairs with the one that has waited since the start, so a dropped scan leaves
      // the other side's in place.
      f.world.send(spoilt_side, wall(1.0f, 0.25f));
      const auto messages = f.out->messages();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(finite_count(messages[0]), 80);
      EXPECT_EQ(f.log.texts("scan_fusion", RCUTILS_LOG_SEVERITY_WARN),
        std::vector<std::string>{
          std::string(front ? "Dropping front scan: " : "Dropping back scan: ") + c.problem});
    }
  }
}

TEST(ScanFusionNode, EachLidarHasItsOwnWarningThrottle)
{
  Fusion f;
  LaserScan bad = wall(1.0f);
  bad.angle_increment = std::numeric_limits<float>::quiet_NaN();
  f.world.send("/front/scan", bad);
  // The front's period runs from 0 s and the back's from 1 s after kNow. A shared throttle would
  // swallow the back's line.
  f.world.set_clock(kNow + 1000000000);
  f.world.send("/back/scan", bad);
  // Within 5 s of each side's own line: thinned.
  f.world.set_clock(kNow + 4000000000);
  f.world.send("/front/scan", bad);
  f.world.send("/back/scan", bad);
  const std::string problem = "angle_increment is nan, not a finite number";
  EXPECT_EQ(f.log.texts("scan_fusion", RCUTILS_LOG_SEVERITY_WARN), (std::vector<std::string>{
      "Dropping front scan: " + problem, "Dropping back scan: " + problem}));
  f.world.set_clock(kNow + 5000000000);
  f.world.send("/front/scan", bad);
  f.world.send("/back/scan", bad);
  // At 5 s the front's period is over and it warns again; the back's has run only 4 s, so the
  // total is 3 and not 4.
  EXPECT_EQ(f.log.texts("scan_fusion", RCUTILS_LOG_SEVERITY_WARN).size(), 3u);
  EXPECT_EQ(f.out->size(), 0u);
}

TEST(ScanFusionNode, MergesUnusualScansAsTheyCome)
{
  // Each call merges one pair in a fresh node, so nothing carries over between shapes. It must
  // return a scan, which rules out ASSERT; an empty one stands for no output and fails the
  // caller's size check.
  const auto merged = [](const LaserScan & front, const LaserScan & back) {
      Fusion f({rclcpp::Parameter("min_neighbors", 0)});
      f.world.send("/front/scan", front);
      f.world.send("/back/scan", back);
      EXPECT_TRUE(f.log.texts("scan_fusion", RCUTILS_LOG_SEVERITY_WARN).empty());
      const auto messages = f.out->messages();
      EXPECT_EQ(messages.size(), 1u);
      return messages.empty() ? LaserScan() : messages[0];
    };
  // Walls whose ranges differ beam by beam, so that a beam landing in another bin shows.
  LaserScan front = wall(1.0f);
  LaserScan back = wall(2.0f);
  // Front ranges run from 1.00 to 1.39 m and back ranges from 2.00 to 2.39 m, 1 cm a beam.
  for (std::size_t i = 0; i < front.ranges.size(); ++i) {
    front.ranges[i] += 0.01f * static_cast<float>(i);
    back.ranges[i] += 0.01f * static_cast<float>(i);
  }
  const LaserScan usual = merged(front, back);
  ASSERT_EQ(finite_count(usual), 80);
  for (const lidar_test::UnusualGeometry & c : lidar_test::unusual_geometries()) {
    for (const bool on_front : {true, false}) {
      SCOPED_TRACE(c.name + (on_front ? " (front)" : " (back)"));
      LaserScan unusual = on_front ? front : back;
      c.shape(unusual);
      const LaserScan o = on_front ? merged(unusual, back) : merged(front, unusual);
      ASSERT_EQ(o.ranges.size(), usual.ranges.size());
      if (c.same_beams) {
        EXPECT_EQ(o.ranges, usual.ranges);
        continue;
      }
      // The first beam alone, at -9.875 degrees: the front's bin 340, or behind, the back's
      // bin 700; the other lidar's wall as usual.
      const std::size_t bin = on_front ? 340 : 700;
      // One bin from the single beam and 40 from the other lidar's wall. The beam survives alone
      // because min_neighbors is 0.
      EXPECT_EQ(finite_count(o), 41);
      EXPECT_FLOAT_EQ(o.ranges[bin], on_front ? 1.0f : 2.0f);
      EXPECT_FLOAT_EQ(o.ranges[on_front ? 700 : 340], on_front ? 2.0f : 1.0f);
    }
  }
}
