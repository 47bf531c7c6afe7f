/*
 * Checks the arithmetic and timing rules of driving to a pose by calling them directly with plain
 * numbers, without a ROS node, a clock or threads. Time is passed in as nanosecond counts, so a
 * case can sit one nanosecond either side of a limit. Many inputs lie exactly on a limit and
 * thereby fix which side the limit belongs to. The two stale-input watchers keep state from call
 * to call, so the order of their calls is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvane_route_follower/go_to_pose.hpp"

namespace rf = korvane_route_follower;

namespace
{

// The node's default gains and limits.
rf::ControlGains default_gains()
{
  // The expected commands in the table below repeat these numbers as literals, so a change here
  // must be made there too. Note that 0.7 is both the angular limit and the linear gain.
  rf::ControlGains gains;
  gains.yaw_tolerance = 0.20;
  gains.max_linear = 0.18;
  gains.max_angular = 0.7;
  gains.k_linear = 0.7;
  gains.k_angular = 1.8;
  return gains;
}

}  // namespace

TEST(GoToPoseStep, ModesAndBoundaries)
{
  struct Case
  {
    const char * what;
    // Filled by position in the rows: x, y, yaw, radius, heading threshold, skip flag and, in the
    // last rows only, the run-on distance to the stop.
    rf::LegTarget target;
    rf::PlanarPose current;
    rf::ControlStep expected;
  };
  // Goes through sine, cosine and atan2, as a bearing worked out from the target's coordinates
  // would. A literal 0.3 could differ in the last bit and put the row on the wrong side of the
  // threshold.
  const double bearing = std::atan2(std::sin(0.3), std::cos(0.3));
  // Worked values: the final turn asks for 1.8 * -3.0 = -5.4 and is cut to -0.7. At 0.05 m the
  // gain gives 0.035, so the floor lifts it to 0.04. In the heading factor row 0.18 * 0.2 = 0.036
  // lies below that floor, so the floor applies before the factor, not after it. With a run-on of
  // 0.1 the distance is 0.08 + 0.1 = 0.18 m, giving 0.126; with 2.0 it is 2.08 m, giving 1.456,
  // cut to 0.18.
  const std::vector<Case> cases = {
    {"distance equal to the radius counts inside, aligned",
      {0.5, 0.0, 0.0, 0.5, 1.25, false}, {0.0, 0.0, 0.0}, {true, 0.0, 0.0}},
    {"yaw error equal to the tolerance is aligned",
      {0.0, 0.0, 0.20, 0.1, 1.25, false}, {0.0, 0.0, 0.0}, {true, 0.0, 0.0}},
    {"yaw error beyond the tolerance turns in place",
      {0.0, 0.0, 0.25, 0.1, 1.25, false}, {0.0, 0.0, 0.0}, {false, 0.0, 1.8 * 0.25}},
    {"final turn bounded by max_angular",
      {0.0, 0.0, -3.0, 0.1, 1.25, false}, {0.0, 0.0, 0.0}, {false, 0.0, -0.7}},
    {"skip_yaw_align ends inside the radius whatever the heading",
      {0.0, 0.0, 3.0, 0.1, 1.25, true}, {0.05, 0.0, 0.0}, {true, 0.0, 0.0}},
    {"heading error beyond the threshold turns without moving",
      {0.0, 1.0, 0.0, 0.1, 0.35, false}, {0.0, 0.0, 0.0}, {false, 0.0, 0.7}},
    // 0.3 rad off the target's bearing; the threshold is exactly that.
    {"heading error equal to the threshold still drives",
      {std::cos(0.3), std::sin(0.3), 0.0, 0.1, bearing, false}, {0.0, 0.0, 0.0},
      {false, 0.18 * std::cos(bearing), 1.8 * bearing}},
    {"close to the target the 0.04 floor holds",
      {0.05, 0.0, 0.0, 0.01, 1.25, false}, {0.0, 0.0, 0.0}, {false, 0.04, 0.0}},
    {"proportional between floor and limit",
      {0.2, 0.0, 0.0, 0.01, 1.25, false}, {0.0, 0.0, 0.0}, {false, 0.7 * 0.2, 0.0}},
    // 1.5 rad off with a threshold of 1.6: cos 1.5 is below 0.2, so the factor is 0.2.
    {"heading factor never below 0.2",
      {std::cos(1.5), std::sin(1.5), 0.0, 0.01, 1.6, false}, {0.0, 0.0, 0.0},
      {false, 0.18 * 0.2, 0.7}},
    {"zero radius: only distance 0 is inside",
      {1e-9, 0.0, 0.0, 0.0, 1.25, true}, {0.0, 0.0, 0.0}, {false, 0.04, 0.0}},
    // A step of a straight stretch: the speed of the distance to the stop beyond it.
    {"a step 2 m short of its stop drives at the limit",
      {0.08, 0.0, 0.0, 0.035, 0.35, true, 2.0}, {0.0, 0.0, 0.0}, {false, 0.18, 0.0}},
    {"a step 0.1 m short of its stop slows as its stop nears",
      {0.08, 0.0, 0.0, 0.035, 0.35, true, 0.1}, {0.0, 0.0, 0.0}, {false, 0.7 * 0.18, 0.0}},
    {"a step at its stop slows for the step alone",
      {0.08, 0.0, 0.0, 0.035, 0.35, true, 0.0}, {0.0, 0.0, 0.0}, {false, 0.7 * 0.08, 0.0}},
    {"a run-on that is not a number counts as none",
      {0.08, 0.0, 0.0, 0.035, 0.35, true, std::nan("")}, {0.0, 0.0, 0.0},
      {false, 0.7 * 0.08, 0.0}},
  };
  for (const Case & c : cases) {
    const rf::ControlStep step = rf::go_to_pose_step(default_gains(), c.target, c.current);
    EXPECT_EQ(step.reached, c.expected.reached) << c.what;
    // A NaN speed fails this comparison as well, which is what the row with the NaN run-on relies
    // on.
    EXPECT_NEAR(step.linear_x, c.expected.linear_x, 1e-12) << c.what;
    EXPECT_NEAR(step.angular_z, c.expected.angular_z, 1e-12) << c.what;
  }
}

TEST(GoToPoseStep, LegSettings)
{
  EXPECT_EQ(rf::leg_xy_tolerance(std::nullopt, 0.12), 0.12);
  EXPECT_EQ(rf::leg_xy_tolerance(std::nullopt, -0.3), -0.3);  // the node's own, unbounded
  EXPECT_EQ(rf::leg_xy_tolerance(0.035, 0.12), 0.035);
  EXPECT_EQ(rf::leg_xy_tolerance(0.0, 0.12), 0.0);
  // Unlike the node's own tolerance, a negative value given for the leg is raised to zero.
  EXPECT_EQ(rf::leg_xy_tolerance(-1.0, 0.12), 0.0);
  EXPECT_EQ(rf::leg_heading_stop_threshold(std::nullopt), 1.25);
  EXPECT_EQ(rf::leg_heading_stop_threshold(0.35), 0.35);
  EXPECT_EQ(rf::leg_heading_stop_threshold(-0.1), 0.0);
  EXPECT_EQ(rf::control_period(20.0), 0.05);
  // Rates below 1 Hz are held to a period of 1 s: 0.5 Hz would otherwise give 2 s, and zero would
  // divide by zero.
  for (const double hz : {1.0, 0.5, 0.0, -3.0, std::nan("")}) {
    EXPECT_EQ(rf::control_period(hz), 1.0) << hz;
  }
}

TEST(DensifySegments, StepsOfAtMostTheSegmentLength)
{
  // 0.5 / 0.08 = 6.25 rounds up to 7 equal steps of about 0.071 m, rather than six full steps and
  // a short rest.
  const auto seven = rf::densify_segments({0.0, 0.0}, {{0.5, 0.0}}, 0.08);
  ASSERT_EQ(seven.size(), 7u);
  for (std::size_t i = 0; i < seven.size(); ++i) {
    EXPECT_NEAR(seven[i].x, 0.5 * static_cast<double>(i + 1) / 7.0, 1e-15) << i;
    EXPECT_EQ(seven[i].y, 0.0);
  }
  EXPECT_NEAR(seven.back().x, 0.5, 1e-15);

  // A waypoint at the start still yields one point, so a leg of no length is not dropped.
  const auto zero = rf::densify_segments({1.0, 2.0}, {{1.0, 2.0}}, 0.08);
  EXPECT_EQ(zero, (std::vector<rf::Position>{{1.0, 2.0}}));

  // Lengths under 0.01 count as 0.01: 0.1 / 0.01 = 10 steps, where 0.005 taken as given would make
  // 20.
  for (const double tiny : {0.01, 0.005, 0.0, -1.0}) {
    EXPECT_EQ(rf::densify_segments({0.0, 0.0}, {{0.0, 0.1}}, tiny).size(), 10u) << tiny;
  }

  // Each segment from the previous waypoint; the start is never part of the result.
  const auto two = rf::densify_segments({0.0, 0.0}, {{0.1, 0.0}, {0.1, 0.25}}, 0.1);
  // One step for the first 0.1 m, then 0.25 / 0.1 = 2.5 rounded up to three.
  ASSERT_EQ(two.size(), 4u);
  EXPECT_NEAR(two[0].x, 0.1, 1e-15);
  EXPECT_NEAR(two[1].y, 0.25 / 3.0, 1e-15);
  EXPECT_NEAR(two[3].y, 0.25, 1e-15);
  EXPECT_TRUE(rf::densify_segments({0.0, 0.0}, {}, 0.1).empty());
}

TEST(StaleVisionWarning, BeyondThreeSecondsAtMostEveryFive)
{
  constexpr std::int64_t s = 1'000'000'000;
  rf::StaleVisionWarning warning;
  EXPECT_FALSE(warning.check(100 * s, std::nullopt));  // no frame ever: no warning
  EXPECT_FALSE(warning.check(103 * s, 100 * s));  // exactly 3.0 s
  // The value returned is the frame's age in seconds, here 3.000000001.
  const auto first = warning.check(103 * s + 1, 100 * s);
  ASSERT_TRUE(first);
  EXPECT_NEAR(*first, 3.0, 1e-8);
  EXPECT_FALSE(warning.check(108 * s, 100 * s));  // 5 s after the first, less a nanosecond
  EXPECT_TRUE(warning.check(108 * s + 1, 100 * s));
  EXPECT_FALSE(warning.check(120 * s, 119 * s));  // fresh again
  // The frame is 11 s old and the last warning about 22 s back, so both conditions hold again.
  EXPECT_TRUE(warning.check(130 * s, 119 * s));
}

TEST(TransformAge, ZeroStampIsStaticAndTheFutureIsNow)
{
  constexpr std::int64_t s = 1'000'000'000;
  // No value differs from an age of 0.0: a zero stamp is not read as 500 s old.
  EXPECT_FALSE(rf::transform_age(0, 500 * s));  // a static chain
  EXPECT_EQ(rf::transform_age(100 * s, 100 * s + s / 2), 0.5);
  EXPECT_EQ(rf::transform_age(100 * s, 100 * s), 0.0);
  EXPECT_EQ(rf::transform_age(103 * s, 100 * s), 0.0);  // stamped ahead of this clock
}

TEST(StalePoseWatch, WarnsEveryTwoSecondsAndGivesUpAfterFive)
{
  constexpr std::int64_t s = 1'000'000'000;
  using Action = rf::StalePoseWatch::Action;
  // One watch runs through all the steps, so the rows must stay in order of time.
  rf::StalePoseWatch watch;
  struct Step
  {
    std::int64_t at;
    std::optional<Action> stale;  // absent: a fresh pose
  };
  // The second spell starts at 13.5 s, warns again at 15.5 s and 17.5 s, and gives up at 18.5 s,
  // exactly five seconds in. The warning at 19 s comes only 1.5 s after the last one, which shows
  // that giving up also resets the warning interval.
  const std::vector<Step> steps = {
    {10 * s, Action::warn}, {11 * s, Action::hold}, {12 * s - 1, Action::hold},
    {12 * s, Action::warn},
    // A fresh pose ends the spell: the next one starts again, with a warning.
    {13 * s, std::nullopt}, {13 * s + s / 2, Action::warn}, {15 * s, Action::hold},
    {15 * s + s / 2, Action::warn}, {17 * s + s / 2, Action::warn},
    {18 * s + s / 2 - 1, Action::hold}, {18 * s + s / 2, Action::give_up},
    // Given up, a new spell begins.
    {19 * s, Action::warn}};
  for (const Step & step : steps) {
    if (!step.stale) {
      watch.clear();
      continue;
    }
    EXPECT_EQ(watch.stale(step.at), *step.stale) << step.at;
  }
}
