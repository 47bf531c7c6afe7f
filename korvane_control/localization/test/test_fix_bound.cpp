// The fix's bound on its own: a sighting's noise at its range, odometry growing the bound as it
// carries the fix (distance, turn, time and the heading times the distance), and blends
// shrinking it, on a clock the test moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "korvane_localization/fix_bound.hpp"

using namespace korvane_localization;

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

struct Clocked
{
  std::int64_t now = 0;
  FixBound bound;
  explicit Clocked(BoundRates rates = {})
  : bound(rates, [this] {return now;}) {}
  Clocked(const Clocked &) = delete;
  Clocked & operator=(const Clocked &) = delete;
};

}  // namespace

TEST(SightingNoise, GrowsWithTheRangeAndTheHeadingTurnsItSideways)
{
  const SightingNoise noise;  // 0.03 m + 3 % of the range; 4.5 degrees + 1.5 per metre
  const struct
  {
    double range;
    double heading_deg;
    double position;  // with the sighting's own heading bound
  } cases[] = {
    {0.0, 4.5, 0.03},
    {2.0, 7.5, std::hypot(0.09, 2.0 * 7.5 * kDegree)},
    {4.0, 10.5, std::hypot(0.15, 4.0 * 10.5 * kDegree)},
    // A range below 0 counts as 0.
    {-1.0, 4.5, 0.03},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.range);
    EXPECT_NEAR(noise.heading_at(c.range), c.heading_deg * kDegree, 1e-12);
    EXPECT_NEAR(noise.position_at(c.range, noise.heading_at(c.range)), c.position, 1e-12);
  }
  // The fix's heading in place of the sighting's: what is left of the sideways part.
  EXPECT_NEAR(noise.position_at(2.0, 1.0 * kDegree), std::hypot(0.09, 2.0 * kDegree), 1e-12);
}

TEST(FixBound, OdometryGrowsItByDistanceTurnTimeAndHeadingTimesDistance)
{
  // The wheels' heading: 0.03 rad per rad and 0.001 rad/s; the IMU's: 0.0002 rad/s.
  const BoundRates rates{0.04, 0.03, 0.001, 0.0002};
  struct Step
  {
    double seconds;
    Pose2D odom;
  };
  const struct
  {
    const char * what;
    std::vector<Step> steps;  // after the first, which starts the count
    double position;
    double heading;
    bool imu = false;  // the IMU steers the heading
  } cases[] = {
    // 2 m straight in 10 s: 0.04 along and the heading of 0.05 rad across each metre; the
    // heading grows by 0.01 rad over the 10 s, after the step it grew during.
    {"a straight drive", {{0, {0, 0, 0}}, {10, {2, 0, 0}}}, 0.1 + 2 * std::hypot(0.04, 0.05),
      0.05 + 0.01},
    // Each step drives on the heading bound of the step before.
    {"in two steps", {{0, {0, 0, 0}}, {5, {1, 0, 0}}, {10, {2, 0, 0}}},
      0.1 + std::hypot(0.04, 0.05) + std::hypot(0.04, 0.055), 0.06},
    // A turn of 1 rad in place: 0.03 rad; no distance.
    {"a turn in place", {{0, {0, 0, 0}}, {0, {0, 0, 1.0}}}, 0.1, 0.05 + 0.03},
    // Turned across +-180 degrees: the short way, 0.2 rad.
    {"a turn across the wrap", {{0, {0, 0, 3.04}}, {0, {0, 0, -3.04}}}, 0.1,
      0.05 + 0.03 * (2 * kPi - 6.08)},
    {"standing for a minute", {{0, {1, 1, 0}}, {60, {1, 1, 0}}}, 0.1, 0.05 + 0.06},
    // The first pose only starts the count: the fix was set where odometry stood.
    {"one pose", {{0, {5, 5, 1}}}, 0.1, 0.05},
    // Simulated time started again: that step only starts the count anew.
    {"the clock went back", {{10, {0, 0, 0}}, {5, {1, 0, 0}}, {6, {2, 0, 0}}},
      0.1 + std::hypot(0.04, 0.05), 0.05 + 0.001},
    // While the IMU steers the heading a turn adds nothing, and the time its rate.
    {"a turn in place on the IMU", {{0, {0, 0, 0}}, {5, {0, 0, 1.0}}}, 0.1, 0.05 + 0.001, true},
    {"a straight drive on the IMU", {{0, {0, 0, 0}}, {10, {2, 0, 0}}},
      0.1 + 2 * std::hypot(0.04, 0.05),
      0.05 + 0.002, true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    Clocked clocked(rates);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      clocked.now = static_cast<std::int64_t>(std::llround(c.steps[i].seconds * 1e9));
      clocked.bound.carry(c.steps[i].odom, c.imu);
      if (i == 0) {
        clocked.bound.set(0.1, 0.05);
      }
    }
    EXPECT_NEAR(clocked.bound.position(), c.position, 1e-9);
    EXPECT_NEAR(clocked.bound.heading(), c.heading, 1e-9);
  }
}

