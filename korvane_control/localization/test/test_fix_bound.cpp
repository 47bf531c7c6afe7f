// The fix's bound on its own: a sighting's noise at its range, odometry growing the bound as it
// carries the fix (distance, turn, time and the heading times the distance), and sightings
// correcting the fix and shrinking it, on a clock the test moves.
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

TEST(SightingError, ItsHeadingErrorTurnsTheRobotAboutTheTag)
{
  const SightingNoise noise;
  const double r = 0.03 + 0.03 * 3.0;
  const double h = noise.heading_at(3.0);
  const struct
  {
    const char * what;
    Pose2D tag;
    PoseError expected;
  } cases[] = {
    // Turned about a tag 3 m ahead in x, the robot moves in y, against the turn.
    {"ahead in x", {3, 0, kPi}, {r * r, 0, r * r + 9 * h * h, 0, -3 * h * h, h * h}},
    {"ahead in y", {0, 3, -kPi / 2}, {r * r + 9 * h * h, 0, r * r, 3 * h * h, 0, h * h}},
    {"on the diagonal", {2.0 * std::sqrt(1.125), 2.0 * std::sqrt(1.125), 0},
      {r * r + 4.5 * h * h, -4.5 * h * h, r * r + 4.5 * h * h, 2.0 * std::sqrt(1.125) * h * h,
        -2.0 * std::sqrt(1.125) * h * h, h * h}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    const PoseError e = sighting_error(noise, {0, 0, 0}, c.tag, 3.0);
    EXPECT_NEAR(e.xx, c.expected.xx, 1e-12);
    EXPECT_NEAR(e.xy, c.expected.xy, 1e-12);
    EXPECT_NEAR(e.yy, c.expected.yy, 1e-12);
    EXPECT_NEAR(e.xt, c.expected.xt, 1e-12);
    EXPECT_NEAR(e.yt, c.expected.yt, 1e-12);
    EXPECT_NEAR(e.tt, c.expected.tt, 1e-12);
  }
}

namespace
{

struct Step
{
  double seconds;
  Pose2D odom;
};

// Sets the bound at the first step's pose and carries it through the rest.
void drive(
  Clocked & clocked, const std::vector<Step> & steps, bool imu, double map_odom_yaw = 0.0)
{
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clocked.now = static_cast<std::int64_t>(std::llround(steps[i].seconds * 1e9));
    clocked.bound.carry(steps[i].odom, imu, map_odom_yaw);
    if (i == 0) {
      clocked.bound.set(0.1, 0.05);
    }
  }
}

// A straight drive along odometry's x in `count` equal steps.
std::vector<Step> straight(double metres, double seconds, int count)
{
  std::vector<Step> steps{{0, {0, 0, 0}}};
  for (int i = 1; i <= count; ++i) {
    steps.push_back({seconds * i / count, {metres * i / count, 0, 0}});
  }
  return steps;
}

}  // namespace

