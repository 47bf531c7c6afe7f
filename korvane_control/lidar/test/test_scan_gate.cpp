// The scan gate as a plain class: odometry and map inputs, every outcome of the decision,
// the starvation latch, log thinning and the map look-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane_lidar/scan_gate.hpp"

using korvane_lidar::BeamScan;
using korvane_lidar::GateSettings;
using korvane_lidar::LogLevel;
using korvane_lidar::MapGrid;
using korvane_lidar::MapVerdict;
using korvane_lidar::Pose2;
using korvane_lidar::ScanGate;

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A 10 x 10 m map of 5 cm cells from the origin, all free: a wall along y = 5.0 .. 5.05 for
// x below 5 m (100 cells), a block of 200 occupied cells in the far corner, and an unobserved
// patch at x 7.5 .. 10, y 0 .. 2.5.
MapGrid site(int occupied_in_corner = 200)
{
  MapGrid m;
  m.resolution = 0.05f;
  m.width = 200;
  m.height = 200;
  auto cells = std::make_shared<std::vector<std::int8_t>>(200 * 200, 0);
  for (int c = 0; c < 100; ++c) {
    (*cells)[100 * 200 + c] = 100;
  }
  for (int i = 0; i < occupied_in_corner; ++i) {
    (*cells)[(190 + i / 20) * 200 + 180 + i % 20] = 100;
  }
  for (int r = 0; r < 50; ++r) {
    for (int c = 150; c < 200; ++c) {
      (*cells)[r * 200 + c] = -1;
    }
  }
  m.cells = cells;
  return m;
}

// A scan whose beams all point straight ahead (+x from a pose with yaw 0), so each range
// places one point on the line y = pose y at x = pose x + range.
struct Ray
{
  std::vector<float> ranges;
  BeamScan view() const
  {
    return {0.0f, 0.0f, 0.0f, 100.0f, ranges.data(), ranges.size(), nullptr, 0};
  }
};

Ray ray(float first, float step, int count)
{
  Ray r;
  for (int i = 0; i < count; ++i) {
    r.ranges.push_back(first + step * static_cast<float>(i));
  }
  return r;
}

Ray join(Ray a, const Ray & b)
{
  a.ranges.insert(a.ranges.end(), b.ranges.begin(), b.ranges.end());
  return a;
}

struct Line
{
  LogLevel level;
  std::string text;
};

// A gate with its log, its clock and a pose that tests set.
struct Gate
{
  explicit Gate(GateSettings s = judged())
  : gate(s, [this](LogLevel level, const std::string & text) {lines.push_back({level, text});},
      [this] {return clock_ns;})
  {
  }

  // Judging from the first scan, every line logged, one beam in each sample.
  static GateSettings judged()
  {
    GateSettings s;
    s.bootstrap_scan_count = 0;
    s.sample_stride = 1;
    s.debug_log_every_n_scans = 1;
    return s;
  }

  bool scan(const Ray & r)
  {
    return gate.on_scan(r.view(), [this](std::string & error) {
        if (!pose) {
          error = "\"map\" passed to lookupTransform argument target_frame does not exist.";
        }
        return pose;
      });
  }

  // The reason of the last decision line.
  std::string last_reason() const
  {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const auto open = it->text.find('[');
      if (it->text.rfind("PASS", 0) == 0 || it->text.rfind("REJECT", 0) == 0) {
        return it->text.substr(open + 1, it->text.find(']') - open - 1);
      }
    }
    return "";
  }

  std::vector<Line> lines;
  std::int64_t clock_ns = 0;
  std::optional<Pose2> pose = Pose2{0.0, 5.02, 0.0};
  ScanGate gate;
};

// Points on the wall row (y 5.02): hits below x 5, misses beyond x 5.2.
Ray hits(int n) {return ray(1.0f, 0.05f, n);}
Ray misses(int n) {return ray(6.0f, 0.05f, n);}

}  // namespace

