// The retimer node in one process on a simulated clock: stamps, angle_max, untouched fields,
// QoS, the ready line and its parameter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../test_support/log_capture.hpp"
#include "bad_scan_geometry.hpp"
#include "korvane_lidar/scan_retimer_node.hpp"
#include "lidar_test_world.hpp"
#include "settings_table.hpp"

using korvane_control::testing::LogCapture;
using lidar_test::LaserScan;
using lidar_test::World;

namespace
{

constexpr double kPi = 3.141592653589793;
// Far enough from zero that subtracting a scan_time of about 0.1 s stays positive, so the lower
// limit on stamps plays no part except where a test asks for it.
constexpr std::int64_t kNow = 100000000000;  // 100 s of simulated time

// Builds a usable scan whose stamp and angle_max are wrong on purpose. The stamp, 7 s and 5 ns, is
// nowhere near kNow, and angle_max is 0.25 whatever the number of ranges, so a value passed
// through can be told from one worked out by the node. With 360 ranges of one degree from -pi, the
// last beam really lies at about 3.124.
LaserScan scan_of(std::size_t ranges, float scan_time = 0.1f)
{
  LaserScan s;
  s.header.frame_id = "laser_frame";
  s.header.stamp.sec = 7;
  s.header.stamp.nanosec = 5;
  s.angle_min = static_cast<float>(-kPi);
  s.angle_increment = static_cast<float>(2.0 * kPi / 360.0);
  s.angle_max = 0.25f;
  s.time_increment = 0.0002f;
  s.scan_time = scan_time;
  s.range_min = 0.1f;
  s.range_max = 16.0f;
  s.ranges.assign(ranges, 2.0f);
  return s;
}

// Takes the scan by value, so a case table can alter a fresh scan_of() inside one expression.
LaserScan with_angle_max(LaserScan s, float angle_max)
{
  s.angle_max = angle_max;
  return s;
}

// Comparing bit patterns allows no rounding tolerance, tells -0.0 from 0.0 and lets a NaN equal
// itself, none of which == on floats does. memcpy reads the bits without breaking the aliasing
// rules.
std::uint32_t bits(float f)
{
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof(b));
  return b;
}

}  // namespace