TEST(FixBound, OdometryGrowsItByDistanceTurnTimeAndHeadingTimesDistance)
{
  // The wheels' heading: 0.03 rad per rad and 0.001 rad/s; the IMU's drift: 0.0002 rad/s.
  const BoundRates rates{0.04, 0.03, 0.001, 0.0002};
  // Set at 0.1 m (0.005 m^2 in each of x and y) and 0.05 rad.
  const struct
  {
    const char * what;
    std::vector<Step> steps;  // after the first, which starts the count
    double xx;
    double yy;
    double heading;
    bool imu = false;  // the IMU steers the heading
  } cases[] = {
    // 2 m straight: the scale's 0.04 per metre along, the heading's 0.05 across, each of the
    // set part's independent; the heading grows by 0.01 rad over the 10 s after the step.
    {"a straight drive", straight(2, 10, 1), 0.005 + 0.0064, 0.005 + 0.01, 0.06},
    // In a hundred steps the same: the scale and the heading err the same way all along.
    {"in a hundred steps", straight(2, 0, 100), 0.005 + 0.0064, 0.005 + 0.01, 0.05},
    // The heading grew after the first metre: the second drove on 0.055 rad, in line with the
    // 0.05 of the first.
    {"in two steps", straight(2, 10, 2), 0.005 + 0.0064, 0.005 + std::pow(0.05 + 0.055, 2), 0.06},
    // A turn of 1 rad in place: 0.03 rad; no distance.
    {"a turn in place", {{0, {0, 0, 0}}, {0, {0, 0, 1.0}}}, 0.005, 0.005, 0.05 + 0.03},
    // Turned across +-180 degrees: the short way, 0.2 rad.
    {"a turn across the wrap", {{0, {0, 0, 3.04}}, {0, {0, 0, -3.04}}}, 0.005, 0.005,
      0.05 + 0.03 * (2 * kPi - 6.08)},
    {"standing for a minute", {{0, {1, 1, 0}}, {60, {1, 1, 0}}}, 0.005, 0.005, 0.05 + 0.06},
    // The first pose only starts the count: the fix was set where odometry stood.
    {"one pose", {{0, {5, 5, 1}}}, 0.005, 0.005, 0.05},
    // Simulated time started again: that step only starts the count anew.
    {"the clock went back", {{10, {0, 0, 0}}, {5, {1, 0, 0}}, {6, {2, 0, 0}}},
      0.005 + 0.0016, 0.005 + 0.0025, 0.05 + 0.001},
    // While the IMU steers the heading a turn adds nothing; its drift, the same all along, adds
    // 0.0002 rad/s in full over the 100 s, independent of the heading's set part.
    {"standing on the IMU", straight(0, 100, 100), 0.005, 0.005, std::hypot(0.05, 0.02), true},
    {"a turn in place on the IMU", {{0, {0, 0, 0}}, {5, {0, 0, 1.0}}}, 0.005, 0.005,
      std::hypot(0.05, 0.001), true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    Clocked clocked(rates);
    drive(clocked, c.steps, c.imu);
    const PoseError e = clocked.bound.pose_error();
    EXPECT_NEAR(e.xx, c.xx, 1e-9);
    EXPECT_NEAR(e.yy, c.yy, 1e-9);
    EXPECT_NEAR(clocked.bound.position(), std::sqrt(c.xx + c.yy), 1e-9);
    EXPECT_NEAR(clocked.bound.heading(), c.heading, 1e-9);
  }
}

TEST(FixBound, MapHeadingOfOdometryTurnsWhereTheErrorsLie)
{
  const BoundRates rates{0.04, 0.03, 0.001, 0.0002};
  // Odometry's x is the map's y: the scale errs along y and the heading across x.
  Clocked clocked(rates);
  drive(clocked, straight(2, 0, 1), false, kPi / 2);
  const PoseError e = clocked.bound.pose_error();
  EXPECT_NEAR(e.xx, 0.005 + 0.01, 1e-9);
  EXPECT_NEAR(e.yy, 0.005 + 0.0064, 1e-9);
  // A heading error to the left puts the robot at -x, a longer step at +y.
  EXPECT_NEAR(e.xt, -2 * 0.0025, 1e-9);
  EXPECT_NEAR(e.yt, 0.0, 1e-12);
}

TEST(FixBound, LearnedRatesHoldWhatTheScaleDidWithIt)
{
  // 2 m at 0.04 per metre, then the scale is known to 0.02: the first 2 m keep their 0.08 m,
  // and the next 2 m add 0.04 m the same way: (0.08 + 0.04)^2 on top of the set part.
  Clocked clocked(BoundRates{0.04, 0.03, 0.001, 0.0002});
  drive(clocked, straight(2, 0, 1), false);
  clocked.bound.set_rates(BoundRates{0.02, 0.03, 0.001, 0.0002});
  clocked.bound.carry({4, 0, 0}, false, 0.0);
  EXPECT_NEAR(clocked.bound.pose_error().xx, 0.005 + std::pow(0.08 + 0.04, 2), 1e-9);
}

TEST(FixBound, KeptHeadingTurnsThePositionAboutTheTags)
{
  // A fix 3 m before its tag that keeps a heading of 0.05 rad: the heading's error turns it
  // about the tag. Driving to the tag takes that part away again; driving from it doubles it.
  const struct
  {
    const char * what;
    double to_x;
    double yy;
  } cases[] = {
    {"standing", 0.0, 0.0002 + 9 * 0.0025},
    {"driven to the tag", 3.0, 0.0002},
    {"driven away from it", -3.0, 0.0002 + 36 * 0.0025},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    Clocked clocked(BoundRates{0.0, 0.0, 0.0, 0.0});
    clocked.bound.carry({0, 0, 0}, true, 0.0);
    clocked.bound.set(0.1, 0.05);
    clocked.bound.keep_heading(0.02, 3.0, 0.0);
    EXPECT_NEAR(clocked.bound.heading(), 0.05, 1e-12);
    clocked.bound.carry({c.to_x, 0, 0}, true, 0.0);
    EXPECT_NEAR(clocked.bound.pose_error().xx, 0.0002, 1e-12);
    EXPECT_NEAR(clocked.bound.pose_error().yy, c.yy, 1e-12);
  }
  // Without a fix there is no heading to keep.
  Clocked unknown;
  unknown.bound.keep_heading(0.2, 3.0, 0.0);
  EXPECT_NEAR(unknown.bound.position(), 0.2, 1e-12);
  EXPECT_EQ(unknown.bound.heading(), 0.0);
}

TEST(FixBound, UnknownUntilSetAndNothingGrowsWithoutAFix)
{
  Clocked clocked;
  EXPECT_FALSE(clocked.bound.known());
  clocked.bound.carry({0, 0, 0}, false, 0.0);
  clocked.now = 10'000'000'000;
  clocked.bound.carry({5, 0, 1}, false, 0.0);
  EXPECT_EQ(clocked.bound.position(), 0.0);
  EXPECT_EQ(clocked.bound.heading(), 0.0);
  // Set after that drive: it carries from the last pose, not from the first.
  clocked.bound.set(0.2, 0.01);
  EXPECT_TRUE(clocked.bound.known());
  clocked.bound.carry({5, 0, 1}, false, 0.0);
  EXPECT_NEAR(clocked.bound.position(), 0.2, 1e-12);
  // Out-of-range values: negative is none, the heading at most pi.
  clocked.bound.set(-1.0, 7.0);
  EXPECT_EQ(clocked.bound.position(), 0.0);
  EXPECT_NEAR(clocked.bound.heading(), kPi, 1e-12);
  // A heading that grows past pi stops there.
  clocked.now += 1'000'000'000'000;
  clocked.bound.carry({5, 0, 1}, false, 0.0);
  EXPECT_NEAR(clocked.bound.heading(), kPi, 1e-12);
  // Widened, it grows to what is asked and keeps what is larger.
  clocked.bound.set(0.1, 0.05);
  clocked.bound.widen(0.3, 0.01);
  EXPECT_NEAR(clocked.bound.position(), 0.3, 1e-12);
  EXPECT_NEAR(clocked.bound.heading(), 0.05, 1e-12);
  clocked.bound.forget();
  EXPECT_FALSE(clocked.bound.known());
  EXPECT_EQ(clocked.bound.position(), 0.0);
}

TEST(FixBound, SightingsAverageDownAsIndependentErrorsDo)
{
  // Uncapped, N sightings of 0.1 m and 0.02 rad leave a Kalman filter's 1 / (1 / P + N / R).
  const PoseError sighting{0.005, 0.0, 0.005, 0.0, 0.0, 0.0004};
  Clocked clocked(BoundRates{0.0, 0.0, 0.0, 0.0});
  clocked.bound.set(0.4, 0.1);
  for (int i = 0; i < 50; ++i) {
    clocked.bound.correct({0, 0, 0}, {0.01, 0, 0.001}, sighting, 1.0, 1.0);
  }
  EXPECT_NEAR(clocked.bound.pose_error().xx, 1.0 / (1.0 / 0.08 + 50 / 0.005), 1e-12);
  EXPECT_NEAR(clocked.bound.pose_error().tt, 1.0 / (1.0 / 0.01 + 50 / 0.0004), 1e-12);
  // Capped at 0.35, the first shares are cut; the bound still shrinks, by the share taken.
  Clocked capped(BoundRates{0.0, 0.0, 0.0, 0.0});
  capped.bound.set(0.4, 0.1);
  const FixBound::Correction first =
    capped.bound.correct({0, 0, 0}, {1.0, 0, 0.1}, sighting, 0.35, 0.35);
  EXPECT_NEAR(first.position_share, 0.35, 1e-12);
  EXPECT_NEAR(first.heading_share, 0.35, 1e-12);
  EXPECT_NEAR(first.fix.x, 0.35, 1e-12);
  EXPECT_NEAR(first.fix.yaw, 0.035, 1e-12);
  EXPECT_NEAR(capped.bound.pose_error().xx, 0.65 * 0.65 * 0.08 + 0.35 * 0.35 * 0.005, 1e-12);
}

TEST(FixBound, ASightingSidewaysAfterADriveTellsTheHeading)
{
  // A sighting with a loose heading puts the robot 0.1 m to the left of the fix. After 5 m on a
  // heading off by up to 2 degrees that is most likely the heading's doing: the heading turns
  // left too and its bound shrinks. Standing where the fix was set, it tells nothing of it.
  const PoseError sighting{0.0004, 0.0, 0.0004, 0.0, 0.0, std::pow(20 * kDegree, 2)};
  const struct
  {
    const char * what;
    double driven;
    bool heading_turns;
  } cases[] = {{"after 5 m", 5.0, true}, {"standing", 0.0, false}};
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    Clocked clocked(BoundRates{0.0, 0.0, 0.0, 0.0});
    clocked.bound.carry({0, 0, 0}, true, 0.0);
    clocked.bound.set(0.05, 2 * kDegree);
    clocked.bound.carry({c.driven, 0, 0}, true, 0.0);
    const Pose2D current{c.driven, 0.0, 0.0};
    const FixBound::Correction corrected =
      clocked.bound.correct(current, {c.driven, 0.1, 0.0}, sighting, 1.0, 1.0);
    EXPECT_GT(corrected.fix.y, 0.05);
    if (c.heading_turns) {
      EXPECT_GT(corrected.fix.yaw, 0.5 * 0.1 / 5.0);
      EXPECT_LT(clocked.bound.heading(), 1.0 * kDegree);
    } else {
      // Only the sighting's own loose heading weighs on it.
      EXPECT_NEAR(corrected.fix.yaw, 0.0, 1e-12);
      EXPECT_NEAR(
        clocked.bound.heading(), 2 * kDegree * 20 * kDegree / std::hypot(2 * kDegree, 20 * kDegree),
        1e-9);
    }
  }
}