TEST(FixBound, UnknownUntilSetAndNothingGrowsWithoutAFix)
{
  Clocked clocked;
  EXPECT_FALSE(clocked.bound.known());
  clocked.bound.carry({0, 0, 0}, false);
  clocked.now = 10'000'000'000;
  clocked.bound.carry({5, 0, 1}, false);
  EXPECT_EQ(clocked.bound.position(), 0.0);
  EXPECT_EQ(clocked.bound.heading(), 0.0);
  // Set after that drive: it carries from the last pose, not from the first.
  clocked.bound.set(0.2, 0.01);
  EXPECT_TRUE(clocked.bound.known());
  clocked.bound.carry({5, 0, 1}, false);
  EXPECT_NEAR(clocked.bound.position(), 0.2, 1e-12);
  // Out-of-range values: negative is none, the heading at most pi.
  clocked.bound.set(-1.0, 7.0);
  EXPECT_EQ(clocked.bound.position(), 0.0);
  EXPECT_NEAR(clocked.bound.heading(), kPi, 1e-12);
  // A heading that grows past pi stops there.
  clocked.now += 1'000'000'000'000;
  clocked.bound.carry({5, 0, 1}, false);
  EXPECT_NEAR(clocked.bound.heading(), kPi, 1e-12);
  clocked.bound.forget();
  EXPECT_FALSE(clocked.bound.known());
  EXPECT_EQ(clocked.bound.position(), 0.0);
}

TEST(FixBound, BlendsShrinkItToAPartOfASightingsBound)
{
  Clocked clocked;
  clocked.bound.set(1.0, 0.5);
  // One blend by 0.35: the two errors are independent.
  clocked.bound.blend(0.2, 0.1, 0.35, 0.35);
  EXPECT_NEAR(clocked.bound.position(), std::hypot(0.65 * 1.0, 0.35 * 0.2), 1e-12);
  EXPECT_NEAR(clocked.bound.heading(), std::hypot(0.65 * 0.5, 0.35 * 0.1), 1e-12);
  // Many blends: sqrt(a / (2 - a)) of the sighting's, whatever the bound came from.
  for (int i = 0; i < 200; ++i) {
    clocked.bound.blend(0.2, 0.1, 0.35, 0.35);
  }
  const double steady = std::sqrt(0.35 / 1.65);
  EXPECT_NEAR(clocked.bound.position(), 0.2 * steady, 1e-9);
  EXPECT_NEAR(clocked.bound.heading(), 0.1 * steady, 1e-9);
  // A share of 1 takes the sighting's bound whole.
  clocked.bound.blend(0.3, 0.2, 1.0, 1.0);
  EXPECT_NEAR(clocked.bound.position(), 0.3, 1e-12);
  EXPECT_NEAR(clocked.bound.heading(), 0.2, 1e-12);
}
