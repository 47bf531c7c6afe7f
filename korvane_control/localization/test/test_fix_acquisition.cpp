// The first fix, the jump gate and re-acquisition of a wrong fix, candidate by candidate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane_localization/fix_acquisition.hpp"

using namespace korvane_localization;
using Outcome = FixAcquisition::Outcome;

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// A candidate of `tag` at `seconds`: the robot at (x, y, yaw_deg) in the map while odometry
// has it at `odom`.
FixCandidate sighting(
  std::int64_t tag, double seconds, double x, double y, double yaw_deg = 0.0,
  Pose2D odom = {0.0, 0.0, 0.0})
{
  return FixCandidate{
    tag, static_cast<std::int64_t>(std::llround(seconds * 1e9)), Pose2D{x, y, yaw_deg * kDegree},
    odom};
}

const char * name(Outcome outcome)
{
  switch (outcome) {
    case Outcome::held: return "held";
    case Outcome::first_fix: return "first_fix";
    case Outcome::accepted: return "accepted";
    case Outcome::rejected: return "rejected";
    case Outcome::reacquired: return "reacquired";
  }
  return "?";
}

// The outcomes of a run of candidates against a fixed present estimate.
std::vector<std::string> outcomes(
  FixAcquisition & acquisition, const std::vector<FixCandidate> & candidates, bool have_fix,
  const Pose2D & current = {0.0, 0.0, 0.0})
{
  std::vector<std::string> seen;
  for (const FixCandidate & candidate : candidates) {
    seen.push_back(name(acquisition.consider(candidate, current, have_fix).outcome));
  }
  return seen;
}

}  // namespace

TEST(FixAcquisition, FirstFixNeedsTwoAgreeingCandidates)
{
  struct Case
  {
    const char * what;
    JumpLimits limits;
    std::vector<FixCandidate> candidates;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
    {"a lone candidate is held", {}, {sighting(5, 0.0, 1, 0)}, {"held"}},
    {"the next candidate within the gate is the fix", {},
      {sighting(5, 0.0, 1, 0), sighting(5, 0.1, 1.1, 0.1, 5)}, {"held", "first_fix"}},
    {"a disagreeing one is held in its place", {},
      {sighting(5, 0.0, 7, 0), sighting(15, 0.5, 1, 0), sighting(16, 0.6, 1, 0.05)},
      {"held", "held", "first_fix"}},
    {"a yaw beyond the gate disagrees", {},
      {sighting(5, 0.0, 1, 0), sighting(5, 0.1, 1, 0, 46)}, {"held", "held"}},
    {"exactly at the translation limit agrees", {},
      {sighting(5, 0.0, 1, 0), sighting(5, 0.1, 1.75, 0)}, {"held", "first_fix"}},
    {"switched-off limits agree whatever the distance", {0.0, -1.0},
      {sighting(5, 0.0, 1, 0), sighting(5, 0.1, 11, 0, 170)}, {"held", "first_fix"}},
    // The robot drove 1 m between them on odometry: the same map to odom.
    {"motion between the candidates is not a disagreement", {},
      {sighting(5, 0.0, 1, 0), sighting(7, 2.0, 2, 0, 0, {1, 0, 0})}, {"held", "first_fix"}},
    // Odometry moved 1 m, the sightings say the robot stood still.
    {"odometry that contradicts them is", {},
      {sighting(5, 0.0, 1, 0), sighting(7, 2.0, 1, 0, 0, {1, 0, 0})}, {"held", "held"}},
  };
  for (const Case & c : cases) {
    FixAcquisition acquisition(c.limits);
    EXPECT_EQ(outcomes(acquisition, c.candidates, false), c.expected) << c.what;
  }
}