TEST(FixBound, WithoutABoundTheCapsMoveTheFixTheShorterWay)
{
  Clocked clocked;
  const Pose2D current{1.0, -2.0, 170.0 * kDegree};
  const Pose2D candidate{3.0, 2.0, -170.0 * kDegree};
  const struct
  {
    const char * what;
    double position;
    double heading;
    Pose2D expected;
  } cases[] = {
    // A quarter of the 20 degree turn across +-180, not of the 340 degree one back round.
    {"a quarter", 0.5, 0.25, {2.0, 0.0, 175.0 * kDegree}},
    {"past +-180", 0.5, 0.75, {2.0, 0.0, -175.0 * kDegree}},
    {"whole", 1.0, 1.0, candidate},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    const FixBound::Correction got =
      clocked.bound.correct(current, candidate, PoseError{}, c.position, c.heading);
    EXPECT_NEAR(got.fix.x, c.expected.x, 1e-12);
    EXPECT_NEAR(got.fix.y, c.expected.y, 1e-12);
    EXPECT_NEAR(got.fix.yaw, c.expected.yaw, 1e-12);
    EXPECT_FALSE(clocked.bound.known());
  }
  // A bound of nothing against a sighting of no error: nothing to weigh, the fix stays.
  clocked.bound.set(0.0, 0.0);
  const FixBound::Correction exact =
    clocked.bound.correct(current, candidate, PoseError{}, 0.35, 0.35);
  EXPECT_NEAR(exact.fix.x, current.x, 1e-12);
  EXPECT_EQ(exact.position_share, 0.0);
}

