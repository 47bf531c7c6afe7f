// The trust filter node in one process: map, odometry, transforms and scans through topics,
// the passed scans on the output, its log lines and parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../test_support/log_capture.hpp"
#include "bad_scan_geometry.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "korvane_lidar/scan_trust_filter.hpp"
#include "lidar_test_world.hpp"
#include "settings_table.hpp"
#include "nav_msgs/msg/occupancy_grid.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"

using korvane_control::testing::LogCapture;
using lidar_test::LaserScan;
using lidar_test::World;
using nav_msgs::msg::OccupancyGrid;

namespace
{

// Runs the node against a small made-up site whose answers can be worked out by hand, and compares
// what comes out byte for byte and log line for log line. Filter sends the map before it makes the
// node; a test then places the laser, sets the speed through odometry and sends scans that lie on
// the wall or past its end. Clock time stands still at kNow unless a test moves it, so waits and
// throttles follow the test and not the machine. The last tests make the node directly, to see
// which parameters it refuses.
constexpr std::int64_t kNow = 100000000000;
const char * const kLogger = "scan_trust_filter_node";

// 10 x 10 m of 5 cm cells, free but for a wall along y = 5.0 for x below 5 m and a block of
// 200 occupied cells in the far corner.
OccupancyGrid site()
{
  // The origin stays at its default of zero, so a cell's column and row are x and y divided by
  // 0.05. The tests below count on these positions and on the total of 300 occupied cells.
  OccupancyGrid m;
  m.header.frame_id = "map";
  m.info.resolution = 0.05f;
  m.info.width = 200;
  m.info.height = 200;
  m.data.assign(200 * 200, 0);
  for (int c = 0; c < 100; ++c) {
    // Row 100 spans y from 5.00 to 5.05, and columns 0 to 99 span x from 0 to 5.
    m.data[100 * 200 + c] = 100;
  }
  for (int i = 0; i < 200; ++i) {
    // i / 20 gives rows 190 to 199 and i % 20 gives columns 180 to 199: i = 45 lands in row 192,
    // column 185. With the 100 wall cells this makes the 300 that the log lines report.
    m.data[(190 + i / 20) * 200 + 180 + i % 20] = 100;
  }
  return m;
}

// Beams straight ahead of the laser, which sits on the wall row looking along +x. The
// increment turns the last beam by 40 microradians, far less than a cell at these ranges.
LaserScan ahead(float first, int count)
{
  // Ranges grow by one cell per beam. From 1.0 m, 40 beams reach 2.95 m, all on the wall; from 6.0
  // m they reach 7.95 m, past the wall's end at 5 m but still inside the 10 m grid. A change of
  // site size, first range or count must keep both true.
  LaserScan s;
  s.header.frame_id = "laser";
  // The same instant as kNow, so a scan is as old as the clock says until a test moves the clock.
  s.header.stamp.sec = 100;
  s.angle_increment = 1e-6f;
  s.range_min = 0.0f;
  s.range_max = 20.0f;
  s.scan_time = 0.1f;
  for (int i = 0; i < count; ++i) {
    s.ranges.push_back(first + 0.05f * static_cast<float>(i));
    // A different value per beam, so that same_bytes also notices intensities that were reordered
    // or lost.
    s.intensities.push_back(static_cast<float>(i));
  }
  return s;
}

bool same_float(float a, float b)
{
  // Compares bits because == would call a NaN different from itself and 0.0 equal to -0.0; a scan
  // passed on untouched must match in both cases.
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

bool same_bytes(const LaserScan & a, const LaserScan & b)
{
  // The sizes are compared before the contents, and && stops at the first difference, so memcmp
  // cannot read past the shorter array. The header is part of the comparison: a filter that
  // restamped the scan or renamed its frame would fail.
  return a.header == b.header && same_float(a.angle_min, b.angle_min) &&
         same_float(a.angle_max, b.angle_max) &&
         same_float(a.angle_increment, b.angle_increment) &&
         same_float(a.time_increment, b.time_increment) && same_float(a.scan_time, b.scan_time) &&
         same_float(a.range_min, b.range_min) && same_float(a.range_max, b.range_max) &&
         a.ranges.size() == b.ranges.size() &&
         a.intensities.size() == b.intensities.size() &&
         std::memcmp(a.ranges.data(), b.ranges.data(), a.ranges.size() * 4) == 0 &&
         std::memcmp(a.intensities.data(), b.intensities.data(), a.intensities.size() * 4) == 0;
}

// Settings under which the first scan is already judged, each beam is counted (40 beams give n=40)
// and each decision writes a log line. Tests that compare totals and whole logs depend on all
// three.
const std::vector<rclcpp::Parameter> kJudged = {
  rclcpp::Parameter("bootstrap_scan_count", 0), rclcpp::Parameter("sample_stride", 1),
  rclcpp::Parameter("debug_log_every_n_scans", 1)};

// One node with its own world, so that counts and logs start from nothing in each test or case.
// The laser has no pose until a test gives it one, which lets the transform tests supply their own
// or none.
struct Filter
{
  explicit Filter(std::vector<rclcpp::Parameter> parameters = kJudged)
  {
    const auto driver = world.driver();
    map_pub = driver->create_publisher<OccupancyGrid>(
      "/map", rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local());
    odom_pub = driver->create_publisher<nav_msgs::msg::Odometry>("/odometry/filtered", 20);
    statics = std::make_unique<tf2_ros::StaticTransformBroadcaster>(driver);
    // The map is latched: it reaches a filter that starts after it was sent.
    map_pub->publish(site());
    // The log member exists before this body runs, so the line the node writes while it starts is
    // captured too.
    node = world.host(std::make_shared<ScanTrustFilter>(World::sim_time(parameters)), kNow);
    out = world.collect("/scan_filtered", rclcpp::QoS(10));
  }

  void laser_on_the_wall_row()
  {
    geometry_msgs::msg::TransformStamped t;
    t.header.frame_id = "map";
    t.child_frame_id = "laser";
    t.transform.translation.x = 0.0;
    // Row 100 covers 5.00 to 5.05 m, so 5.02 keeps the points clear of the cell's edges, where
    // rounding could move them to the next row.
    t.transform.translation.y = 5.02;
    t.transform.rotation.w = 1.0;
    // A static transform answers for any stamp, so scans sent after the clock has moved still find
    // this pose.
    statics->sendTransform(t);
    world.spin();
  }

  // Takes the stamp in seconds. The tests count it from 1.0, apart from the clock at 100 s; what
  // matters to them is the order and the spacing of the stamps.
  void odometry(double stamp, double speed)
  {
    nav_msgs::msg::Odometry o;
    o.header.stamp = rclcpp::Time(static_cast<std::int64_t>(stamp * 1e9));
    o.twist.twist.linear.x = speed;
    odom_pub->publish(o);
    world.spin();
  }

  // Members are destroyed in reverse order: the collector, the node and the publishers go before
  // the log capture and the world they were made with.
  World world;
  LogCapture log;
  rclcpp::Publisher<OccupancyGrid>::SharedPtr map_pub;
  rclcpp::Publisher<nav_msgs::msg::Odometry>::SharedPtr odom_pub;
  std::unique_ptr<tf2_ros::StaticTransformBroadcaster> statics;
  std::shared_ptr<ScanTrustFilter> node;
  std::unique_ptr<korvane_control::testing::Collector<LaserScan>> out;
};

}  // namespace

TEST(ScanTrustFilter, PassesTrustedScansUnchangedAndDropsTheOthers)
{
  Filter f;
  f.laser_on_the_wall_row();
  // Holds only if the map sent before the node existed has reached it; without it the overlap
  // checks below would mean nothing.
  EXPECT_EQ(f.node->gate().occupied_cell_count(), 300);
  const LaserScan good = ahead(1.0f, 40);  // on the wall
  f.world.send("/scan", good);
  f.world.send("/scan", ahead(6.0f, 40));  // past the wall's end: no overlap
  f.odometry(1.0, 0.5);
  f.world.send("/scan", good);  // too fast
  f.odometry(2.0, 0.5);  // steady again, still too fast
  // Speed falls by 0.4 m/s over this second and by nothing over the next, so after the second
  // message both the speed and its change are small.
  f.odometry(3.0, 0.1);
  f.odometry(4.0, 0.1);
  f.world.send("/scan", good);
  const auto messages = f.out->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(same_bytes(messages[0], good));
  EXPECT_TRUE(same_bytes(messages[1], good));
  // Passes are logged as INFO and rejections as WARN, so the four decisions are split over two
  // lists; the totals 1 and 4 here and 2 and 3 below show their order.
  EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO), (std::vector<std::string>{
      "Scan trust filter: /scan -> /scan_filtered",
      "PASS  [accepted] total=1 pass=1 reject=0 cells=300",
      "PASS  [accepted] total=4 pass=2 reject=2 cells=300"}));
  EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN), (std::vector<std::string>{
      "REJECT [overlap ratio=0.00 n=40] total=2 pass=1 reject=1",
      "REJECT [motion] total=3 pass=1 reject=2"}));
}