TEST(FixAcquisition, JumpGateAfterTheFix)
{
  struct Case
  {
    const char * what;
    JumpLimits limits;
    Pose2D current;
    FixCandidate candidate;
    Outcome outcome;
    JumpExcess excess;
    Correction correction;
  };
  const std::vector<Case> cases = {
    {"exactly 0.75 m passes", {}, {0, 0, 0}, sighting(5, 0, 0.75, 0), Outcome::accepted,
      JumpExcess::none, {0.75, 0.0}},
    {"1.0 m is a translation jump", {}, {0, 0, 0}, sighting(5, 0, 1.0, 0), Outcome::rejected,
      JumpExcess::translation, {1.0, 0.0}},
    {"50 degrees is a yaw jump", {}, {0, 0, 0}, sighting(5, 0, 0, 0, 50), Outcome::rejected,
      JumpExcess::yaw, {0.0, 50.0}},
    {"beyond both: translation", {}, {0, 0, 0}, sighting(5, 0, 1.0, 0, 50), Outcome::rejected,
      JumpExcess::translation, {1.0, 50.0}},
    {"switched off: anything passes", {0.0, 0.0}, {0, 0, 0}, sighting(5, 0, 9, 0, 170),
      Outcome::accepted, JumpExcess::none, {9.0, 170.0}},
    {"yaw measured across the wrap", {}, {0, 0, 179 * kDegree}, sighting(5, 0, 0, 0, -179),
      Outcome::accepted, JumpExcess::none, {0.0, 2.0}},
  };
  for (const Case & c : cases) {
    FixAcquisition acquisition(c.limits);
    const auto verdict = acquisition.consider(c.candidate, c.current, true);
    EXPECT_EQ(name(verdict.outcome), std::string(name(c.outcome))) << c.what;
    EXPECT_EQ(verdict.excess, c.excess) << c.what;
    EXPECT_NEAR(verdict.correction.distance, c.correction.distance, 1e-9) << c.what;
    EXPECT_NEAR(verdict.correction.yaw_deg, c.correction.yaw_deg, 1e-9) << c.what;
  }
}

// The present estimate puts the robot at the origin; the sightings put it 3 m on.
TEST(FixAcquisition, ReacquisitionNeedsTwoTagsSixSightingsAndTwoSeconds)
{
  struct Case
  {
    const char * what;
    std::vector<FixCandidate> candidates;
    // The index of the candidate taken as the fix, with the sightings and tags reported.
    std::optional<std::size_t> taken;
    std::size_t sightings;
    std::vector<std::int64_t> tags;
  };
  auto alternating = [](std::size_t count, double every, double x = 3.0) {
      std::vector<FixCandidate> run;
      for (std::size_t i = 0; i < count; ++i) {
        run.push_back(sighting(i % 2 ? 16 : 15, i * every, x, 0.02 * (i % 3)));
      }
      return run;
    };
  std::vector<FixCandidate> with_accept = alternating(4, 0.4);
  with_accept.push_back(sighting(15, 1.6, 0.1, 0));  // agrees with the present estimate
  for (int i = 0; i < 7; ++i) {
    with_accept.push_back(sighting(i % 2 ? 15 : 16, 2.0 + 0.4 * i, 3, 0));
  }
  std::vector<FixCandidate> with_outlier = alternating(3, 0.4);
  with_outlier.push_back(sighting(7, 1.0, -6, 4, 90));
  for (std::size_t i = 3; i < 6; ++i) {
    with_outlier.push_back(sighting(i % 2 ? 16 : 15, i * 0.4, 3, 0));
  }
  std::vector<FixCandidate> driving;
  for (int i = 0; i < 6; ++i) {
    // 0.4 m driven between sightings; the map to odom they give stays (3, 0, 0).
    driving.push_back(sighting(i % 2 ? 16 : 15, i * 0.4, 3 + 0.4 * i, 0, 0, {0.4 * i, 0, 0}));
  }
  const std::vector<Case> cases = {
    {"two tags, six sightings over 2 s", alternating(6, 0.4), 5, 6, {15, 16}},
    {"six sightings over 1.9 s wait for the seventh", alternating(7, 0.38), 6, 7, {15, 16}},
    {"five over 3 s wait for the sixth", alternating(6, 0.75), 5, 6, {15, 16}},
    {"one tag seen 30 times over 6 s never", [] {
        std::vector<FixCandidate> run;
        for (int i = 0; i < 30; ++i) {
          run.push_back(sighting(5, i * 0.2, 3, 0));
        }
        return run;
      }(), std::nullopt, 0, {}},
    {"an accepted candidate starts the span again", with_accept, 10, 6, {15, 16}},
    {"an outlier neither joins nor blocks", with_outlier, 6, 6, {15, 16}},
    // Within the gate of the newest on either side, 1.4 m from each other.
    {"members must agree with each other, not only with the newest", {
        sighting(15, 0.0, 2.7, 0), sighting(16, 0.5, 4.1, 0), sighting(15, 1.0, 2.7, 0),
        sighting(16, 1.5, 4.1, 0), sighting(15, 2.0, 2.7, 0), sighting(16, 2.5, 3.4, 0)},
      std::nullopt, 0, {}},
    {"sightings older than 10 s are gone", {
        sighting(15, 0.0, 3, 0), sighting(15, 0.5, 3, 0), sighting(15, 1.0, 3, 0),
        sighting(16, 10.6, 3, 0), sighting(16, 11.1, 3, 0), sighting(16, 12.6, 3, 0)},
      std::nullopt, 0, {}},
    {"the robot's motion between sightings does not spread them", driving, 5, 6, {15, 16}},
  };
  for (const Case & c : cases) {
    FixAcquisition acquisition(JumpLimits{});
    std::optional<std::size_t> taken;
    FixAcquisition::Verdict taken_verdict;
    for (std::size_t i = 0; i < c.candidates.size(); ++i) {
      const auto verdict = acquisition.consider(c.candidates[i], Pose2D{0, 0, 0}, true);
      if (verdict.outcome == Outcome::reacquired && !taken) {
        taken = i;
        taken_verdict = verdict;
      }
    }
    EXPECT_EQ(taken, c.taken) << c.what;
    if (c.taken && taken) {
      EXPECT_EQ(taken_verdict.sightings, c.sightings) << c.what;
      EXPECT_EQ(taken_verdict.tag_ids, c.tags) << c.what;
    }
  }
}