TEST(FixBound, SightingsTeachTheImusDriftWhileItIsLearned)
{
  // A robot stands on the IMU, whose heading gains 0.0003 rad/s over the truth. Every 5 s a
  // sighting sees the heading within a degree. Learned, the drift comes out of the heading;
  // what is not known of it stays inside the bound all along. Not learned, nothing is taken
  // out and the heading bound grows at the declared 0.0006 rad/s between sightings.
  constexpr double kDrift = 0.0003;
  for (const bool learned : {true, false}) {
    SCOPED_TRACE(learned);
    Clocked clocked(BoundRates{0.0, 0.0, 0.0, 0.0006});
    if (learned) {
      clocked.bound.learn_drift(0.0001);
    }
    clocked.bound.carry({0, 0, 0}, true, 0.0);
    clocked.bound.set(0.05, 2 * kDegree);
    const PoseError sighting{0.0004, 0.0, 0.0004, 0.0, 0.0, std::pow(3 * kDegree, 2)};
    double error = 0.0;  // the truth's heading less the fix's
    double worst = 0.0;  // the error over the heading bound
    for (int second = 1; second <= 900; ++second) {
      clocked.now = second * 1'000'000'000LL;
      const double turn = clocked.bound.carry({0, 0, 0}, true, 0.0);
      error -= kDrift + turn;
      if (second % 5 == 0) {
        const double noise = 1.0 * kDegree * std::sin(1.3 * second);
        const FixBound::Correction corrected =
          clocked.bound.correct({0, 0, 0}, {0, 0, error + noise}, sighting, 0.35, 0.35);
        error -= corrected.fix.yaw;
      }
      worst = std::max(worst, std::abs(error) / clocked.bound.heading());
    }
    EXPECT_LT(worst, 1.0);
    if (learned) {
      EXPECT_NEAR(clocked.bound.drift(), kDrift, 0.0001);
      EXPECT_LT(clocked.bound.drift_bound(), 0.0006);
      EXPECT_GE(clocked.bound.drift_bound(), 0.0001);
      // A new fix keeps what was learned.
      clocked.bound.set(0.05, 2 * kDegree);
      EXPECT_LT(clocked.bound.drift_bound(), 0.0006);
    } else {
      EXPECT_EQ(clocked.bound.drift(), 0.0);
      EXPECT_NEAR(clocked.bound.drift_bound(), 0.0006, 1e-15);
    }
  }
}