TEST(ScanGateInputs, OdometryGivesSpeedsAndAccelerations)
{
  struct Odom
  {
    double stamp, vx, vy, wz;
  };
  struct Case
  {
    const char * name;
    std::vector<Odom> messages;
    double linear_speed, angular_speed, linear_accel, angular_accel;
  };
  const std::vector<Case> cases = {
    {"first message", {{5.0, 0.3, 0.0, 0.2}}, 0.3, 0.2, 0.0, 0.0},
    {"0.1 s apart", {{5.0, 0.1, 0.0, 0.0}, {5.1, 0.3, 0.0, 0.0}}, 0.3, 0.0, 2.0, 0.0},
    {"equal stamps", {{5.0, 0.1, 0.0, 0.0}, {5.0, 0.3, 0.0, 0.0}}, 0.3, 0.0, 200.0, 0.0},
    {"stamps going back", {{5.0, 0.0, 0.0, 0.1}, {4.0, 0.0, 0.0, 0.2}}, 0.0, 0.2, 0.0, 100.0},
    {"planar twist", {{5.0, 0.3, 0.4, -0.6}}, 0.5, 0.6, 0.0, 0.0},
    {"stamp 0 is no base", {{0.0, 0.1, 0.0, 0.0}, {0.1, 0.3, 0.0, 0.0}}, 0.3, 0.0, 0.0, 0.0},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    Gate g;
    for (const Odom & o : c.messages) {
      g.gate.on_odometry(o.stamp, o.vx, o.vy, o.wz);
    }
    EXPECT_NEAR(g.gate.linear_speed(), c.linear_speed, 1e-9);
    EXPECT_NEAR(g.gate.angular_speed(), c.angular_speed, 1e-9);
    EXPECT_NEAR(g.gate.linear_accel(), c.linear_accel, 1e-6);
    EXPECT_NEAR(g.gate.angular_accel(), c.angular_accel, 1e-6);
  }
}

TEST(ScanGateInputs, MapsAreCountedAndReplacedOrRefused)
{
  const auto grid = [](std::uint32_t w, std::uint32_t h, std::vector<std::int8_t> cells) {
      MapGrid m;
      m.resolution = 0.05f;
      m.width = w;
      m.height = h;
      m.cells = std::make_shared<std::vector<std::int8_t>>(std::move(cells));
      return m;
    };
  Gate g;
  EXPECT_EQ(MapVerdict::Taken, g.gate.on_map(grid(2, 2, {-1, -1, -1, -1})));
  EXPECT_EQ(g.gate.occupied_cell_count(), 0);
  EXPECT_EQ(MapVerdict::Taken, g.gate.on_map(grid(3, 2, {49, 50, 100, 0, -1, 127})));
  EXPECT_EQ(g.gate.occupied_cell_count(), 3);
  EXPECT_EQ(MapVerdict::Taken, g.gate.on_map(grid(1, 1, {100})));
  EXPECT_EQ(g.gate.occupied_cell_count(), 1);
  // Too few values for its size: refused, the previous map stays.
  EXPECT_EQ(MapVerdict::WrongCellCount, g.gate.on_map(grid(10, 10, {100, 100})));
  EXPECT_EQ(g.gate.occupied_cell_count(), 1);
  EXPECT_TRUE(g.gate.occupied_near(0.01, 0.01, 0.05));
  EXPECT_EQ(MapVerdict::Taken, g.gate.on_map(grid(0, 0, {})));
  EXPECT_EQ(g.gate.occupied_cell_count(), 0);
  EXPECT_FALSE(g.gate.occupied_near(0.01, 0.01, 0.05));

  for (std::int64_t stride : {0, -3}) {
    GateSettings s;
    s.sample_stride = stride;
    EXPECT_EQ(Gate(s).gate.settings().sample_stride, 1);
  }
}