TEST(FixAcquisition, ReacquisitionStartsAfresh)
{
  // Taken once, the kept sightings are gone: the next rejected ones gather anew.
  FixAcquisition acquisition(JumpLimits{});
  std::vector<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    seen.push_back(
      name(acquisition.consider(sighting(i % 2 ? 16 : 15, i * 0.4, 3, 0), {0, 0, 0}, true)
      .outcome));
  }
  EXPECT_EQ(
    seen, (std::vector<std::string>{"rejected", "rejected", "rejected", "rejected", "rejected",
      "reacquired", "rejected", "rejected"}));
}

TEST(FixAcquisition, RejectionLinesAtMostEveryTwoSecondsWithTheirCount)
{
  FixAcquisition acquisition(JumpLimits{});
  struct Step
  {
    double seconds;
    std::optional<std::size_t> report;
  };
  // One tag only, so that nothing is re-acquired.
  const std::vector<Step> steps = {
    {0.0, 1}, {0.5, std::nullopt}, {1.0, std::nullopt}, {1.99, std::nullopt}, {2.0, 4},
    {2.5, std::nullopt}, {4.5, 2},
    // Simulated time started again: a report is due at once.
    {1.0, 1}, {1.5, std::nullopt}};
  for (const Step & step : steps) {
    const auto verdict =
      acquisition.consider(sighting(5, step.seconds, 3, 0), Pose2D{0, 0, 0}, true);
    ASSERT_EQ(verdict.outcome, Outcome::rejected);
    EXPECT_EQ(verdict.report, step.report) << step.seconds;
  }
}

TEST(FixPose, AcceptedBlendsTheShorterWayOthersTakeTheCandidateOrKeepTheFix)
{
  const Pose2D current{1.0, -2.0, 170.0 * kDegree};
  const Pose2D candidate{3.0, 2.0, -170.0 * kDegree};
  const struct
  {
    const char * what;
    Outcome outcome;
    BlendFactors factors;
    Pose2D expected;
  } cases[] = {
    // A quarter of the 20 degree turn across +-180, not of the 340 degree one back round.
    {"accepted", Outcome::accepted, {0.5, 0.25}, {2.0, 0.0, 175.0 * kDegree}},
    {"accepted past +-180", Outcome::accepted, {0.5, 0.75}, {2.0, 0.0, -175.0 * kDegree}},
    {"accepted whole", Outcome::accepted, {1.0, 1.0}, candidate},
    {"first fix", Outcome::first_fix, {0.5, 0.25}, candidate},
    {"re-acquired", Outcome::reacquired, {0.5, 0.25}, candidate},
    {"held", Outcome::held, {0.5, 0.25}, current},
    {"rejected", Outcome::rejected, {0.5, 0.25}, current},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    const Pose2D got = fix_pose(c.outcome, current, candidate, c.factors);
    EXPECT_NEAR(got.x, c.expected.x, 1e-12);
    EXPECT_NEAR(got.y, c.expected.y, 1e-12);
    EXPECT_NEAR(got.yaw, c.expected.yaw, 1e-12);
  }
}