// The expected stamp is the clock minus scan_time plus stamp_offset, and the stamp in the incoming
// header has no part in it. With offset -0.05 and scan_time 0.125 that is 175 ms before now; with
// offset 0.25 and scan_time 0 it is 250 ms after.
TEST(ScanRetimerNode, RestampsAndFixesAngleMax)
{
  struct Case
  {
    const char * name;
    double stamp_offset;
    LaserScan scan;
    std::int64_t stamp_from_now_ns;
    float angle_max;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Cases with 0.125f avoid the truncation seen with 0.1f, because 0.125 is exact in binary. The
  // two-range case can state its angle as a plain sum: the step is multiplied by 1, so a fused and
  // a separate calculation round alike.
  const std::vector<Case> cases = {
    // 0.1f widened is 0.10000000149 s; the duration truncates to whole nanoseconds.
    {"360 ranges, scan_time 0.1", 0.0, scan_of(360), -100000001, 3.12413931f},
    {"one range keeps angle_max", 0.0, scan_of(1), -100000001, 0.25f},
    {"no range keeps angle_max", 0.0, scan_of(0), -100000001, 0.25f},
    // Passed on as no number, it would place the scan's end nowhere.
    {"one range, NaN angle_max becomes angle_min", 0.0, with_angle_max(scan_of(1), nan),
      -100000001, static_cast<float>(-kPi)},
    {"no range, inf angle_max becomes angle_min", 0.0, with_angle_max(scan_of(0), inf),
      -100000001, static_cast<float>(-kPi)},
    {"offset equal to scan_time", 0.125, scan_of(2, 0.125f), 0, static_cast<float>(-kPi) +
      static_cast<float>(2.0 * kPi / 360.0)},
    {"scan_time 0", 0.25, scan_of(0, 0.0f), 250000000, 0.25f},
    {"negative offset", -0.05, scan_of(0, 0.125f), -175000000, 0.25f},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // The offset is a start-up parameter, so each case needs its own node and world. The collector
    // exists before the scan is sent, ready for the single message.
    world.host(std::make_shared<ScanRetimerNode>(
        World::sim_time({rclcpp::Parameter("stamp_offset", c.stamp_offset)})), kNow);
    auto out = world.collect("scan_out");
    world.send("scan_in", c.scan);
    const auto messages = out->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(lidar_test::stamp_ns(messages[0]) - kNow, c.stamp_from_now_ns);
    EXPECT_EQ(bits(messages[0].angle_max), bits(c.angle_max));
  }
}

// A fused operation rounds once, at the end, while a separate product and sum round twice. The two
// results here are neighbouring floats, about 2.4e-7 apart, so only a comparison of bits can tell
// them apart.
TEST(ScanRetimerNode, AngleMaxIsOneFusedMultiplyAdd)
{
  // Separate single-precision operations would give 3.12413907f for the 360-beam turn.
  EXPECT_EQ(bits(korvane_lidar::last_beam_angle(static_cast<float>(-kPi),
    static_cast<float>(2.0 * kPi / 360.0), 360)), bits(3.12413931f));
}

TEST(ScanRetimerNode, CopiesEverythingElseBitForBit)
{
  World world;
  world.host(std::make_shared<ScanRetimerNode>(World::sim_time()), kNow);
  auto out = world.collect("scan_out");
  LaserScan in = scan_of(6);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values that a careless copy would change or an ordinary comparison would misjudge: NaNs of
  // both signs, both infinities, negative zero, and the smallest denormal, which arithmetic with
  // flush-to-zero would turn into 0.
  in.ranges = {nan, -nan, inf, -inf, -0.0f, std::numeric_limits<float>::denorm_min()};
  // Four intensities against six ranges: the node has to pass the array on at its own length,
  // without padding or cutting it.
  in.intensities = {nan, 1.0f, inf, -0.0f};
  world.send("scan_in", in);
  const auto messages = out->messages();
  ASSERT_EQ(messages.size(), 1u);
  const LaserScan & o = messages[0];
  EXPECT_EQ(o.header.frame_id, "laser_frame");
  EXPECT_EQ(bits(o.angle_min), bits(in.angle_min));
  EXPECT_EQ(bits(o.angle_increment), bits(in.angle_increment));
  EXPECT_EQ(bits(o.time_increment), bits(in.time_increment));
  EXPECT_EQ(bits(o.scan_time), bits(in.scan_time));
  EXPECT_EQ(bits(o.range_min), bits(in.range_min));
  EXPECT_EQ(bits(o.range_max), bits(in.range_max));
  ASSERT_EQ(o.ranges.size(), in.ranges.size());
  ASSERT_EQ(o.intensities.size(), in.intensities.size());
  // Compared as raw bytes, since NaN is unequal to itself under ==. The sizes are asserted first
  // so that memcmp cannot read past the shorter array.
  EXPECT_EQ(std::memcmp(o.ranges.data(), in.ranges.data(), in.ranges.size() * 4), 0);
  EXPECT_EQ(std::memcmp(o.intensities.data(), in.intensities.data(), in.intensities.size() * 4),
    0);
}

TEST(ScanRetimerNode, StampNeverGoesBeforeZeroNorPastTheLargestSecond)
{
  struct Case
  {
    std::int64_t now_ns;
    float scan_time;
    double offset;
    std::int64_t stamp_ns;
  };
  // The seconds of a ROS stamp are a signed 32-bit number, so this is the last nanosecond a stamp
  // can hold. The int64_t on the first factor keeps the multiplication in 64 bits.
  const std::int64_t latest = std::int64_t{2147483647} * 1000000000 + 999999999;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case & c : std::vector<Case>{
      {kNow, 0.125f, 0.0, kNow - 125000000},
      // A simulated clock that has not started yet reads 0.
      {0, 0.125f, 0.0, 0},
      {kNow, 1e30f, 0.0, 0},
      {kNow, -1e30f, 0.0, latest},
      {kNow, 0.0f, std::numeric_limits<double>::infinity(), latest},
      {kNow, 0.0f, std::numeric_limits<double>::quiet_NaN(), 0},
      // A scan_time that is not finite counts as 0.
      {kNow, nan, 0.25, kNow + 250000000},
      {kNow, std::numeric_limits<float>::infinity(), 0.0, kNow}})
  {
    // The arithmetic is tested directly, without a node. A scan_time of 1e30 s is 1e39 ns, far
    // outside a 64-bit integer, and converting such a double would be undefined, so these rows
    // need the limits applied beforehand. A huge scan_time pulls the stamp down to 0, a huge
    // negative one pushes it up to the latest.
    EXPECT_EQ(korvane_lidar::retimed_stamp_ns(c.now_ns, c.scan_time, c.offset), c.stamp_ns)
      << c.now_ns << " " << c.scan_time << " " << c.offset;
  }
}

