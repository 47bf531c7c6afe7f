// The scan geometry check as a plain class: which geometry is usable, and the warning's
// throttle on the injected clock. The refused fields are covered through each node.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "korvane_lidar/scan_check.hpp"

using korvane_lidar::LogLevel;
using korvane_lidar::ScanGeometry;
using korvane_lidar::ScanGeometryCheck;

namespace
{

struct Check
{
  Check()
  : check([this](LogLevel level, const std::string & text) {
        EXPECT_EQ(level, LogLevel::Warn);
        lines.push_back(text);
      },
      [this] {return clock_ns;})
  {
  }

  std::int64_t clock_ns = 100000000000;
  std::vector<std::string> lines;
  ScanGeometryCheck check;
};

}  // namespace

TEST(ScanGeometryCheck, TakesAnyFiniteGeometryWithARisingAngle)
{
  const float tiny = std::numeric_limits<float>::denorm_min();
  for (const ScanGeometry & g : std::vector<ScanGeometry>{
      {-3.1415927f, 3.1415927f, 0.0174533f, 0.05f, 12.0f},
      // Only what would put beams nowhere is refused: limits and angle order are the
      // driver's business, and a range filter on inverted limits simply uses no beam.
      {2.0f, -2.0f, tiny, 20.0f, -1.0f},
      {0.0f, 0.0f, 1e-6f, 0.0f, 0.0f}})
  {
    Check c;
    EXPECT_TRUE(c.check.accept(g));
    EXPECT_FALSE(korvane_lidar::scan_geometry_problem(g).has_value());
    EXPECT_TRUE(c.lines.empty());
  }
}

TEST(ScanGeometryCheck, WarnsOncePerFiveSecondsOfTheNodeClock)
{
  Check c;
  ScanGeometry nan_min{std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.01f, 0.0f, 10.0f};
  ScanGeometry flat{0.0f, 1.0f, 0.0f, 0.0f, 10.0f};
  EXPECT_FALSE(c.check.accept(nan_min));
  c.clock_ns += 4999999999;
  EXPECT_FALSE(c.check.accept(flat));
  EXPECT_EQ(c.lines,
    std::vector<std::string>{"Dropping scan: angle_min is nan, not a finite number"});
  c.clock_ns += 1;
  EXPECT_FALSE(c.check.accept(flat));
  EXPECT_EQ(c.lines.back(), "Dropping scan: angle_increment is 0, not a finite number above 0");
  EXPECT_EQ(c.lines.size(), 2u);
  // Good scans in between do not restart the period.
  c.clock_ns += 3000000000;
  EXPECT_TRUE(c.check.accept({0.0f, 1.0f, 0.01f, 0.0f, 10.0f}));
  c.clock_ns += 1000000000;
  EXPECT_FALSE(c.check.accept(nan_min));
  EXPECT_EQ(c.lines.size(), 2u);
}