TEST(ScanTrustFilter, LooksThePoseUpAtTheScanStampOnTf)
{
  Filter f;
  tf2_ros::TransformBroadcaster broadcaster(f.world.driver());
  // Two poses bracketing the scan's stamp (100 s), 0.4 m below and above the wall row: from
  // either one the points would miss the wall; at the stamp, halfway, they lie on it.
  for (const auto & [sec, nanosec, y] : std::vector<std::tuple<int, unsigned, double>>{
      {99, 900000000u, 4.62}, {100, 100000000u, 5.42}})
  {
    geometry_msgs::msg::TransformStamped t;
    t.header.stamp.sec = sec;
    t.header.stamp.nanosec = nanosec;
    t.header.frame_id = "map";
    t.child_frame_id = "laser";
    t.transform.translation.y = y;
    t.transform.rotation.w = 1.0;
    broadcaster.sendTransform(t);
  }
  f.world.spin();
  f.world.send("/scan", ahead(1.0f, 40));
  EXPECT_EQ(f.out->size(), 1u);
  EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO).back(),
    "PASS  [accepted] total=1 pass=1 reject=0 cells=300");
}

TEST(ScanTrustFilter, MissingTransformPassesAfterWaitingOnTheNodeClock)
{
  Filter f;
  // The lookup waits 0.1 s of simulated time; the clock moves on from another thread while
  // the scan callback blocks the executor.
  std::atomic<bool> done{false};
  // Each step adds 10 ms of simulated time per 5 ms slept, so the 0.1 s wait ends after about ten
  // steps. Keep any ASSERT out of the stretch up to the join: it would return early and destroy a
  // running thread, which ends the whole program.
  std::thread clock([&] {
      std::int64_t t = kNow;
      while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t += 10000000;
        rosgraph_msgs::msg::Clock c;
        c.clock = rclcpp::Time(t);
        f.world.clock_publisher()->publish(c);
      }
    });
  f.world.send("/scan", ahead(1.0f, 40));
  done = true;
  clock.join();
  // Shows that the full wait was spent on the simulated clock, and that the lookup did not give up
  // at once.
  EXPECT_GE(f.node->now().nanoseconds() - kNow, 100000000);
  EXPECT_EQ(f.out->size(), 1u);
  const auto warnings = f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN);
  ASSERT_EQ(warnings.size(), 1u);
  // Only the start is compared, because the rest is the reason given for the failed lookup.
  EXPECT_EQ(warnings[0].rfind("TF lookup failed: ", 0), 0u) << warnings[0];
  // A scan that cannot be placed is let through, and it counts as a pass under a reason of its
  // own.
  EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO).back(),
    "PASS  [tf_unavailable] total=1 pass=1 reject=0 cells=300");
}