// A best-effort publisher does not match a subscription that asks for reliable delivery. The
// message at the best-effort collector proves that the scan was published, so the empty reliable
// one is due to QoS alone.
TEST(ScanRetimerNode, PublishesBestEffortOnly)
{
  World world;
  world.host(std::make_shared<ScanRetimerNode>(World::sim_time()), kNow);
  auto reliable = world.collect("scan_out", rclcpp::QoS(10));
  auto best_effort = world.collect("scan_out");
  world.send("scan_in", scan_of(3));
  EXPECT_EQ(best_effort->size(), 1u);
  EXPECT_EQ(reliable->size(), 0u);
}

TEST(ScanRetimerNode, ReadyLineAndParameterType)
{
  World world;
  {
    // The inner block ends this capture before the second node is constructed. The first node gets
    // no overrides, so the line also pins the default offset of 0.
    LogCapture log;
    auto node = std::make_shared<ScanRetimerNode>();
    EXPECT_EQ(log.texts("scan_retimer", RCUTILS_LOG_SEVERITY_INFO),
      std::vector<std::string>{
        "single-lidar scan normalizer ready: scan_in -> scan_out (restamps, fixes angle_max "
        "to match ranges) stamp_offset=0.000s"});
  }
  // The literal 1 makes an integer parameter, and rclcpp does not convert it to the declared
  // double. A whole-number offset therefore has to be written as 1.0.
  EXPECT_THROW(
    std::make_shared<ScanRetimerNode>(
      rclcpp::NodeOptions().parameter_overrides({rclcpp::Parameter("stamp_offset", 1)})),
    rclcpp::exceptions::InvalidParameterTypeException);
}

TEST(ScanRetimerNode, SettingsTableHoldsAtStartUp)
{
  World world;
  // The helpers take a maker instead of a node because overrides act during construction: trying
  // another value means building another node.
  const korvane_control::testing::NodeMaker make =
    [](const std::vector<rclcpp::Parameter> & overrides) {
      return std::make_shared<ScanRetimerNode>(
        rclcpp::NodeOptions().parameter_overrides(overrides));
    };
  const auto rows = ScanRetimerNode::settings_table();
  korvane_control::testing::expect_settings_table(rows, make);
  // A NaN offset stamped every scan 0; one of ages stamped every scan at the end of time or 0.
  for (const auto & [offset, line] : std::vector<std::pair<double, std::string>>{
      {std::nan(""), "stamp_offset must be a finite number from -10 to 10, got nan"},
      {1e10, "stamp_offset must be a finite number from -10 to 10, got 10000000000.0"},
      {-1e300, "stamp_offset must be a finite number from -10 to 10, got -1e+300"}})
  {
    korvane_control::testing::expect_refused(make, {rclcpp::Parameter("stamp_offset", offset)},
      line);
  }
}

TEST(ScanRetimerNode, TakesTheLaunchNameRemapsAndParameterFromTheCommandLine)
{
  // The arguments reach the node through the global ROS context, which is why the node below is
  // built with no options of its own. Even use_sim_time comes from here.
  World world({"--ros-args", "-r", "__node:=single_lidar_scan_retimer", "-r",
      "scan_in:=/scan_raw", "-r", "scan_out:=/scan", "-p", "stamp_offset:=0.05", "-p",
      "use_sim_time:=true"});
  LogCapture log;
  auto node = world.host(std::make_shared<ScanRetimerNode>(), kNow);
  EXPECT_STREQ(node->get_name(), "single_lidar_scan_retimer");
  // The logger is named after the node, so the line is found under the remapped name and not under
  // scan_retimer.
  const auto ready = log.texts("single_lidar_scan_retimer", RCUTILS_LOG_SEVERITY_INFO);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_NE(ready[0].find("stamp_offset=0.050s"), std::string::npos) << ready[0];
  auto out = world.collect("/scan");
  world.send("/scan_raw", scan_of(3, 0.125f));
  const auto messages = out->messages();
  ASSERT_EQ(messages.size(), 1u);
  // 100 s - 0.125 s + 0.05 s = 99.925 s, which shows that the command-line offset is applied and
  // not just printed.
  EXPECT_EQ(lidar_test::stamp_ns(messages[0]), kNow - 75000000);
}