TEST(ScanGate, Outcomes)
{
  struct Case
  {
    const char * name;
    GateSettings settings;
    std::optional<MapGrid> map;
    double speed;
    std::optional<Pose2> pose;
    Ray scan;
    bool passed;
    std::string reason;
  };
  GateSettings motion_off = Gate::judged();
  motion_off.enable_motion_gate = false;
  GateSettings strict_tf = Gate::judged();
  strict_tf.pass_on_tf_failure = false;
  GateSettings gates_off = Gate::judged();
  gates_off.enable_overlap_gate = false;
  gates_off.enable_ghost_wall_gate = false;
  GateSettings stride_two = Gate::judged();
  stride_two.sample_stride = 2;
  const Pose2 wall_row{0.0, 5.02, 0.0};
  const Pose2 ghost_row{0.0, 5.22, 0.0};
  const Pose2 free_row{0.0, 2.0, 0.0};
  const Pose2 unobserved_row{7.0, 1.0, 0.0};
  Ray ghost = ray(2.0f, 0.15f, 7);
  Ray ghost_broken = ghost;
  for (std::size_t i = 3; i < ghost_broken.ranges.size(); ++i) {
    ghost_broken.ranges[i] += 0.05f;
  }
  Ray ghost_interrupted = ghost;
  ghost_interrupted.ranges.insert(ghost_interrupted.ranges.begin() + 3, 8.0f);
  // Every second beam is a miss: with a stride of 2 only the hits are sampled.
  Ray alternating;
  for (int i = 0; i < 80; ++i) {
    alternating.ranges.push_back(i % 2 == 0 ? 1.0f + 0.05f * i : 6.0f + 0.05f * i);
  }
  const std::vector<Case> cases = {
    {"no map", Gate::judged(), std::nullopt, 0.0, wall_row, hits(40), true, "bootstrap"},
    {"199 occupied", Gate::judged(), site(99), 0.0, wall_row, misses(40), true, "bootstrap"},
    {"0.35 m/s", Gate::judged(), site(), 0.35, wall_row, hits(40), true, "accepted"},
    {"0.36 m/s", Gate::judged(), site(), 0.36, wall_row, hits(40), false, "motion"},
    {"motion gate off", motion_off, site(), 2.0, wall_row, hits(40), true, "accepted"},
    {"no pose", Gate::judged(), site(), 0.0, std::nullopt, hits(40), true, "tf_unavailable"},
    {"no pose, strict", strict_tf, site(), 0.0, std::nullopt, hits(40), false, "tf"},
    {"NaN and infinite", Gate::judged(), site(), 0.0, wall_row,
      Ray{{kNaN, kInf, -kInf, kNaN}}, false, "no_points"},
    {"no points with both map gates off", gates_off, site(), 0.0, wall_row,
      Ray{{kNaN, 200.0f}}, false, "no_points"},
    {"29 validated, none near", Gate::judged(), site(), 0.0, free_row, misses(29), true,
      "accepted"},
    {"40 validated, 20 hits", Gate::judged(), site(), 0.0, wall_row,
      join(hits(20), misses(20)), false, "overlap ratio=0.50 n=40"},
    {"33 of 57 is cut to 0.57", Gate::judged(), site(), 0.0, wall_row,
      join(hits(33), misses(24)), false, "overlap ratio=0.57 n=57"},
    {"unobserved and outside the grid do not count", Gate::judged(), site(), 0.0,
      unobserved_row, join(ray(1.0f, 0.05f, 40), ray(4.0f, 0.05f, 40)), true, "accepted"},
    {"stride skips beams", stride_two, site(), 0.0, wall_row, alternating, true, "accepted"},
    {"seven candidates 0.15 m apart", Gate::judged(), site(), 0.0, ghost_row, ghost, false,
      "ghost_wall run=0.90m"},
    {"a 0.2 m step restarts the run", Gate::judged(), site(), 0.0, ghost_row, ghost_broken,
      true, "accepted"},
    {"a non-candidate keeps the run", Gate::judged(), site(), 0.0, ghost_row,
      ghost_interrupted, false, "ghost_wall run=0.90m"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    Gate g(c.settings);
    if (c.map) {
      ASSERT_EQ(MapVerdict::Taken, g.gate.on_map(*c.map));
    }
    g.gate.on_odometry(1.0, c.speed, 0.0, 0.0);
    g.pose = c.pose;
    EXPECT_EQ(g.scan(c.scan), c.passed);
    EXPECT_EQ(g.last_reason(), c.reason);
    EXPECT_EQ(g.gate.scans_seen(), 1);
    EXPECT_EQ(g.gate.pass_count() + g.gate.reject_count(), 1);
  }
}

TEST(ScanGate, BootstrapThenJudging)
{
  GateSettings s;
  s.debug_log_every_n_scans = 1;
  Gate g(s);
  ASSERT_EQ(MapVerdict::Taken, g.gate.on_map(site()));
  // 120 beams 2 cm apart beyond the wall's end: every third one is sampled, 40 in all.
  const Ray far = ray(6.0f, 0.02f, 120);
  for (int i = 1; i <= 40; ++i) {
    g.scan(far);
    ASSERT_EQ(g.last_reason(), "bootstrap") << i;
  }
  EXPECT_FALSE(g.scan(far));
  EXPECT_EQ(g.last_reason(), "overlap ratio=0.00 n=40");
  EXPECT_EQ(g.lines.front().text, "PASS  [bootstrap] total=1 pass=1 reject=0 cells=300");
  EXPECT_EQ(g.lines.back().text, "REJECT [overlap ratio=0.00 n=40] total=41 pass=40 reject=1");
  EXPECT_EQ(g.lines.back().level, LogLevel::Warn);
  EXPECT_EQ(g.lines.front().level, LogLevel::Info);
}

TEST(ScanGate, LookupFailureLeavesTheWindowAndLogsTheError)
{
  Gate g;
  ASSERT_EQ(MapVerdict::Taken, g.gate.on_map(site()));
  g.scan(hits(40));
  const auto window = g.gate.decision_window();
  g.pose.reset();
  EXPECT_TRUE(g.scan(hits(40)));
  EXPECT_EQ(g.gate.decision_window(), window);
  ASSERT_GE(g.lines.size(), 2u);
  EXPECT_EQ(g.lines[g.lines.size() - 2].text,
    "TF lookup failed: \"map\" passed to lookupTransform argument target_frame does not exist.");
  EXPECT_EQ(g.lines[g.lines.size() - 2].level, LogLevel::Warn);
}

TEST(ScanGate, DecisionLinesAreThinned)
{
  struct Case
  {
    std::int64_t every;
    std::vector<std::string> totals;
  };
  for (const Case & c : std::vector<Case>{
      {20, {"total=20 ", "total=40 "}},
      {1, {"total=1 ", "total=2 ", "total=3 "}},
      {0, {"total=1 ", "total=2 ", "total=3 "}},
      {-5, {"total=1 ", "total=2 ", "total=3 "}}})
  {
    SCOPED_TRACE(c.every);
    GateSettings s;
    s.debug_log_every_n_scans = c.every;
    Gate g(s);
    const int scans = c.every == 20 ? 45 : 3;
    for (int i = 0; i < scans; ++i) {
      g.scan(hits(40));
    }
    ASSERT_EQ(g.lines.size(), c.totals.size());
    for (std::size_t i = 0; i < c.totals.size(); ++i) {
      EXPECT_NE(g.lines[i].text.find(c.totals[i]), std::string::npos) << g.lines[i].text;
    }
  }
}

TEST(ScanGate, StarvationGuardLatchesUntilBootstrapPassesDiluteIt)
{
  Gate g;
  ASSERT_EQ(MapVerdict::Taken, g.gate.on_map(site()));
  // 24 rejections are too few entries for a window of 50.
  g.gate.on_odometry(1.0, 1.0, 0.0, 0.0);
  for (int i = 0; i < 24; ++i) {
    ASSERT_FALSE(g.scan(hits(40)));
    ASSERT_EQ(g.last_reason(), "motion");
  }
  Gate h;
  ASSERT_EQ(MapVerdict::Taken, h.gate.on_map(site()));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.scan(hits(40)));
  }
  h.gate.on_odometry(1.0, 1.0, 0.0, 0.0);
  for (int i = 0; i < 22; ++i) {
    ASSERT_FALSE(h.scan(hits(40)));
  }
  // 25 entries, 22 of them rejections: 88 % is above 0.85.
  h.clock_ns = 1000000000;
  EXPECT_TRUE(h.scan(hits(40)));
  EXPECT_EQ(h.last_reason(), "starvation_guard");
  ASSERT_GE(h.lines.size(), 2u);
  EXPECT_EQ(h.lines[h.lines.size() - 2].text,
    "Starvation guard: rejection_rate=88% \u2014 forcing pass");
  EXPECT_EQ(h.lines[h.lines.size() - 2].level, LogLevel::Warn);
  const auto window = h.gate.decision_window();
  ASSERT_EQ(window.size(), 25u);

  // The latch: forced passes are not recorded, whatever the scans; the warning comes once
  // per 10 s of the clock.
  h.gate.on_odometry(2.0, 0.0, 0.0, 0.0);
  const auto warnings = [&h] {
      int n = 0;
      for (const Line & l : h.lines) {
        n += l.text.rfind("Starvation guard", 0) == 0 ? 1 : 0;
      }
      return n;
    };
  for (int i = 0; i < 5; ++i) {
    h.clock_ns += 1900000000;
    EXPECT_TRUE(h.scan(hits(40)));
    EXPECT_EQ(h.last_reason(), "starvation_guard");
  }
  EXPECT_EQ(warnings(), 1);
  h.clock_ns += 500000000;  // 10 s after the first warning
  h.scan(hits(40));
  EXPECT_EQ(warnings(), 2);
  EXPECT_EQ(h.gate.decision_window(), window);

  // A thin map: one recorded bootstrap pass brings the share to 22 / 26, below the threshold.
  ASSERT_EQ(MapVerdict::Taken, h.gate.on_map(site(0)));
  h.scan(hits(40));
  EXPECT_EQ(h.last_reason(), "bootstrap");
  ASSERT_EQ(MapVerdict::Taken, h.gate.on_map(site()));
  h.gate.on_odometry(3.0, 0.0, 0.0, 0.0);
  EXPECT_TRUE(h.scan(hits(40)));
  EXPECT_EQ(h.last_reason(), "accepted");
}

