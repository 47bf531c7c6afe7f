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

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Check
{
  explicit Check(const std::string & what = "scan")
  : check([this](LogLevel level, const std::string & text) {
        EXPECT_EQ(level, LogLevel::Warn);
        lines.push_back(text);
      },
      [this] {return clock_ns;}, what)
  {
  }

  std::int64_t clock_ns = 100000000000;
  std::vector<std::string> lines;
  ScanGeometryCheck check;
};

}  // namespace

TEST(ScanGeometryCheck, TakesEveryGeometryThatPlacesItsBeams)
{
  const float tiny = std::numeric_limits<float>::denorm_min();
  struct Case
  {
    const char * name;
    ScanGeometry geometry;
  };
  // Only what would put beams nowhere, or let a range below 0 count, is refused: limits and
  // angle order are the driver's business, and a range filter on inverted or open limits
  // simply uses what lies within.
  for (const Case & c : std::vector<Case>{
      {"full circle", {-3.1415927f, 0.0174533f, 0.05f, 12.0f}},
      {"clockwise sweep", {3.1415927f, -0.0174533f, 0.05f, 12.0f}},
      {"single beam", {0.5f, 0.0f, 0.05f, 12.0f}},
      {"tiniest increment, inverted limits", {2.0f, tiny, 20.0f, -1.0f}},
      {"open range limits", {0.0f, 1e-6f, 0.0f, kInf}},
      {"range_min -0", {0.0f, 1e-6f, -0.0f, kInf}},
      {"limits that take no range", {0.0f, 1e-6f, 3e38f, -kInf}}})
  {
    SCOPED_TRACE(c.name);
    Check check;
    EXPECT_TRUE(check.check.accept(c.geometry));
    EXPECT_FALSE(korvane_lidar::scan_geometry_problem(c.geometry).has_value());
    EXPECT_TRUE(check.lines.empty());
  }
}

TEST(ScanGeometryCheck, WarnsOncePerFiveSecondsOfTheNodeClock)
{
  Check c;
  const ScanGeometry nan_min{kNan, 0.01f, 0.0f, 10.0f};
  const ScanGeometry nan_step{0.0f, kNan, 0.0f, 10.0f};
  EXPECT_FALSE(c.check.accept(nan_min));
  c.clock_ns += 4999999999;
  EXPECT_FALSE(c.check.accept(nan_step));
  EXPECT_EQ(c.lines,
    std::vector<std::string>{"Dropping scan: angle_min is nan, not a finite number"});
  c.clock_ns += 1;
  EXPECT_FALSE(c.check.accept(nan_step));
  EXPECT_EQ(c.lines.back(), "Dropping scan: angle_increment is nan, not a finite number");
  EXPECT_EQ(c.lines.size(), 2u);
  // Good scans in between do not restart the period.
  c.clock_ns += 3000000000;
  EXPECT_TRUE(c.check.accept({0.0f, 0.01f, 0.0f, 10.0f}));
  c.clock_ns += 1000000000;
  EXPECT_FALSE(c.check.accept(nan_min));
  EXPECT_EQ(c.lines.size(), 2u);
}

TEST(ScanGeometryCheck, WarningNamesTheScansItWasGiven)
{
  Check c("back scan");
  EXPECT_FALSE(c.check.accept({0.0f, 0.01f, 0.0f, kNan}));
  EXPECT_EQ(c.lines,
    std::vector<std::string>{"Dropping back scan: range_max is nan, not a number"});
}