TEST(ScanRetimerNode, DropsScansWithUnusableGeometryWithOneWarning)
{
  for (const lidar_test::BadGeometry & c : lidar_test::bad_geometries()) {
    SCOPED_TRACE(c.problem);
    World world;
    LogCapture log;
    world.host(std::make_shared<ScanRetimerNode>(World::sim_time()), kNow);
    auto out = world.collect("scan_out");
    LaserScan bad = scan_of(3);
    c.spoil(bad);
    world.send("scan_in", bad);
    // The same bad scan goes in twice, so the single expected warning below also checks that the
    // repeat is dropped silently.
    world.send("scan_in", bad);
    EXPECT_EQ(out->size(), 0u);
    // A good scan after the bad ones shows that the node still works. Its scan_time of 0.125
    // differs from the 0.1 that scan_of gives by default, which identifies the one message
    // received.
    const LaserScan good = scan_of(3, 0.125f);
    world.send("scan_in", good);
    const auto messages = out->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].scan_time, 0.125f);
    EXPECT_EQ(log.texts("scan_retimer", RCUTILS_LOG_SEVERITY_WARN),
      std::vector<std::string>{"Dropping scan: " + c.problem});
  }
}

// Each input field is finite here and only the computed angle is not, so checking the fields one
// by one would let the scan through. Two beams at the same increment reach only 3e38, still below
// the float limit of about 3.4e38, and must be published.
TEST(ScanRetimerNode, DropsScansWhoseLastBeamAngleOverflows)
{
  // angle_min + angle_increment x (n - 1) in single precision: 999 x 3e38 is beyond a float.
  struct Case
  {
    const char * name;
    std::size_t beams;
    float increment;
    const char * warning;  // none: published
  };
  for (const Case & c : {
      Case{"1000 beams at 3e38", 1000, 3e38f,
        "Dropping scan: angle_max is inf, not a finite number, for 1000 beams"},
      Case{"1000 beams at -3e38", 1000, -3e38f,
        "Dropping scan: angle_max is -inf, not a finite number, for 1000 beams"},
      Case{"2 beams at 3e38", 2, 3e38f, nullptr}})
  {
    SCOPED_TRACE(c.name);
    World world;
    LogCapture log;
    world.host(std::make_shared<ScanRetimerNode>(World::sim_time()), kNow);
    auto out = world.collect("scan_out");
    LaserScan in = scan_of(c.beams);
    in.angle_increment = c.increment;
    world.send("scan_in", in);
    const auto warnings = log.texts("scan_retimer", RCUTILS_LOG_SEVERITY_WARN);
    if (c.warning != nullptr) {
      EXPECT_EQ(out->size(), 0u);
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
      continue;
    }
    const auto messages = out->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::isfinite(messages[0].angle_max));
    EXPECT_TRUE(warnings.empty());
  }
}

TEST(ScanRetimerNode, PublishesUnusualScansAsTheyCome)
{
  for (const lidar_test::UnusualGeometry & c : lidar_test::unusual_geometries()) {
    SCOPED_TRACE(c.name);
    World world;
    LogCapture log;
    world.host(std::make_shared<ScanRetimerNode>(World::sim_time()), kNow);
    auto out = world.collect("scan_out");
    LaserScan in = scan_of(360);
    for (std::size_t i = 0; i < in.ranges.size(); ++i) {
      // Every range differs, from 1.00 up to 4.59 m, so beams that were reversed or shifted would
      // fail the byte comparison below. The shape is applied afterwards and may still change the
      // scan.
      in.ranges[i] = 1.0f + 0.01f * static_cast<float>(i);
    }
    c.shape(in);
    world.send("scan_in", in);
    const auto messages = out->messages();
    ASSERT_EQ(messages.size(), 1u);
    const LaserScan & o = messages[0];
    // The offset is 0 and scan_time is 0.1f, truncated to whole nanoseconds as in the first test.
    EXPECT_EQ(lidar_test::stamp_ns(o), kNow - 100000001);
    EXPECT_EQ(bits(o.angle_min), bits(in.angle_min));
    EXPECT_EQ(bits(o.angle_increment), bits(in.angle_increment));
    EXPECT_EQ(bits(o.range_max), bits(in.range_max));
    ASSERT_EQ(o.ranges.size(), in.ranges.size());
    EXPECT_EQ(std::memcmp(o.ranges.data(), in.ranges.data(), in.ranges.size() * 4), 0);
    // angle_max comes from the beams, whichever way they turn; a single beam keeps its own.
    EXPECT_EQ(bits(o.angle_max), bits(in.ranges.size() > 1 ?
      korvane_lidar::last_beam_angle(in.angle_min, in.angle_increment, in.ranges.size()) :
      in.angle_max));
    EXPECT_TRUE(std::isfinite(o.angle_max));
    // No warning may appear either: an unusual scan is not to be reported as a bad one.
    EXPECT_TRUE(log.texts("scan_retimer", RCUTILS_LOG_SEVERITY_WARN).empty());
  }
}