TEST(ScanTrustFilter, StarvationWarningIsThrottledOnTheNodeClock)
{
  std::vector<rclcpp::Parameter> parameters = kJudged;
  // A window of two fills quickly, so the guard steps in from the second scan on.
  parameters.emplace_back("starvation_window_size", 2);
  Filter f(parameters);
  f.laser_on_the_wall_row();
  f.odometry(1.0, 1.0);
  const LaserScan scan = ahead(1.0f, 40);
  f.world.send("/scan", scan);  // dropped for speed: the window is all rejections
  // Counts only this exact line, since rejections are warnings too. It must read 100% the second
  // time as well, although the scans before it were let through: the rate follows the gate's
  // verdicts, not what was published.
  const auto starvation_warnings = [&f] {
      int n = 0;
      for (const std::string & line : f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN)) {
        n += line == "Starvation guard: rejection_rate=100% \u2014 forcing pass" ? 1 : 0;
      }
      return n;
    };
  f.world.send("/scan", scan);
  f.world.send("/scan", scan);
  EXPECT_EQ(starvation_warnings(), 1);
  // 9.9 s after the first warning is still inside the throttle's period; 10 s, set below, is
  // enough for the next one.
  f.world.set_clock(kNow + 9900000000);
  f.world.send("/scan", scan);
  EXPECT_EQ(starvation_warnings(), 1);
  f.world.set_clock(kNow + 10000000000);
  f.world.send("/scan", scan);
  EXPECT_EQ(starvation_warnings(), 2);
  // Of five scans only the first was dropped. Four were forced through with two warnings, so the
  // throttle limits the log and not the passes.
  EXPECT_EQ(f.out->size(), 4u);
}