TEST(ScanGate, OccupiedNearReadsOnlyInsideTheGrid)
{
  Gate g;
  EXPECT_FALSE(g.gate.occupied_near(1.0, 5.02, 0.1)) << "no map";
  ASSERT_EQ(MapVerdict::Taken, g.gate.on_map(site()));
  struct Case
  {
    double x, y, radius;
    bool near;
  };
  for (const Case & c : std::vector<Case>{
      {1.0, 5.02, 0.0, true},  // a radius of 0 still looks one cell round
      {1.0, 5.17, 0.12, true},  // 3 cells from the wall row: 0.12 m reaches 3 cells of 5 cm
      {1.0, 5.22, 0.12, false},  // 4 cells
      {5.2, 5.02, 0.12, false},  // past the wall's end
      {-0.02, 5.02, 0.05, true},  // less than a cell below the origin is column 0
      {-0.06, 5.02, 0.5, false},  // a full cell below is outside
      {10.01, 5.02, 100.0, false},  // past the width is outside
      {0.0, 0.0, 1e12, true}})  // a radius far past the grid, clipped to it
  {
    EXPECT_EQ(g.gate.occupied_near(c.x, c.y, c.radius), c.near)
      << c.x << " " << c.y << " " << c.radius;
  }
}

TEST(ScanGate, MapWithoutAUsableResolutionIsRefusedAndThePreviousOneKept)
{
  // Such a map would give no point a cell, and every scan would pass as "accepted".
  for (float resolution : {0.0f, -0.0f, -0.05f, kNaN, kInf, -kInf}) {
    SCOPED_TRACE(resolution);
    Gate g;
    ASSERT_EQ(MapVerdict::Taken, g.gate.on_map(site()));
    MapGrid m;
    m.resolution = resolution;
    m.width = 20;
    m.height = 20;
    m.cells = std::make_shared<std::vector<std::int8_t>>(400, 100);
    EXPECT_EQ(MapVerdict::UnusableResolution, g.gate.on_map(m));
    EXPECT_EQ(g.gate.occupied_cell_count(), 300);
    // The previous map still judges: a scan along the wall row far from any wall.
    g.pose = Pose2{0.0, 2.5, 0.0};
    EXPECT_FALSE(g.scan(ray(0.5f, 0.05f, 40)));
    EXPECT_EQ(g.last_reason().rfind("overlap ratio=0.00", 0), 0u) << g.last_reason();
  }
}

TEST(FormatFixedCut, CutsInsteadOfRounding)
{
  struct Case
  {
    int decimals;
    double value;
    const char * text;
  };
  for (const Case & c : std::vector<Case>{{2, 33.0 / 57.0, "0.57"}, {2, 0.5, "0.50"},
      {2, 0.9000000954, "0.90"}, {2, 0.899999, "0.89"},
      // "%f" rounds at the sixth decimal before the cut.
      {2, 0.8999999, "0.90"}, {2, 12.345678, "12.34"},
      {6, 0.1234567, "0.123457"}, {8, 1.0, "1.000000"}})
  {
    EXPECT_EQ(korvane_lidar::format_fixed_cut(c.decimals, c.value), c.text) << c.value;
  }
}