TEST(ScanTrustFilter, RefusesAMapWhoseCellsDoNotMatchItsSize)
{
  Filter f;
  // The resolution stays at 0, which is refused as well, but the warning expected is the one about
  // the number of cells: the size is checked first and only one reason is logged.
  OccupancyGrid bad;
  bad.info.width = 10;
  bad.info.height = 10;
  bad.data = {100, 100};
  f.map_pub->publish(bad);
  f.world.spin();
  EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{
      "Ignoring map: 2 data values for 10 x 10 cells; keeping the previous map"});
  EXPECT_EQ(f.node->gate().occupied_cell_count(), 300);
}

TEST(ScanTrustFilter, RefusesAMapWithoutAUsableResolution)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct
  {
    float resolution;
    // The value as the log prints it, in short form.
    const char * text;
  } cases[] = {{0.0f, "0"}, {-0.05f, "-0.05"}, {nan, "nan"}, {inf, "inf"}};
  for (const auto & c : cases) {
    SCOPED_TRACE(c.text);
    Filter f;
    f.laser_on_the_wall_row();
    // Everything but the resolution is valid, so nothing else can be the cause of the refusal.
    OccupancyGrid bad = site();
    bad.info.resolution = c.resolution;
    f.map_pub->publish(bad);
    f.world.spin();
    EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{
        std::string("Ignoring map: resolution ") + c.text +
        " is not a finite number above 0; keeping the previous map"});
    // The previous map still judges: a scan past the wall's end is rejected.
    f.world.send("/scan", ahead(6.0f, 40));
    EXPECT_EQ(f.out->size(), 0u);
    EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN).back(),
      "REJECT [overlap ratio=0.00 n=40] total=1 pass=0 reject=1");
  }
}

TEST(ScanTrustFilter, DropsScansWithUnusableGeometryWithOneWarning)
{
  for (const lidar_test::BadGeometry & c : lidar_test::bad_geometries()) {
    SCOPED_TRACE(c.problem);
    Filter f;
    f.laser_on_the_wall_row();
    LaserScan bad = ahead(1.0f, 40);
    c.spoil(bad);
    f.world.send("/scan", bad);
    // The second bad scan must be dropped without a second warning, as the complete list of
    // warnings below shows.
    f.world.send("/scan", bad);
    EXPECT_EQ(f.out->size(), 0u);
    // Dropped before the gate: no decision, nothing counted.
    EXPECT_EQ(f.node->gate().scans_seen(), 0);
    // An empty window means that bad scans cannot add to the rejection rate and bring on a forced
    // pass.
    EXPECT_TRUE(f.node->gate().decision_window().empty());
    const LaserScan good = ahead(1.0f, 40);
    f.world.send("/scan", good);
    const auto messages = f.out->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(same_bytes(messages[0], good));
    EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN),
      std::vector<std::string>{"Dropping scan: " + c.problem});
    // total=1 after three scans: the two bad ones left no trace in the counts.
    EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO).back(),
      "PASS  [accepted] total=1 pass=1 reject=0 cells=300");
  }
}

TEST(ScanTrustFilter, JudgesUnusualScansAsTheyCome)
{
  std::vector<rclcpp::Parameter> judged = kJudged;
  // Some shapes leave a single beam, seen as n=1 below, and that one point must be enough for a
  // verdict on overlap.
  judged.emplace_back("min_validation_points", 1);
  for (const lidar_test::UnusualGeometry & c : lidar_test::unusual_geometries()) {
    SCOPED_TRACE(c.name);
    Filter f(judged);
    f.laser_on_the_wall_row();
    LaserScan on_wall = ahead(1.0f, 40);
    LaserScan past_end = ahead(6.0f, 40);
    // Both scans get the same change, so only where their points lie can explain the different
    // verdicts. The output is compared with the changed scan, which must come through as it was
    // sent.
    c.shape(on_wall);
    c.shape(past_end);
    f.world.send("/scan", on_wall);
    f.world.send("/scan", past_end);
    const auto messages = f.out->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(same_bytes(messages[0], on_wall));
    EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO).back(),
      "PASS  [accepted] total=1 pass=1 reject=0 cells=300");
    // Every beam was projected: the points past the wall's end all lie on the grid.
    EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{
        std::string("REJECT [overlap ratio=0.00 n=") + (c.same_beams ? "40" : "1") +
        "] total=2 pass=1 reject=1"});
  }
}

TEST(ScanTrustFilter, ParametersAndTopics)
{
  {
    // Starts without kJudged, so the settings not named here keep their defaults. The block ends
    // this Filter and its world before the next world is made.
    Filter f({rclcpp::Parameter("sample_stride", 0), rclcpp::Parameter("input_scan_topic", "raw"),
        rclcpp::Parameter("output_scan_topic", "/trusted")});
    // A stride of 0 is raised to 1 and not refused, unlike the values in the settings test below.
    EXPECT_EQ(f.node->gate().settings().sample_stride, 1);
    EXPECT_EQ(f.log.texts(kLogger, RCUTILS_LOG_SEVERITY_INFO).front(),
      "Scan trust filter: raw -> /trusted");
    auto trusted = f.world.collect("/trusted", rclcpp::QoS(10));
    // The relative name "raw" resolves to /raw in the root namespace, while the log line shows the
    // parameter as it was given.
    f.world.send("/raw", ahead(1.0f, 3));
    EXPECT_EQ(trusted->size(), 1u);
  }
  World world;
  EXPECT_THROW(
    std::make_shared<ScanTrustFilter>(rclcpp::NodeOptions().parameter_overrides(
      {rclcpp::Parameter("max_linear_speed", 1)})),
    rclcpp::exceptions::InvalidParameterTypeException);
}

TEST(ScanTrustFilter, SettingsTableHoldsAtStartUp)
{
  World world;
  // Makes a new node for each set of overrides, because the checks are about what happens at
  // start-up.
  const korvane_control::testing::NodeMaker make =
    [](const std::vector<rclcpp::Parameter> & overrides) {
      return std::make_shared<ScanTrustFilter>(
        rclcpp::NodeOptions().parameter_overrides(overrides));
    };
  const auto rows = ScanTrustFilter::settings_table();
  korvane_control::testing::expect_settings_table(rows, make);

  // The settings that turned a gate off, made it drop every judged scan or kept the
  // starvation guard from ever forcing a pass.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<rclcpp::Parameter, std::string>> cases = {
    {{"min_overlap_ratio", nan}, "min_overlap_ratio must be a finite number from 0 to 1, got nan"},
    {{"max_linear_speed", nan}, "max_linear_speed must be a finite number >= 0, got nan"},
    {{"occupied_near_radius", nan},
      "occupied_near_radius must be a finite number >= 0, got nan"},
    {{"starvation_window_size", 0},
      "starvation_window_size must be an integer from 1 to 2147483647, got 0"},
    {{"starvation_window_size", -5},
      "starvation_window_size must be an integer from 1 to 2147483647, got -5"},
  };
  for (const auto & [parameter, line] : cases) {
    korvane_control::testing::expect_refused(make, {parameter}, line);
  }
}
