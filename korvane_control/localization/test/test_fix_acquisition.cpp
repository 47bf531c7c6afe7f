// The first fix, the judgement of candidates against the fix's bound, confirmation, the sides
// tags take, the re-acquisition vote, ignored tags and the lost state with its end, candidate
// by candidate and over streams of a camera's candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane_localization/fix_acquisition.hpp"

using namespace korvane_localization;
using Outcome = FixAcquisition::Outcome;

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

std::int64_t nanoseconds(double seconds)
{
  return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

// A candidate of `tag` at `seconds`: the robot at (x, y, yaw_deg) in the map while odometry
// has it at `odom`, the tag `range` metres straight ahead of it.
FixCandidate sighting(
  std::int64_t tag, double seconds, double x, double y, double yaw_deg = 0.0,
  Pose2D odom = {0.0, 0.0, 0.0}, double range = 2.0)
{
  const double yaw = yaw_deg * kDegree;
  return FixCandidate{tag, nanoseconds(seconds), Pose2D{x, y, yaw}, odom,
    Pose2D{x + range * std::cos(yaw), y + range * std::sin(yaw), yaw + kPi}, range};
}

// The candidate of a sighting of the tag `range` metres straight ahead of a robot at `truth`
// whose heading it gets `heading_error_deg` wrong: the position it gives is turned about the
// tag by that error.
FixCandidate misjudged(
  std::int64_t tag, double seconds, const Pose2D & truth, double heading_error_deg, double range)
{
  const Pose2D tag_at{
    truth.x + range * std::cos(truth.yaw), truth.y + range * std::sin(truth.yaw),
    truth.yaw + kPi};
  const double yaw = truth.yaw + heading_error_deg * kDegree;
  return FixCandidate{tag, nanoseconds(seconds),
    Pose2D{tag_at.x - range * std::cos(yaw), tag_at.y - range * std::sin(yaw), yaw},
    Pose2D{0, 0, 0}, tag_at, range};
}

const char * name(Outcome outcome)
{
  switch (outcome) {
    case Outcome::held: return "held";
    case Outcome::first_fix: return "first_fix";
    case Outcome::accepted: return "accepted";
    case Outcome::rejected: return "rejected";
    case Outcome::reacquired: return "reacquired";
    case Outcome::lost: return "lost";
    case Outcome::ignored: return "ignored";
  }
  return "?";
}

// The acquisition on a clock that follows the candidates, carrying the bound with each
// candidate's odometry as the node does with the newest.
class Acquiring
{
public:
  explicit Acquiring(const AcquisitionSettings & settings = {})
  : acquisition(settings, [this] {return now_;}) {}
  Acquiring(const Acquiring &) = delete;
  Acquiring & operator=(const Acquiring &) = delete;

  FixAcquisition::Verdict consider(
    const FixCandidate & candidate, const Pose2D & current, bool have_fix)
  {
    now_ = candidate.time_ns;
    acquisition.carry(
      candidate.odom_base, false, normalize_yaw(current.yaw - candidate.odom_base.yaw));
    return acquisition.consider(candidate, current, have_fix);
  }

private:
  std::int64_t now_ = 0;

public:
  FixAcquisition acquisition;
};

// The outcomes of a run of candidates against a fixed present estimate.
std::vector<std::string> outcomes(
  Acquiring & acquiring, const std::vector<FixCandidate> & candidates, bool have_fix,
  const Pose2D & current = {0.0, 0.0, 0.0})
{
  std::vector<std::string> seen;
  for (const FixCandidate & candidate : candidates) {
    seen.push_back(name(acquiring.consider(candidate, current, have_fix).outcome));
  }
  return seen;
}

AcquisitionSettings with(JumpLimits limits, double lost_after_s = 30.0)
{
  AcquisitionSettings settings;
  settings.limits = limits;
  settings.lost_after_ns = lost_after_ns(lost_after_s);
  return settings;
}

std::vector<std::string> repeated(const char * outcome, std::size_t count)
{
  return std::vector<std::string>(count, outcome);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> & b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The position bound of the mean of `n` sightings at `range` with the default noise: each
// one's range error in x and y, and its heading error turned over the range.
double mean_position(double range, double n)
{
  const SightingNoise noise;
  const double r = noise.position_at(range, 0.0);
  return std::sqrt(2 * r * r + std::pow(range * noise.heading_at(range), 2)) / std::sqrt(n);
}

}  // namespace

TEST(FixAcquisition, FirstFixNeedsTwoTagsOrOneTagForASecond)
{
  struct Case
  {
    const char * what;
    JumpLimits limits;
    std::vector<FixCandidate> candidates;
    std::vector<std::string> expected;
  };
  std::vector<FixCandidate> one_tag_second;
  for (int i = 0; i <= 4; ++i) {
    one_tag_second.push_back(sighting(5, 0.25 * i, 1.0 + 0.01 * i, 0));
  }
  std::vector<FixCandidate> one_tag_short;
  for (int i = 0; i < 14; ++i) {
    one_tag_short.push_back(sighting(5, i / 15.0, 1.0, 0));
  }
  const std::vector<Case> cases = {
    {"a lone candidate is held", {}, {sighting(5, 0.0, 1, 0)}, {"held"}},
    {"a misread id in three documents in a row is held", {},
      {sighting(9, 0.0, 11, 0), sighting(9, 1 / 15.0, 11, 0), sighting(9, 2 / 15.0, 11, 0)},
      repeated("held", 3)},
    {"one tag over 1 s and 5 candidates is the fix", {}, one_tag_second,
      repeated("held", 4) + std::vector<std::string>{"first_fix"}},
    {"one tag over 1.5 s and 4 candidates is not", {},
      {sighting(5, 0.0, 1, 0), sighting(5, 0.5, 1, 0), sighting(5, 1.0, 1, 0),
        sighting(5, 1.5, 1, 0)}, repeated("held", 4)},
    {"nor 14 candidates of one tag over 0.87 s", {}, one_tag_short, repeated("held", 14)},
    {"a candidate of a second tag within the gate is the fix", {},
      {sighting(5, 0.0, 1, 0), sighting(7, 0.1, 1.1, 0.1, 5)}, {"held", "first_fix"}},
    {"a disagreeing one is held beside them", {},
      {sighting(5, 0.0, 7, 0), sighting(15, 0.5, 1, 0), sighting(16, 0.6, 1, 0.05)},
      {"held", "held", "first_fix"}},
    {"a yaw beyond the gate disagrees", {},
      {sighting(5, 0.0, 1, 0), sighting(7, 0.1, 1, 0, 46)}, {"held", "held"}},
    {"exactly at the translation limit agrees", {},
      {sighting(5, 0.0, 1, 0), sighting(7, 0.1, 1.75, 0)}, {"held", "first_fix"}},
    {"switched-off limits agree whatever the distance", {0.0, -1.0},
      {sighting(5, 0.0, 1, 0), sighting(7, 0.1, 11, 0, 170)}, {"held", "first_fix"}},
    // The robot drove 1 m between them on odometry: the same map to odom.
    {"motion between the candidates is not a disagreement", {},
      {sighting(5, 0.0, 1, 0), sighting(7, 2.0, 2, 0, 0, {1, 0, 0})}, {"held", "first_fix"}},
    // Odometry moved 1 m, the sightings say the robot stood still.
    {"odometry that contradicts them is", {},
      {sighting(5, 0.0, 1, 0), sighting(7, 2.0, 1, 0, 0, {1, 0, 0})}, {"held", "held"}},
    // Every other one 1.4 m from the rest, each within the gate of the newest: three agree.
    {"one tag's candidates must agree with each other", {},
      {sighting(5, 0.0, 0.3, 0), sighting(5, 0.25, 1.7, 0), sighting(5, 0.5, 0.3, 0),
        sighting(5, 0.75, 1.7, 0), sighting(5, 1.0, 1.0, 0)}, repeated("held", 5)},
  };
  for (const Case & c : cases) {
    Acquiring acquiring(with(c.limits));
    EXPECT_EQ(outcomes(acquiring, c.candidates, false), c.expected) << c.what;
  }
}

// A new fix is where its agreeing candidates put the robot on average, carried to the newest
// odometry pose: one candidate of a far tag is tenths of a metre off on its own.
TEST(FixAcquisition, ANewFixIsTheMeanOfItsAgreeingCandidates)
{
  struct Case
  {
    const char * what;
    bool have_fix;
    std::vector<FixCandidate> candidates;
    Outcome outcome;
    Pose2D expected;
  };
  std::vector<FixCandidate> one_tag;
  for (int i = 0; i < 4; ++i) {
    // 0.3 m either side of x = 1 and 10 degrees either side of 0; the fifth, at 1 s, gives it.
    const double side = i % 2 ? -1.0 : 1.0;
    one_tag.push_back(sighting(5, 0.25 * i, 1.0 + 0.3 * side, 0, 10 * side));
  }
  one_tag.push_back(sighting(5, 1.0, 1.0, 0));
  // Tags 15 and 16 agree with the fix at the origin; then odometry slips 1.2 m under the
  // robot and they put it 0.2 m either side of y = 0 (min_stable_frames 2 over 0.3 s here):
  // their streaks settle together at 1.3 s and the four candidates since the slip take the
  // fix.
  const Pose2D slipped{1.2, 0, 0};
  const std::vector<FixCandidate> slip = {
    sighting(15, 0.0, 0, 0), sighting(16, 0.1, 0, 0), sighting(15, 1.0, 0, 0.2, 0, slipped),
    sighting(16, 1.1, 0, -0.2, 0, slipped), sighting(16, 1.2, 0, -0.2, 0, slipped),
    sighting(15, 1.3, 0, 0.2, 0, slipped)};
  const std::vector<Case> cases = {
    {"two tags either side", false,
      {sighting(5, 0.0, 1, 0.3, 20), sighting(7, 0.1, 1, -0.3, -20)}, Outcome::first_fix,
      {1, 0, 0}},
    {"one tag over a second", false, one_tag, Outcome::first_fix, {1, 0, 0}},
    // Where the robot is now: the first sighting was 1 m of odometry ago.
    {"carried by odometry", false,
      {sighting(5, 0.0, 1, 0.2), sighting(7, 2.0, 2, -0.2, 0, {1, 0, 0})}, Outcome::first_fix,
      {2, 0, 0}},
    {"headings either side of 180 degrees", false,
      {sighting(5, 0.0, 1, 0, 170), sighting(7, 0.1, 1, 0, -170)}, Outcome::first_fix,
      {1, 0, kPi}},
    {"a re-acquisition after a slip", true, slip, Outcome::reacquired, {0, 0, 0}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    AcquisitionSettings settings;
    settings.lost_on_disagreement_ns = nanoseconds(0.3);
    Acquiring acquiring(settings);
    acquiring.acquisition.seed(0.1, 2 * kDegree);
    std::optional<FixAcquisition::Verdict> fixed;
    for (const FixCandidate & candidate : c.candidates) {
      const Pose2D current = robot_pose_from_map_odom({0, 0, 0}, candidate.odom_base);
      const auto verdict = acquiring.consider(candidate, current, c.have_fix);
      if (verdict.outcome == c.outcome) {
        fixed = verdict;
        break;
      }
    }
    ASSERT_TRUE(fixed);
    EXPECT_NEAR(fixed->fix.x, c.expected.x, 1e-9);
    EXPECT_NEAR(fixed->fix.y, c.expected.y, 1e-9);
    EXPECT_NEAR(std::abs(normalize_yaw(fixed->fix.yaw - c.expected.yaw)), 0.0, 1e-9);
  }
}

// A new fix's bound: the noise of the mean of its candidates at their range, or their spread
// about the mean over the root of their number where that is wider; confirmed when two tags
// gave it. The tags' offsets from the mean count beside the range (to a millimetre here).
TEST(FixAcquisition, ANewFixTakesItsBoundFromItsCandidates)
{
  const SightingNoise noise;
  std::vector<FixCandidate> one_tag;
  for (int i = 0; i <= 4; ++i) {
    one_tag.push_back(sighting(5, 0.25 * i, 1.0, 0, 0, {0, 0, 0}, 1.0));
  }
  const struct
  {
    const char * what;
    std::vector<FixCandidate> candidates;
    double position;
    double heading;
    bool confirmed;
  } cases[] = {
    {"two tags close together", {sighting(5, 0.0, 1, 0.05), sighting(7, 0.1, 1, -0.05)},
      mean_position(2.0, 2), noise.heading_at(2.0) / std::sqrt(2.0), true},
    {"two tags 0.6 m apart", {sighting(5, 0.0, 1, 0.3), sighting(7, 0.1, 1, -0.3)},
      0.3 / std::sqrt(2.0), noise.heading_at(2.0) / std::sqrt(2.0), true},
    {"two headings 24 degrees apart", {sighting(5, 0.0, 1, 0, 12), sighting(7, 0.1, 1, 0, -12)},
      mean_position(2.0, 2), 12 * kDegree / std::sqrt(2.0), true},
    // Five sightings 1 m away.
    {"one tag over a second", one_tag, mean_position(1.0, 5),
      noise.heading_at(1.0) / std::sqrt(5.0), false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    Acquiring acquiring;
    FixAcquisition::Verdict verdict;
    for (const FixCandidate & candidate : c.candidates) {
      verdict = acquiring.consider(candidate, {0, 0, 0}, false);
    }
    ASSERT_EQ(verdict.outcome, Outcome::first_fix);
    const FixBound & bound = acquiring.acquisition.bound();
    EXPECT_NEAR(bound.position(), c.position, 1e-3);
    EXPECT_NEAR(bound.heading(), c.heading, 1e-9);
    EXPECT_EQ(acquiring.acquisition.confirmed(), c.confirmed);
    EXPECT_EQ(acquiring.acquisition.unconfirmed_tag(),
      c.confirmed ? std::nullopt : std::optional<std::int64_t>(5));
  }
}

// A re-acquisition after odometry slipped under the fix: the robot stands still, the fix has
// it at the origin, and tag 15, which stood with the fix, now sees it 1.2 m on, 3.75 m from
// the tag, each candidate's heading off by +-4 degrees (what turns a one-tag fix sideways).
// Candidates whose heading agrees with the fix's keep it: each turned about its tag to it,
// the fix lies at the truth, the heading bound stays, and the position bound is the range
// error beside the heading bound over the range, inside the driving limit. Candidates whose
// heading disagrees with the fix's by more than the two bounds give their own mean, and so do
// candidates that re-acquire a fix one tag alone gave, which does not vouch for its heading.
TEST(FixAcquisition, AReacquisitionKeepsAHeadingItsCandidatesAgreeWith)
{
  const SightingNoise noise;
  const double range = 3.75;
  const Pose2D slipped{1.2, 0, 0};
  const struct
  {
    const char * what;
    double common_deg;  // every candidate's heading error beside the +-4 degrees
    bool one_tag_fix;  // the fix comes from tag 15 alone, not from outside
    bool keeps;
  } cases[] = {
    {"a heading that agrees is kept", 0.0, false, true},
    {"a heading 15 degrees off is the candidates' own", 15.0, false, false},
    {"an unconfirmed fix keeps no heading", 0.0, true, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    AcquisitionSettings settings;
    settings.lost_on_disagreement_ns = nanoseconds(1.0);
    Acquiring acquiring(settings);
    if (c.one_tag_fix) {
      for (int i = 0; i <= 4; ++i) {
        acquiring.consider(misjudged(15, 0.25 * i - 1.0, {0, 0, 0}, 0.0, range), {0, 0, 0},
          false);
      }
      ASSERT_EQ(acquiring.acquisition.unconfirmed_tag(), std::optional<std::int64_t>(15));
    } else {
      acquiring.acquisition.seed(0.05, 1 * kDegree);
    }
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(acquiring.consider(misjudged(15, 0.1 * i, {0, 0, 0}, 0.0, range), {0, 0, 0},
        true).outcome, Outcome::accepted);
    }
    const double heading_bound = acquiring.acquisition.bound().heading();
    std::optional<FixAcquisition::Verdict> taken;
    std::size_t n = 0;
    for (int i = 0; i < 40 && !taken; ++i) {
      const double error = c.common_deg + (i % 2 ? 4.0 : -4.0);
      const auto verdict = acquiring.consider(
        misjudged(15, 1.0 + 0.1 * i, slipped, error, range), {0, 0, 0}, true);
      if (verdict.outcome == Outcome::reacquired) {
        taken = verdict;
        n = verdict.sightings;
      }
    }
    ASSERT_TRUE(taken);
    const FixBound & bound = acquiring.acquisition.bound();
    if (c.keeps) {
      EXPECT_NEAR(taken->fix.x, slipped.x, 1e-9);
      EXPECT_NEAR(taken->fix.y, 0.0, 1e-9);
      EXPECT_EQ(taken->fix.yaw, 0.0);
      // The heading bound as it was, grown only by the wheels' rate over the seconds since.
      EXPECT_GE(bound.heading(), heading_bound);
      EXPECT_LE(bound.heading(), heading_bound + BoundRates{}.heading_per_s * 5.0);
      EXPECT_NEAR(bound.position(), std::hypot(noise.position_at(range, 0.0) / std::sqrt(n),
        range * bound.heading()), 1e-9);
      EXPECT_LT(bound.position(), 0.25);
    } else {
      EXPECT_NEAR(taken->fix.yaw, c.common_deg * kDegree, 2 * kDegree);
      EXPECT_NE(taken->fix.yaw, 0.0);
      EXPECT_GT(bound.position(), mean_position(range, static_cast<double>(n)) - 1e-3);
    }
  }
}

// A candidate agrees with the fix when, turned about its tag to the fix's heading, it lies
// within the fix's bound plus its own noise at its range, and its heading within the heading
// bound plus its own, no farther than the jump gate while the bound is within it; a bound
// grown past the gate is the gate. The fix at the origin; its bound 0.2 m and 2 degrees.
TEST(FixAcquisition, CandidatesAreJudgedAgainstTheBound)
{
  const SightingNoise noise;
  // 2 m away: 0.2 m plus the sighting's range error and 2 degrees at 2 m; 2 plus 7.5 degrees.
  const double sighting_2m = noise.position_at(2.0, 2 * kDegree);
  const double at_2m = 0.2 + sighting_2m;
  const double at_3m = 0.2 + noise.position_at(3.0, 2 * kDegree);
  const double yaw_2m = 2.0 + 7.5;
  const double yaw_3m = 2.0 + 9.0;
  struct Case
  {
    const char * what;
    JumpLimits limits;
    std::optional<double> bound;  // absent: the fix has none
    FixCandidate candidate;
    Outcome outcome;
    JumpExcess excess;
    Correction deviation;
    Correction limit;
  };
  const std::vector<Case> cases = {
    {"within the bound", {}, 0.2, sighting(5, 0, at_2m - 0.01, 0), Outcome::accepted,
      JumpExcess::none, {at_2m - 0.01, 0.0}, {at_2m, yaw_2m}},
    {"beyond it, under the jump gate", {}, 0.2, sighting(5, 0, at_2m + 0.01, 0),
      Outcome::rejected, JumpExcess::translation, {at_2m + 0.01, 0.0}, {at_2m, yaw_2m}},
    // 9 degrees wrong at 3 m puts the sighting 0.47 m off; turned back about its tag it lies
    // where the robot is.
    {"a heading error at range is turned back about the tag", {}, 0.2,
      misjudged(5, 0, {0, 0, 0}, 9.0, 3.0), Outcome::accepted, JumpExcess::none, {0.0, 9.0},
      {at_3m, yaw_3m}},
    {"a heading beyond both bounds", {}, 0.2, misjudged(5, 0, {0, 0, 0}, 11.5, 3.0),
      Outcome::rejected, JumpExcess::yaw, {0.0, 11.5}, {at_3m, yaw_3m}},
    // 0.7 m and the sighting's 0.11 m would reach past the 0.75 m gate: the gate holds.
    {"the sum held to the jump gate", {}, 0.7, sighting(5, 0, 0.76, 0), Outcome::rejected,
      JumpExcess::translation, {0.76, 0.0}, {0.75, yaw_2m}},
    // A bound grown past the 0.75 m gate is the gate, without the sighting's noise.
    {"a bound grown past the jump gate", {}, 1.2, sighting(5, 0, 1.0, 0.2), Outcome::accepted,
      JumpExcess::none, {std::hypot(1.0, 0.2), 0.0}, {1.2, yaw_2m}},
    {"beyond a bound grown past the jump gate", {}, 1.2, sighting(5, 0, 1.25, 0),
      Outcome::rejected, JumpExcess::translation, {1.25, 0.0}, {1.2, yaw_2m}},
    {"a switched-off translation gate judges no distance", {0.0, 45.0}, 0.2,
      sighting(5, 0, 9, 0), Outcome::accepted, JumpExcess::none, {9.0, 0.0}, {at_2m, yaw_2m}},
    // A fix the caller made, with no bound known: the jump gate.
    {"without a bound exactly 0.75 m passes", {}, std::nullopt, sighting(5, 0, 0.75, 0),
      Outcome::accepted, JumpExcess::none, {0.75, 0.0}, {0.75, 45.0}},
    {"without a bound 1.0 m is a jump", {}, std::nullopt, sighting(5, 0, 1.0, 0),
      Outcome::rejected, JumpExcess::translation, {1.0, 0.0}, {0.75, 45.0}},
    {"without a bound the yaw is measured across the wrap", {}, std::nullopt,
      sighting(5, 0, 0, 0, 359), Outcome::accepted, JumpExcess::none, {0.0, 1.0},
      {0.75, 45.0}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    Acquiring acquiring(with(c.limits));
    if (c.bound) {
      acquiring.acquisition.seed(*c.bound, 2 * kDegree);
    }
    const auto verdict = acquiring.consider(c.candidate, {0, 0, 0}, true);
    EXPECT_EQ(name(verdict.outcome), std::string(name(c.outcome)));
    EXPECT_EQ(verdict.excess, c.excess);
    EXPECT_NEAR(verdict.deviation.distance, c.deviation.distance, 1e-9);
    EXPECT_NEAR(verdict.deviation.yaw_deg, c.deviation.yaw_deg, 1e-9);
    EXPECT_NEAR(verdict.limit.distance, c.limit.distance, 1e-9);
    EXPECT_NEAR(verdict.limit.yaw_deg, c.limit.yaw_deg, 1e-9);
  }
}

// An agreeing candidate corrects the fix by the gain that leaves the least error, at most the
// blend's setting, and the bound shrinks; one that lies outside leaves it as odometry carried
// it.
TEST(FixAcquisition, AnAgreeingCandidateCorrectsByTheBoundsGainAndShrinksIt)
{
  struct Case
  {
    const char * what;
    double bound;
    double heading_deg;
    bool position_capped;
    bool heading_capped;
  };
  const std::vector<Case> cases = {
    // 0.3 m against the sighting's 0.09 m of range, 4 degrees against its 7.5 (and what its
    // heading turned sideways): the setting's 0.35 of both.
    {"a loose fix takes the setting's share", 0.3, 4.0, true, true},
    {"a tight fix takes little of a sighting", 0.02, 0.5, false, false},
    {"a fix looser than the gate", 1.2, 20.0, true, true},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    Acquiring acquiring;
    acquiring.acquisition.seed(c.bound, c.heading_deg * kDegree);
    const auto verdict = acquiring.consider(sighting(5, 0, 0.01, 0, 0.2), {0, 0, 0}, true);
    ASSERT_EQ(verdict.outcome, Outcome::accepted);
    for (const auto & [share, capped] :
      {std::pair{verdict.blend.position, c.position_capped},
        std::pair{verdict.blend.yaw, c.heading_capped}})
    {
      if (capped) {
        EXPECT_NEAR(share, 0.35, 1e-12);
      } else {
        EXPECT_GT(share, 0.0);
        EXPECT_LT(share, 0.35);
      }
    }
    // Moved toward the candidate by no more than its share of the way.
    EXPECT_GT(verdict.fix.x, 0.0);
    EXPECT_LE(verdict.fix.x, 0.35 * 0.01 + 1e-12);
    EXPECT_GT(verdict.fix.yaw, 0.0);
    EXPECT_LE(verdict.fix.yaw, verdict.blend.yaw * 0.2 * kDegree + 1e-12);
    // Never below a sighting's range error at no range.
    EXPECT_LT(acquiring.acquisition.bound().position(), std::max(c.bound, 0.03 + 1e-12));
    EXPECT_GE(acquiring.acquisition.bound().position(), 0.03 - 1e-12);
    EXPECT_LT(acquiring.acquisition.bound().heading(), c.heading_deg * kDegree);
  }

  // Repeated sightings keep shrinking the bound down to a sighting's range error at no range,
  // 0.03 m: the setting's fixed share would hold it at about 0.46 of a sighting's.
  Acquiring acquiring;
  acquiring.acquisition.seed(0.3, 4 * kDegree);
  double before = acquiring.acquisition.bound().position();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(acquiring.consider(sighting(5, 0.05 * i, 0, 0), {0, 0, 0}, true).outcome,
      Outcome::accepted) << i;
    EXPECT_LE(acquiring.acquisition.bound().position(), before + 1e-12) << i;
    before = acquiring.acquisition.bound().position();
  }
  EXPECT_NEAR(before, 0.03, 1e-12);
  const double after_all = acquiring.acquisition.bound().position();
  ASSERT_EQ(acquiring.consider(sighting(5, 5.1, 0.1, 2.0), {0, 0, 0}, true).outcome,
    Outcome::rejected);
  EXPECT_EQ(acquiring.acquisition.bound().position(), after_all);
}

// Rule 4: a fix one tag alone gives, or corrects under a bound wider than 0.3 m, is
// unconfirmed until a candidate of another tag agrees with it.
TEST(FixAcquisition, AFixIsConfirmedByTwoTags)
{
  std::vector<FixCandidate> tag_5;
  for (int i = 0; i <= 4; ++i) {
    tag_5.push_back(sighting(5, 0.25 * i, 0, 0));
  }
  struct Step
  {
    FixCandidate candidate;
    bool confirmed;
  };
  const struct
  {
    const char * what;
    std::optional<double> seeded;  // a bound given from outside, else tag 5's first fix
    std::vector<Step> steps;
  } cases[] = {
    {"another tag confirms a fix from one tag", std::nullopt,
      {{sighting(5, 1.1, 0, 0), false}, {sighting(7, 1.2, 0.05, 0), true},
        {sighting(5, 1.3, 0, 0), true}}},
    {"one tag corrects a fix under a wide bound", 0.5,
      {{sighting(7, 0.0, 0.1, 0), false}, {sighting(7, 0.1, 0.1, 0), false},
        {sighting(5, 0.2, 0.05, 0), true}}},
    {"under a bound within 0.3 m it stays confirmed", 0.25,
      {{sighting(7, 0.0, 0.1, 0), true}, {sighting(7, 0.1, 0.1, 0), true}}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    Acquiring acquiring;
    bool have_fix = false;
    if (c.seeded) {
      acquiring.acquisition.seed(*c.seeded, 2 * kDegree);
      EXPECT_TRUE(acquiring.acquisition.confirmed());
      have_fix = true;
    } else {
      EXPECT_EQ(outcomes(acquiring, tag_5, false).back(), "first_fix");
      have_fix = true;
    }
    for (const Step & step : c.steps) {
      EXPECT_EQ(name(acquiring.consider(step.candidate, {0, 0, 0}, have_fix).outcome),
        std::string("accepted"));
      EXPECT_EQ(acquiring.acquisition.confirmed(), step.confirmed);
    }
  }
}

// The vote alone (streaks against the fix never settle here): a fix from tag 5 alone at the
// origin, over a second, unconfirmed; the sightings put the robot 3 m on.
TEST(FixAcquisition, ReacquisitionVote)
{
  struct Case
  {
    const char * what;
    JumpLimits limits;
    std::vector<FixCandidate> candidates;
    // The index of the candidate the vote decides on, with the sightings and tags reported.
    std::optional<std::size_t> taken;
    std::size_t sightings;
    std::vector<std::int64_t> tags;
    Outcome outcome = Outcome::reacquired;
  };
  auto alternating = [](std::size_t count, double every, double from = 0.0, double x = 3.0) {
      std::vector<FixCandidate> run;
      for (std::size_t i = 0; i < count; ++i) {
        run.push_back(sighting(i % 2 ? 16 : 15, from + i * every, x, 0.02 * (i % 3)));
      }
      return run;
    };
  auto join = [](std::vector<FixCandidate> a, const std::vector<FixCandidate> & b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
  // From 5 s on, when tag 5's candidates of the fix are out of view.
  std::vector<FixCandidate> with_accept = alternating(4, 0.4, 5.0);
  // Agrees with the present estimate, and confirms the fix: the vote then loses it.
  with_accept.push_back(sighting(15, 6.4, 0.1, 0));
  with_accept = join(with_accept, alternating(3, 0.4, 6.6));
  std::vector<FixCandidate> with_outlier = alternating(3, 0.4, 5.0);
  with_outlier.push_back(sighting(7, 6.0, -6, 4, 90));
  for (std::size_t i = 3; i < 6; ++i) {
    with_outlier.push_back(sighting(i % 2 ? 16 : 15, 5.0 + i * 0.4, 3, 0));
  }
  std::vector<FixCandidate> driving;
  for (int i = 0; i < 6; ++i) {
    // 0.4 m driven between sightings; the map to odom they give stays (3, 0, 0).
    driving.push_back(
      sighting(i % 2 ? 16 : 15, 5.0 + i * 0.4, 3 + 0.4 * i, 0, 0, {0.4 * i, 0, 0}));
  }
  // Ten more accepted candidates of tag 5, no longer in view: the rejected group needs
  // sixteen, more than its fifteen.
  std::vector<FixCandidate> supported;
  for (int i = 0; i < 10; ++i) {
    supported.push_back(sighting(5, 1.2 + i * 0.1, 0.01 * i, 0));
  }
  std::vector<FixCandidate> sparse;
  for (int i = 0; i < 7; ++i) {
    sparse.push_back(sighting(11 + i % 4, 5.0 + i * 9.5, 3, 0));
  }
  const std::vector<Case> cases = {
    {"two tags, six sightings over 2 s", {}, alternating(6, 0.4, 5.0), 5, 6, {15, 16}},
    {"six sightings over 1.9 s wait for the seventh", {}, alternating(7, 0.38, 5.0), 6, 7,
      {15, 16}},
    {"five over 3 s wait for the sixth", {}, alternating(6, 0.75, 5.0), 5, 6, {15, 16}},
    {"one tag seen 30 times over 6 s never", {}, [] {
        std::vector<FixCandidate> run;
        for (int i = 0; i < 30; ++i) {
          run.push_back(sighting(15, 5.0 + i * 0.2, 3, 0));
        }
        return run;
      }(), std::nullopt, 0, {}},
    {"an accepted candidate no longer empties the kept ones", {}, with_accept, 7, 7, {15, 16},
      Outcome::lost},
    {"but it must be outvoted", {}, join(supported, alternating(16, 0.2, 5.0)), 25, 16,
      {15, 16}},
    {"and a tag in view with the fix keeps it", {}, join(alternating(8, 0.25, 5.0),
      {sighting(5, 6.9, 0, 0)}) , std::nullopt, 0, {}},
    {"an outlier neither joins nor blocks", {}, with_outlier, 6, 6, {15, 16}},
    // Within the gate of the newest on either side, 1.4 m from each other.
    {"members must agree with each other, not only with the newest", {}, {
        sighting(15, 5.0, 2.7, 0), sighting(16, 5.5, 4.1, 0), sighting(15, 6.0, 2.7, 0),
        sighting(16, 6.5, 4.1, 0), sighting(15, 7.0, 2.7, 0), sighting(16, 7.5, 3.4, 0)},
      std::nullopt, 0, {}},
    // Beyond 90 degrees headings near +-180 are compared across the wrap, member by member.
    {"a yaw gate beyond 90 degrees", {0.75, 175.0}, {
        sighting(15, 5.0, 3, 0, 170), sighting(16, 5.5, 3, 0, -170), sighting(15, 6.0, 3, 0, 170),
        sighting(16, 6.5, 3, 0, -170), sighting(15, 7.0, 3, 0, 170), sighting(16, 7.5, 3, 0, 0)},
      5, 6, {15, 16}},
    {"sparse sightings over a minute count", {}, sparse, 5, 6, {11, 12, 13, 14}},
    {"sightings older than 60 s are gone", {}, {
        sighting(15, 5.0, 3, 0), sighting(15, 5.5, 3, 0), sighting(15, 6.0, 3, 0),
        sighting(16, 65.6, 3, 0), sighting(16, 66.1, 3, 0), sighting(16, 67.6, 3, 0)},
      std::nullopt, 0, {}},
    {"the robot's motion between sightings does not spread them", {}, driving, 5, 6, {15, 16}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    AcquisitionSettings settings = with(c.limits);
    settings.lost_on_disagreement_ns = nanoseconds(1000.0);
    Acquiring acquiring(settings);
    for (int i = 0; i <= 4; ++i) {
      ASSERT_EQ(name(acquiring.consider(sighting(5, 0.25 * i, 0, 0), {0, 0, 0}, false).outcome),
        std::string(i < 4 ? "held" : "first_fix"));
    }
    ASSERT_FALSE(acquiring.acquisition.confirmed());
    std::optional<std::size_t> taken;
    FixAcquisition::Verdict taken_verdict;
    for (std::size_t i = 0; i < c.candidates.size(); ++i) {
      const auto verdict = acquiring.consider(c.candidates[i], Pose2D{0, 0, 0}, true);
      if ((verdict.outcome == Outcome::reacquired || verdict.outcome == Outcome::lost) &&
        !taken)
      {
        taken = i;
        taken_verdict = verdict;
      }
    }
    EXPECT_EQ(taken, c.taken);
    if (c.taken && taken) {
      EXPECT_EQ(name(taken_verdict.outcome), std::string(name(c.outcome)));
      EXPECT_EQ(taken_verdict.sightings, c.sightings);
      EXPECT_EQ(taken_verdict.tag_ids, c.tags);
    }
  }

  // Over a confirmed fix the same vote would move it farther than its bound allows: lost.
  AcquisitionSettings settings;
  settings.lost_on_disagreement_ns = nanoseconds(1000.0);
  Acquiring confirmed(settings);
  confirmed.acquisition.seed(0.2, 2 * kDegree);
  FixAcquisition::Verdict verdict;
  for (const FixCandidate & candidate : alternating(6, 0.4, 5.0)) {
    verdict = confirmed.consider(candidate, {0, 0, 0}, true);
  }
  EXPECT_EQ(name(verdict.outcome), std::string("lost"));
  ASSERT_TRUE(verdict.beyond_odometry);
  EXPECT_NEAR(*verdict.beyond_odometry, verdict.limit.distance, 1e-12);
  EXPECT_EQ(verdict.tag_ids, (std::vector<std::int64_t>{15, 16}));
  EXPECT_EQ(verdict.sightings, 6u);
}

namespace
{

// A camera's candidates on a site whose true tags show the robot where it is. The robot drives
// along x at `speed`; each tag hangs 2 m ahead of it when seen. Odometry follows it exactly
// until `odometry` says otherwise. A tag whose map entry is wrong by `error` shows the robot
// moved by as much. Every candidate carries `noise` metres of range error (a few centimetres
// unless given) and a degree of heading error, which turns it about its tag.
class Stream
{
public:
  explicit Stream(double speed = 0.05)
  : speed_(speed) {}

  // From `from` on, odometry reads the distance `scale` times and is off by `slip`.
  Stream & odometry(double from, double scale, Pose2D slip = {0, 0, 0})
  {
    odometry_.push_back({from, scale, slip});
    return *this;
  }

  Stream & see(
    std::int64_t tag, double from, double to, double hz = 15.0, Pose2D error = {0, 0, 0},
    double noise = 0.015)
  {
    for (double t = from; t < to - 1e-9; t += 1.0 / hz) {
      const Pose2D truth = truth_at(t);
      const double i = static_cast<double>(candidates_.size());
      const double range = 2.0 + noise * std::sin(1.7 * i + tag);
      const double heading = error.yaw + kDegree * std::sin(0.9 * i);
      const Pose2D tag_at{truth.x + 2.0 + error.x, truth.y + error.y, kPi};
      const Pose2D robot{
        tag_at.x - range * std::cos(heading) + noise * std::cos(2.3 * i) * std::sin(heading),
        tag_at.y - range * std::sin(heading) - noise * std::cos(2.3 * i) * std::cos(heading),
        heading};
      candidates_.push_back(FixCandidate{tag, nanoseconds(t), robot, odom_at(t), tag_at, range});
    }
    return *this;
  }

  // Tags a and b in turns, each for `each` seconds, from `from` to `to`.
  Stream & alternate(
    std::int64_t a, std::int64_t b, double from, double to, double each,
    Pose2D error = {0, 0, 0})
  {
    for (double t = from; t < to - 1e-9; t += each) {
      const bool first = static_cast<long>(std::llround((t - from) / each)) % 2 == 0;
      see(first ? a : b, t, std::min(t + each, to), 15.0, error);
    }
    return *this;
  }

  const std::vector<FixCandidate> & candidates() const {return candidates_;}

  Pose2D truth_at(double seconds) const {return {speed_ * seconds, 0.0, 0.0};}

private:
  struct Odometry
  {
    double from;
    double scale;
    Pose2D slip;
  };

  Pose2D odom_at(double seconds) const
  {
    // Each model reads on from where the one before left off.
    Pose2D odom{0, 0, 0};
    double from = 0.0;
    double scale = 1.0;
    for (const Odometry & next : odometry_) {
      if (next.from > seconds) {
        break;
      }
      odom.x += scale * speed_ * (next.from - from);
      odom.y = next.slip.y;
      odom.x += next.slip.x;
      odom.yaw = next.slip.yaw;
      from = next.from;
      scale = next.scale;
    }
    odom.x += scale * speed_ * (seconds - from);
    return odom;
  }

  double speed_;
  std::vector<Odometry> odometry_;
  std::vector<FixCandidate> candidates_;
};

struct Event
{
  double seconds;
  Outcome outcome;
  bool ends_lost = false;
};

struct Drive
{
  std::vector<Event> events;  // first fixes, re-acquisitions and lost verdicts
  Pose2D map_odom{0, 0, 0};
  Pose2D robot{0, 0, 0};  // where the fix has the robot at the last candidate
  bool lost = false;
  // After each candidate from `from` on until the first loss: the farthest the fix had the
  // robot from the truth, and the most the truth lay beyond the bound. (A loss ends on the tags
  // in view, wherever they put the robot.)
  double worst_error = 0.0;
  double worst_beyond_bound = -1e9;
  std::vector<std::int64_t> ignored;
  std::size_t rejected = 0;
};

// The stream through the acquisition as the node runs it: the estimate is map to odom, moved
// by every first, accepted or re-acquired fix.
Drive drive(const Stream & stream, double from = 0.0, const AcquisitionSettings & settings = {})
{
  Acquiring acquiring(settings);
  Drive run;
  bool have_fix = false;
  for (const FixCandidate & candidate : stream.candidates()) {
    const Pose2D current = robot_pose_from_map_odom(run.map_odom, candidate.odom_base);
    const auto verdict = acquiring.consider(candidate, current, have_fix);
    const Outcome outcome = verdict.outcome;
    const double seconds = candidate.time_ns / 1e9;
    if (outcome == Outcome::first_fix || outcome == Outcome::reacquired ||
      outcome == Outcome::lost)
    {
      run.events.push_back({seconds, outcome, verdict.ends_lost});
    }
    run.rejected += outcome == Outcome::rejected;
    for (const auto & tag : verdict.ignored) {
      run.ignored.push_back(tag.tag_id);
    }
    if (outcome == Outcome::first_fix || outcome == Outcome::accepted ||
      outcome == Outcome::reacquired)
    {
      run.map_odom = map_odom_from_robot_pose(verdict.fix, candidate.odom_base);
      have_fix = true;
    }
    if (have_fix && !acquiring.acquisition.lost() && seconds >= from &&
      std::none_of(run.events.begin(), run.events.end(), [](const Event & event) {
        return event.outcome == Outcome::lost;
      }))
    {
      const Pose2D truth = stream.truth_at(seconds);
      const Pose2D believed = robot_pose_from_map_odom(run.map_odom, candidate.odom_base);
      const double error = correction_between(truth, believed).distance;
      run.worst_error = std::max(run.worst_error, error);
      run.worst_beyond_bound =
        std::max(run.worst_beyond_bound, error - acquiring.acquisition.bound().position());
    }
  }
  if (!stream.candidates().empty()) {
    run.robot = robot_pose_from_map_odom(run.map_odom, stream.candidates().back().odom_base);
  }
  run.lost = acquiring.acquisition.lost();
  return run;
}

}  // namespace

// Streams of a 15 Hz camera's candidates, from the start of a run: when the first fix comes,
// how often it is re-acquired, whether the localization is lost, where the fix ends, and how
// far from the truth it ever had the robot while it vouched for it.
TEST(FixAcquisition, CandidateStreams)
{
  enum class Lost { never, once, any };
  enum class End { truth, lost, truth_or_lost, any };
  struct Case
  {
    std::string what;
    Stream stream;
    std::optional<std::pair<double, double>> first_fix_within;  // absent: no first fix
    std::size_t max_reacquired;  // re-acquisitions and ends of a loss
    std::optional<double> reacquired_by;  // the first re-acquisition, at the latest
    Lost lost;
    std::pair<double, double> lost_within;  // Lost::once: when
    End end;  // truth: not lost, within 0.1 m and 3 degrees of the truth
    // From this time on until the first loss the fix never has the robot farther from the
    // truth.
    std::optional<std::pair<double, double>> worst_error;
    // From this time on the first re-acquisition or loss comes within 2 s.
    std::optional<double> decided_from = std::nullopt;
  };
  const std::pair<double, double> anytime{0.0, 1e9};
  std::vector<Case> cases;

  // Tags 1 and 2 are right; 3 and 4 (one plate) are wrong by the same offset. Each group is
  // seen for 4 s in turn, each of its tags for 2 s. Tag 3 is outvoted while 1 and 2 are in
  // view; tag 4 then settles beside it with neither in view any more: the two hold the fix 1
  // and 2 once stood with no longer in view, against nothing, and it is lost. The loss ends on
  // the plate, which 1 and 2 then contradict the same way, and so on: the fix alternates, lost
  // between, and whatever it vouches for it never vouches for the plate's place unlost... It
  // vouches for the plate's place once it ended a loss: so no worst error is held here.
  for (double offset : {0.8, 1.0, 3.0}) {
    Stream stream;
    for (int k = 0; k < 15; ++k) {
      const bool plate = k % 2 == 1;
      const Pose2D error = plate ? Pose2D{offset, 0, 0} : Pose2D{0, 0, 0};
      stream.see(plate ? 3 : 1, 4.0 * k, 4.0 * k + 2.0, 15.0, error)
      .see(plate ? 4 : 2, 4.0 * k + 2.0, 4.0 * k + 4.0, 15.0, error);
    }
    cases.push_back({"two groups " + std::to_string(offset).substr(0, 3) + " m apart in turns",
        stream, std::pair{1.0, 1.0}, 100, std::nullopt, Lost::any, anytime, End::any,
        std::nullopt});
  }

  // A misread id in three documents in a row, 10 m off: held, and the true tag fixes alone.
  cases.push_back({"a misread id in three documents", Stream().see(9, 0.0, 0.2, 15.0, {10, 0, 0}),
      std::nullopt, 0, std::nullopt, Lost::never, anytime, End::truth, std::nullopt});
  cases.push_back({"a misread id in three documents, then a true tag",
      Stream().see(9, 0.0, 0.2, 15.0, {10, 0, 0}).see(1, 1.0, 2.5), std::pair{2.0, 2.0}, 0,
      std::nullopt, Lost::never, anytime, End::truth, std::pair{0.0, 0.1}});
  cases.push_back({"one tag for 1 s in 5 documents", Stream().see(1, 0.0, 1.01, 4.0),
      std::pair{1.0, 1.0}, 0, std::nullopt, Lost::never, anytime, End::truth, std::nullopt});

  // Tag 1 is 2 m wrong in the map and gives the first fix; then it shows in one of every
  // three stable runs, between those of the true tags 2 and 3. Tag 2 alone is outvoted while
  // tag 1 is in view; with tag 3 beside it, and tag 1 not seen during their streaks, the two
  // take the unconfirmed fix. Tag 1 is then outvoted and ignored.
  {
    Stream stream;
    stream.see(1, 0.0, 1.5, 15.0, {2, 0, 0});
    for (double t = 1.5; t < 60.0; t += 3.0) {
      stream.see(2, t, t + 1.0).see(3, t + 1.0, t + 2.0).see(1, t + 2.0, t + 3.0, 15.0, {2, 0, 0});
    }
    cases.push_back({"a misplaced tag gives the first fix", stream, std::pair{1.0, 1.0}, 1,
        2.6, Lost::never, anytime, End::truth, std::pair{3.6, 0.1}});
  }

  // A fix from a tag 2 m wrong, seen for 3 s; then for 5 min a pass of three candidates every
  // 20 s, of four true tags in turn: once the wrong tag's votes are a minute old, they win.
  {
    Stream stream;
    stream.see(1, 0.0, 3.0, 15.0, {0, 2, 0});
    for (double t = 20.0; t < 300.0; t += 20.0) {
      stream.see(11 + static_cast<int>(t / 20.0) % 4, t, t + 0.2);
    }
    cases.push_back({"sparse agreeing sightings of four tags", stream, std::pair{1.0, 1.0}, 1,
        80.0, Lost::never, anytime, End::truth, std::nullopt});
  }

  // A good fix from one tag, then every 5 s a pass of one of four tags that disagree with it
  // and with each other, the first at 5 s: lost once the first of them has a streak, its
  // second pass at 25 s, with no tag in view for the fix. One true tag for a second ends it
  // once the four have not been seen for 3 s.
  {
    Stream stream;
    stream.see(1, 0.0, 2.0);
    const Pose2D errors[] = {{1.5, 0, 0}, {0, 1.5, 0}, {-1.5, 0, 0}, {0, -1.5, 0}};
    for (int k = 0; k < 12; ++k) {
      stream.see(11 + k % 4, 5.0 + 5.0 * k, 5.2 + 5.0 * k, 15.0, errors[k % 4]);
    }
    cases.push_back({"sparse disagreeing sightings", stream, std::pair{1.0, 1.0}, 0,
        std::nullopt, Lost::once, {25.0, 25.0}, End::lost, std::pair{0.0, 0.1}});
    stream.see(2, 64.0, 65.2);
    cases.push_back({"sparse disagreeing sightings, then a true tag", stream, std::pair{1.0, 1.0},
        1, std::nullopt, Lost::once, {25.0, 25.0}, End::truth, std::pair{0.0, 0.1}});
  }
  // One tag seen wrongly for a minute never moves a fix from one other tag: once that tag is
  // out of view, nothing vouches for either, and it is lost; the loss ends on the one in view.
  cases.push_back({"one wrong tag for a minute", Stream().see(1, 0.0, 2.0).see(5, 2.0, 61.0,
      15.0, {3, 0, 0}), std::pair{1.0, 1.0}, 1, std::nullopt, Lost::once, {5.0, 5.1}, End::any,
      std::pair{0.0, 0.1}});

  // Tag 13, 1 m wrong, gives the first fix alone; then true tag 8 and tag 13 in turns, two
  // documents of 8 to one of 13. Two tags that keep contradicting each other, neither
  // outnumbered: lost once tag 8's streak settles. The loss ends on tag 8 once 13 is out of
  // view.
  {
    Stream stream;
    stream.see(13, 0.0, 1.2, 15.0, {0, 1, 0});
    for (double t = 1.2; t < 6.0 - 1e-9; t += 3 / 15.0) {
      stream.see(8, t, t + 2 / 15.0).see(13, t + 2 / 15.0, t + 3 / 15.0, 15.0, {0, 1, 0});
    }
    stream.see(8, 6.0, 10.0);
    cases.push_back({"two tags in turns that contradict each other", stream,
        std::pair{1.0, 1.0}, 1, std::nullopt, Lost::once, {2.2, 2.3}, End::truth,
        std::nullopt});
  }
  // A misread of tag 5 seen for 1.5 s gives a wrong first fix 6 m off; the true tags 15 and 16
  // correct it.
  {
    Stream stream;
    stream.see(5, 0.0, 1.5, 15.0, {-6, 0, 0});
    for (int k = 0; k < 10; ++k) {
      stream.see(k % 2 ? 16 : 15, 1.5 + 0.6 * k, 2.1 + 0.6 * k);
    }
    cases.push_back({"a wrong first fix", stream, std::pair{1.0, 1.0}, 1, 2.7, Lost::never,
        anytime, End::truth, std::pair{2.7, 0.1}});
  }
  // Odometry slips 1.2 m at 3 s while the true tags stay in view.
  {
    Stream stream;
    stream.odometry(3.0, 1.0, {1.2, 0, 0}).see(15, 0.0, 1.5).see(16, 1.5, 3.0);
    for (int k = 0; k < 10; ++k) {
      stream.see(k % 2 ? 16 : 15, 3.0 + 0.6 * k, 3.6 + 0.6 * k);
    }
    cases.push_back({"a 1.2 m odometry slip", stream, std::pair{1.0, 1.0}, 1, 5.0, Lost::never,
        anytime, End::truth, std::nullopt});
  }
  // The same slip with one tag in view, which stood with the fix before: odometry slipped
  // under it, and it alone takes the fix.
  cases.push_back({"a 1.2 m odometry slip seen by one tag", Stream().odometry(3.0, 1.0,
      {1.2, 0, 0}).see(15, 0.0, 1.5).see(16, 1.5, 3.0).see(15, 3.0, 9.0), std::pair{1.0, 1.0},
      1, 5.1, Lost::never, anytime, End::truth, std::nullopt});
  // Odometry jumps 1 m at 3 s: tag 16, which stood with the fix, is seen against it for a
  // moment, then tag 17, never seen before, settles beside it. Tag 15 stood with the fix only
  // before the jump and vouches for nothing since: re-acquired, not lost.
  cases.push_back({"a 1 m odometry jump seen by a turned tag, then by a new one",
      Stream().odometry(3.0, 1.0, {1.0, 0, 0}).see(15, 0.0, 1.5).see(16, 1.5, 3.0)
      .see(16, 3.0, 3.2).see(17, 3.2, 6.0), std::pair{1.0, 1.0}, 1, 4.0, Lost::never, anytime,
      End::truth, std::nullopt});
  // Tags 1 and 2, 1 m wrong, never seen with the fix, alone 21 s after tags 14 and 9 were: no
  // tag in view confirms the fix, and nothing tells of a slip: lost. The loss ends on the pair,
  // the only tags in view.
  cases.push_back({"a pair never seen with the fix, alone long after it",
      Stream().alternate(14, 9, 0.0, 4.0, 2.0).alternate(1, 2, 25.0, 40.0, 2.5, {1.0, 0, 0}),
      std::pair{1.0, 1.0}, 1, std::nullopt, Lost::once, {26.0, 26.1}, End::any,
      std::pair{0.0, 0.1}});
  cases.push_back({"one tag misread 30 times against a fix from one tag", Stream().see(15, 0.0,
      1.5).see(5, 1.5, 3.5, 15.0, {-6, 0, 0}), std::pair{1.0, 1.0}, 0, std::nullopt, Lost::never,
      anytime, End::any, std::pair{0.0, 0.1}});
  // Against two tags that confirm the fix while it disagrees, one tag is outvoted (and later
  // ignored).
  {
    Stream stream;
    stream.alternate(15, 16, 0.0, 1.5, 0.5);
    for (int k = 0; k < 10; ++k) {
      const double t = 1.5 + 0.25 * k;
      stream.see(5, t, t + 0.2, 15.0, {-6, 0, 0}).see(k % 2 ? 16 : 15, t + 0.2, t + 0.25);
    }
    cases.push_back({"one tag misread 30 times against a fix two tags confirm", stream,
        std::pair{0.5, 0.5}, 0, std::nullopt, Lost::never, anytime, End::truth,
        std::pair{0.0, 0.1}});
  }
  cases.push_back({"one tag misread 30 times after two tags gave the fix", Stream().see(15, 0.0,
      1.5).see(16, 1.5, 2.0).see(5, 2.0, 4.0, 15.0, {-6, 0, 0}), std::pair{1.0, 1.0}, 0,
      std::nullopt, Lost::never, anytime, End::any, std::pair{0.0, 0.1}});
  // Odometry jumps 1 m at 3 s, after tags 15 and 16 confirmed the fix; only tag 17, never seen
  // before, is seen after it: lost once 15 and 16 are out of view, not outvoted for good.
  cases.push_back({"a 1 m odometry jump seen only by a new tag", Stream().odometry(3.0, 1.0,
      {1.0, 0, 0}).see(15, 0.0, 1.5).see(16, 1.5, 3.0).see(17, 3.0, 9.0), std::pair{1.0, 1.0}, 1,
      std::nullopt, Lost::once, {5.9, 6.0}, End::truth, std::nullopt});
  // Tag 5 is 0.9 m wrong; its first candidate, 0.2 m off, agrees with the fix. Its streak
  // against the fix agrees with that candidate: the tag did not move against the map, so
  // odometry did not slip, and it never takes the fix as after a slip: lost once 1 and 2 are
  // out of view.
  cases.push_back({"a wrong tag that one candidate put within the bound", Stream()
      .alternate(1, 2, 0.0, 4.0, 2.0).see(5, 4.0, 4.05, 15.0, {0.2, 0, 0})
      .see(5, 4.05, 12.0, 15.0, {0.9, 0, 0}), std::pair{1.0, 1.0}, 1, std::nullopt, Lost::once,
      {6.95, 7.0}, End::any, std::pair{0.0, 0.21}});

  // Tags 14 and 9 at the truth for 20 s; then the pair 1 and 2, 1.0 m wrong, alone for 15 s;
  // then 9 and 13 alone, one after the other, 20 s each. The pair makes it lost and ends the
  // loss; tag 9 is outvoted while the pair is in view, then makes it lost in turn and ends it
  // at the truth.
  cases.push_back({"a misplaced pair between true tags", Stream().alternate(14, 9, 0.0, 20.0,
      2.0).alternate(1, 2, 20.0, 35.0, 2.5, {1.0, 0, 0}).see(9, 35.0, 55.0).see(13, 55.0, 75.0),
      std::pair{1.0, 1.0}, 2, std::nullopt, Lost::any, anytime, End::truth, std::nullopt});
  // The fix at the truth; then one tag 0.7 m wrong, under the gate, with 0.1 m of noise: it
  // never moves the fix far.
  cases.push_back({"one tag 0.7 m wrong alone", Stream().alternate(1, 2, 0.0, 4.0, 2.0)
      .see(5, 4.0, 14.0, 15.0, {0.7, 0, 0}, 0.1), std::pair{1.0, 1.0}, 1, std::nullopt,
      Lost::any, anytime, End::any, std::pair{0.0, 0.25}});
  // 20 candidates of tag 28, 2 m wrong, over 1.3 s give the first fix; then tag 10 alone at
  // the truth for 40 s while the robot drives: lost, then a fix at the truth.
  cases.push_back({"a first fix from a tag 2 m wrong, then one true tag",
      Stream().see(28, 0.0, 1.3, 20 / 1.3, {2, 0, 0}).see(10, 1.3, 41.3), std::pair{1.0, 1.3},
      1, std::nullopt, Lost::once, {4.3, 4.4}, End::truth, std::pair{5.5, 0.1}});
  // Two tags 1.5 m to either side of a fix from tags 1 and 2, each for 1 s in turn over 31 s:
  // lost once tag 11's streak settles with 1 and 2 out of view; the two, in view together,
  // never end it; one candidate of tag 1 does not either.
  {
    Stream stream;
    stream.alternate(1, 2, 0.0, 2.0, 1.0);
    for (int k = 0; k < 31; ++k) {
      const bool eleven = k % 2 == 0;
      stream.see(eleven ? 11 : 12, 2.0 + k, 3.0 + k, 15.0, {0, eleven ? -1.5 : 1.5, 0});
    }
    stream.see(1, 33.0, 33.05);
    cases.push_back({"two tags 1.5 m to either side, then one candidate within the bound",
        stream, std::pair{1.0, 1.0}, 0, std::nullopt, Lost::once, {5.0, 5.0}, End::lost,
        std::pair{0.0, 0.1}});
  }

  // A long drive without a tag, odometry 2.5 % long: the bound grows past the drift, and past
  // the jump gate, and the true tag seen after 40 m corrects the fix.
  cases.push_back({"40 m without a tag on odometry 2.5 % long, then a true tag",
      Stream(0.5).odometry(0.0, 1.025).alternate(1, 2, 0.0, 2.0, 1.0).see(3, 82.0, 92.0),
      std::pair{1.0, 1.0}, 0, std::nullopt, Lost::never, anytime, End::truth, std::nullopt});

  // The rows. A fix from tags 1 and 2 at the truth; no candidate for a gap while
  // odometry errs 1.0 m sideways; then tag 3, never seen before, at the truth for 10 s:
  // corrected or lost within 2 s, and at the truth at the end.
  for (double gap : {5.0, 10.0, 19.0, 21.0, 40.0}) {
    Stream stream;
    stream.alternate(1, 2, 0.0, 2.0, 1.0).odometry(2.0 + gap / 2, 1.0, {0, 1.0, 0})
    .see(3, 2.0 + gap, 12.0 + gap);
    cases.push_back({"odometry 1 m off after a gap of " + std::to_string(gap).substr(0, 4) +
        " s, then a new tag", stream, std::pair{1.0, 1.0}, 1, std::nullopt, Lost::any, anytime,
        End::truth, std::nullopt, 2.0 + gap});
  }
  // A fix from tags 1 and 5, tag 1 in view, a 1.2 m slip, then 0 or 25 s without a tag and
  // tag 2 alone: corrected or lost within 2 s, and at the truth at the end.
  for (double gap : {0.0, 25.0}) {
    Stream stream;
    stream.alternate(1, 5, 0.0, 3.0, 1.5).see(1, 3.0, 5.0).odometry(5.0, 1.0, {1.2, 0, 0})
    .see(1, 5.0, 5.3).see(2, 5.3 + gap, 15.3 + gap);
    cases.push_back({"a 1.2 m slip with one tag in view, " + std::to_string(gap).substr(0, 4) +
        " s without a tag, then another", stream, std::pair{1.0, 1.0}, 1, std::nullopt,
        Lost::any, anytime, End::truth, std::nullopt, 5.3 + gap});
  }
  // 20 candidates of tag 30 5.7 m off, then tag 28 at the truth for 20 s: a fix at the truth.
  cases.push_back({"a first fix from 20 misreads, then the true tag", Stream()
      .see(30, 0.0, 20 / 15.0, 15.0, {5.7, 0, 0}).see(28, 20 / 15.0, 20 / 15.0 + 20.0),
      std::pair{1.0, 1.0}, 1, std::nullopt, Lost::once, anytime, End::truth, std::nullopt});
  // A fix from tag 10, 30 candidates of tag 31 1.5 m off over 2 s, then tag 10 again: kept.
  cases.push_back({"a burst of misreads against a fix from one tag", Stream().see(10, 0.0, 1.5)
      .see(31, 1.5, 3.5, 15.0, {0, 1.5, 0}).see(10, 3.5, 5.5), std::pair{1.0, 1.0}, 0,
      std::nullopt, Lost::never, anytime, End::truth, std::pair{0.0, 0.1}});

  // One case per call, so that a failed ASSERT ends only its own case.
  const auto check = [](const Case & c) {
    SCOPED_TRACE(c.what);
    const double from = c.worst_error ? c.worst_error->first : 0.0;
    const Drive run = drive(c.stream, from);
    std::optional<double> first_fix;
    std::vector<double> reacquired;
    std::vector<double> lost;
    std::optional<double> decided;
    for (const Event & event : run.events) {
      if (c.decided_from && !decided && event.outcome != Outcome::first_fix &&
        event.seconds >= *c.decided_from - 1e-6)
      {
        decided = event.seconds;
      }
      switch (event.outcome) {
        case Outcome::first_fix:
          EXPECT_FALSE(first_fix) << "a second first fix";
          first_fix = event.seconds;
          break;
        case Outcome::reacquired:
          reacquired.push_back(event.seconds);
          break;
        case Outcome::lost:
          lost.push_back(event.seconds);
          break;
        default:
          break;
      }
    }
    if (c.first_fix_within) {
      ASSERT_TRUE(first_fix);
      EXPECT_GE(*first_fix, c.first_fix_within->first - 1e-6);
      EXPECT_LE(*first_fix, c.first_fix_within->second + 1e-6);
    } else {
      EXPECT_FALSE(first_fix) << *first_fix;
    }
    EXPECT_LE(reacquired.size(), c.max_reacquired);
    if (c.reacquired_by) {
      ASSERT_FALSE(reacquired.empty());
      EXPECT_LE(reacquired.front(), *c.reacquired_by + 1e-6);
    }
    switch (c.lost) {
      case Lost::never:
        EXPECT_EQ(lost.size(), 0u) << lost.front();
        break;
      case Lost::once:
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_GE(lost[0], c.lost_within.first - 1e-6);
        EXPECT_LE(lost[0], c.lost_within.second + 1e-6);
        break;
      case Lost::any:
        break;
    }
    if (c.decided_from) {
      ASSERT_TRUE(decided) << "neither corrected nor lost";
      EXPECT_LE(*decided, *c.decided_from + 2.0 + 1e-6);
    }
    const Pose2D truth = c.stream.truth_at(c.stream.candidates().back().time_ns / 1e9);
    const Correction error = correction_between(truth, run.robot);
    const bool at_truth = !run.lost && error.distance <= 0.1 && error.yaw_deg <= 3.0;
    switch (c.end) {
      case End::truth:
        EXPECT_TRUE(at_truth) << error.distance << " m, lost " << run.lost;
        break;
      case End::lost:
        EXPECT_TRUE(run.lost);
        break;
      case End::truth_or_lost:
        EXPECT_TRUE(at_truth || run.lost) << error.distance << " m";
        break;
      case End::any:
        break;
    }
    if (c.worst_error) {
      EXPECT_LE(run.worst_error, c.worst_error->second);
    }
  };
  for (const Case & c : cases) {
    check(c);
  }
}

// While the fix follows true tags, odometry and noise, the truth lies within the bound.
TEST(FixAcquisition, TheBoundHoldsTheTruth)
{
  const struct
  {
    const char * what;
    Stream stream;
  } cases[] = {
    {"two tags in turns while driving", Stream(0.3).alternate(1, 2, 0.0, 30.0, 1.0)},
    {"one tag, odometry 2.5 % long", Stream(0.3).odometry(0.0, 1.025).see(1, 0.0, 30.0)},
    {"10 m without a tag, odometry 2.5 % long", Stream(0.5).odometry(0.0, 1.025)
      .alternate(1, 2, 0.0, 4.0, 1.0).see(3, 24.0, 30.0)},
    {"sparse passes of four tags", [] {
        Stream stream(0.2);
        stream.alternate(1, 2, 0.0, 2.0, 1.0).odometry(2.0, 1.025);
        for (int k = 0; k < 10; ++k) {
          stream.see(11 + k % 4, 6.0 + 5.0 * k, 6.4 + 5.0 * k);
        }
        return stream;
      }()},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    const Drive run = drive(c.stream);
    EXPECT_LE(run.worst_beyond_bound, 0.0);
    EXPECT_TRUE(run.events.size() == 1 && run.events[0].outcome == Outcome::first_fix);
    EXPECT_EQ(run.rejected, 0u);
  }
}

TEST(FixAcquisition, LostAfterTheTimeNamesTheSightings)
{
  // A fix at the origin; tags 11 and 12 put the robot 1.5 m to either side from 0 s on. Their
  // streaks never settle here, so only the time loses the fix.
  AcquisitionSettings settings = with(JumpLimits{}, 10.0);
  settings.lost_on_disagreement_ns = nanoseconds(1000.0);
  Acquiring acquiring(settings);
  acquiring.acquisition.seed(0.1, 2 * kDegree);
  std::vector<std::string> seen;
  FixAcquisition::Verdict lost;
  for (int i = 0; i <= 5; ++i) {
    const auto verdict = acquiring.consider(
      sighting(i % 2 ? 12 : 11, 2.0 * i, 0, i % 2 ? 1.5 : -1.5), Pose2D{0, 0, 0}, true);
    seen.push_back(name(verdict.outcome));
    if (verdict.outcome == Outcome::lost) {
      lost = verdict;
    }
  }
  EXPECT_EQ(seen, repeated("rejected", 5) + std::vector<std::string>{"lost"});
  EXPECT_EQ(lost.sightings, 6u);
  EXPECT_EQ(lost.tag_ids, (std::vector<std::int64_t>{11, 12}));
  EXPECT_TRUE(lost.fix_tag_ids.empty());
  EXPECT_TRUE(lost.against_each_other);
  EXPECT_EQ(lost.span_ns, nanoseconds(10.0));
  EXPECT_EQ(lost.excess, JumpExcess::translation);
  EXPECT_TRUE(acquiring.acquisition.lost());
  EXPECT_FALSE(acquiring.acquisition.confirmed());
  // Still lost: rejected again without a second verdict; one candidate that agrees with the
  // fix is not enough, nor candidates of one tag over less than 1 s, nor while tag 11, seen
  // since the loss, is in view against them; over 1 s once it is out of view they end it.
  EXPECT_EQ(
    outcomes(acquiring, {sighting(11, 11.0, 0, -1.5), sighting(1, 12.0, 0.1, 0),
        sighting(1, 12.5, 0.1, 0), sighting(1, 13.0, 0.1, 0), sighting(1, 13.5, 0.1, 0),
        sighting(1, 13.9, 0.1, 0)}, true), repeated("rejected", 6));
  EXPECT_TRUE(acquiring.acquisition.lost());
  const auto found = acquiring.consider(sighting(1, 14.1, 0.1, 0), {0, 0, 0}, true);
  EXPECT_EQ(name(found.outcome), std::string("reacquired"));
  EXPECT_TRUE(found.ends_lost);
  EXPECT_EQ(found.sightings, 6u);
  EXPECT_FALSE(acquiring.acquisition.lost());
  EXPECT_EQ(acquiring.acquisition.unconfirmed_tag(), std::optional<std::int64_t>(1));

  // A gap without sightings counts toward the time; one accepted candidate in it does not
  // start it again, candidates of two tags that agree with the fix do.
  const struct
  {
    const char * what;
    std::vector<FixCandidate> candidates;
    std::vector<std::string> expected;
  } timers[] = {
    {"one accepted candidate", {sighting(11, 0.0, 0, -1.5), sighting(1, 5.0, 0, 0),
        sighting(12, 6.0, 0, 1.5), sighting(11, 10.0, 0, -1.5)},
      {"rejected", "accepted", "rejected", "lost"}},
    {"two tags that agree", {sighting(11, 0.0, 0, -1.5), sighting(1, 5.0, 0, 0),
        sighting(2, 5.1, 0, 0.05), sighting(12, 6.0, 0, 1.5), sighting(11, 10.0, 0, -1.5),
        sighting(12, 16.0, 0, 1.5)},
      {"rejected", "accepted", "accepted", "rejected", "rejected", "lost"}},
  };
  for (const auto & timer : timers) {
    Acquiring gaps(settings);
    gaps.acquisition.seed(0.1, 2 * kDegree);
    EXPECT_EQ(outcomes(gaps, timer.candidates, true), timer.expected) << timer.what;
  }
  // With 0 s the first rejection of a second, disagreeing tag is lost.
  settings.lost_after_ns = 0;
  Acquiring at_once(settings);
  at_once.acquisition.seed(0.1, 2 * kDegree);
  EXPECT_EQ(
    outcomes(at_once, {sighting(11, 0.0, 0, -1.5), sighting(11, 0.1, 0, -1.5),
        sighting(12, 0.2, 0, 1.5)}, true),
    (std::vector<std::string>{"rejected", "rejected", "lost"}));
}

// Tags with the fix, against it together, or against it and each other, once the streaks of
// the tags against it together settle (2 candidates over 1 s); the fix at the origin,
// confirmed, its bound 0.1 m and 2 degrees, or one that tag 1 alone gave.
TEST(FixAcquisition, SidesDecideOnceAStreakAgainstTheFixSettles)
{
  struct Case
  {
    const char * what;
    std::vector<std::int64_t> with_fix;  // each seen agreeing at 0 s
    std::vector<std::int64_t> against;  // 3 m off, in turns every 0.5 s from 1 s
    std::optional<std::int64_t> elsewhere;  // -3 m off, with them
    Outcome outcome;  // of the first verdict on those that is not a plain rejection
    std::vector<std::int64_t> tags;  // lost: against; re-acquired: the group
    std::vector<std::int64_t> fix_tags;
    // How often the tags with the fix are seen agreeing again after each of those, 0.1 s after
    // it and every 0.15 s.
    int confirmations = 0;
    std::optional<double> at = std::nullopt;  // when that verdict comes
    bool against_each_other = false;
    bool one_tag_fix = false;  // tag 1 alone gave the fix over the second before 0 s
  };
  const std::vector<Case> cases = {
    // Outvoted while tag 1 is in view (3 s after 0 s), then no tag in view confirms the fix.
    {"one against one", {1}, {11}, std::nullopt, Outcome::lost, {11}, {}, 0, 3.5},
    // A few misread documents against a tag that keeps confirming the fix.
    {"one against one that confirms the fix twice as often is outvoted", {1}, {11},
      std::nullopt, Outcome::rejected, {}, {}, 2},
    // Nothing vouches for a fix that tag 1 alone gave against a second tag seen with it.
    {"one against the one that alone gave the fix is not outvoted", {1}, {11}, std::nullopt,
      Outcome::lost, {11}, {1}, 2, 2.0, false, true},
    // Two tags that keep contradicting each other, neither outnumbered.
    {"one against one in equal turns", {1}, {11}, std::nullopt, Outcome::lost, {11}, {1}, 1,
      2.0},
    {"two against two", {1, 2}, {11, 12}, std::nullopt, Outcome::lost, {11, 12}, {1, 2}, 0,
      2.0},
    // Their streaks settle together.
    {"three against one", {1}, {11, 12, 13}, std::nullopt, Outcome::reacquired, {11, 12, 13},
      {}, 0, 2.0},
    // Tag 11 is outvoted while tag 1 is in view; tag 21 then settles against both.
    {"one against one and a tag elsewhere", {1}, {11}, 21, Outcome::lost, {11, 21}, {}, 0,
      3.5, true},
    // Outvoted until ignored for contradicting what the others confirm.
    {"one against two that confirm the fix is outvoted", {1, 2}, {11}, std::nullopt,
      Outcome::ignored, {}, {}, 1},
    {"one against two no longer seen", {1, 2}, {11}, std::nullopt, Outcome::lost, {11}, {},
      0, 3.5},
    {"two against four are outvoted", {1, 2, 3, 4}, {11, 12}, std::nullopt, Outcome::rejected,
      {}, {}, 1},
    // Nothing in view for the fix, and no tag of theirs ever stood with it.
    {"two against none", {}, {11, 12}, std::nullopt, Outcome::lost, {11, 12}, {}, 0, 2.0},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    Acquiring acquiring(with(JumpLimits{}));
    if (c.one_tag_fix) {
      for (int i = 0; i <= 4; ++i) {
        acquiring.consider(sighting(1, 0.25 * i - 1.1, 0, 0), {0, 0, 0}, false);
      }
      ASSERT_EQ(acquiring.acquisition.unconfirmed_tag(), std::optional<std::int64_t>(1));
    } else {
      acquiring.acquisition.seed(0.1, 2 * kDegree);
    }
    for (std::int64_t tag : c.with_fix) {
      ASSERT_EQ(acquiring.consider(sighting(tag, 0.0, 0, 0), {0, 0, 0}, true).outcome,
        Outcome::accepted);
    }
    FixAcquisition::Verdict verdict;
    double at = 0.0;
    for (int i = 0; i < 16; ++i) {
      at = 1.0 + 0.5 * i;
      const FixCandidate candidate = c.elsewhere && i % 3 == 2 ?
        sighting(*c.elsewhere, at, -3, 0) : sighting(c.against[i % c.against.size()], at, 3, 0);
      verdict = acquiring.consider(candidate, {0, 0, 0}, true);
      if (verdict.outcome != Outcome::rejected) {
        break;
      }
      for (int r = 0; r < c.confirmations; ++r) {
        for (std::int64_t tag : c.with_fix) {
          ASSERT_EQ(
            acquiring.consider(sighting(tag, at + 0.1 + 0.15 * r, 0, 0), {0, 0, 0}, true).outcome,
            Outcome::accepted);
        }
      }
    }
    EXPECT_EQ(name(verdict.outcome), std::string(name(c.outcome)));
    if (c.at) {
      EXPECT_NEAR(at, *c.at, 1e-9);
    }
    if (c.outcome != Outcome::rejected && c.outcome != Outcome::ignored) {
      EXPECT_EQ(verdict.tag_ids, c.tags);
      EXPECT_EQ(verdict.fix_tag_ids, c.fix_tags);
      EXPECT_EQ(verdict.against_each_other, c.against_each_other);
    }
  }
}

// A tag against a fix that two other tags confirmed since its streak began is named once with
// its offset and ignored; after an odometry slip nothing confirms the fix, and no tag is.
TEST(FixAcquisition, ATagTheOthersContradictIsIgnoredOnce)
{
  Acquiring acquiring(with(JumpLimits{}));
  acquiring.acquisition.seed(0.1, 2 * kDegree);
  const Pose2D fix{0, 0, 0};
  // Tag 5 puts the robot 1 m and 10 degrees off, every 0.1 s; tags 1 and 2 confirm the fix.
  std::vector<std::int64_t> ignored;
  std::optional<FixAcquisition::IgnoredTag> named;
  std::vector<std::string> of_five;
  for (int i = 0; i < 14; ++i) {
    const double t = 0.1 * i;
    const auto verdict = acquiring.consider(sighting(5, t, 0.8, 0.6, 10), fix, true);
    of_five.push_back(name(verdict.outcome));
    for (const auto & tag : verdict.ignored) {
      ignored.push_back(tag.tag_id);
      named = tag;
    }
    if (i == 3 || i == 6) {
      EXPECT_EQ(acquiring.consider(sighting(i == 3 ? 1 : 2, t + 0.05, 0.02, 0), fix, true)
        .outcome, Outcome::accepted);
    }
  }
  // Named at its tenth candidate, and ignored from then on.
  EXPECT_EQ(ignored, std::vector<std::int64_t>{5});
  ASSERT_TRUE(named);
  EXPECT_NEAR(named->offset.distance, 1.0, 1e-9);
  EXPECT_NEAR(named->offset.yaw_deg, 10.0, 1e-9);
  EXPECT_EQ(of_five, repeated("rejected", 10) + repeated("ignored", 4));
  EXPECT_TRUE(acquiring.acquisition.ignored(5));
  EXPECT_FALSE(acquiring.acquisition.lost());

  // The confirmations came before the streak began, as when odometry slipped under them.
  AcquisitionSettings settings = with(JumpLimits{});
  settings.lost_on_disagreement_ns = nanoseconds(1000.0);
  Acquiring slipped(settings);
  slipped.acquisition.seed(0.1, 2 * kDegree);
  slipped.consider(sighting(1, 0.0, 0.02, 0), fix, true);
  slipped.consider(sighting(2, 0.1, 0.02, 0), fix, true);
  for (int i = 0; i < 14; ++i) {
    const auto verdict = slipped.consider(sighting(5, 0.2 + 0.1 * i, 0.8, 0.6, 10), fix, true);
    EXPECT_TRUE(verdict.ignored.empty()) << i;
  }
  EXPECT_FALSE(slipped.acquisition.ignored(5));
}

TEST(FixAcquisition, SettingsMustBeFiniteAndInRange)
{
  EXPECT_EQ(lost_after_ns(30.0), 30'000'000'000);
  EXPECT_EQ(lost_after_ns(0.0), 0);
  EXPECT_EQ(lost_after_ns(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(duration_setting_ns("tag_group_window_s", 20.0, false), 20'000'000'000);
  const std::vector<std::pair<std::function<void()>, std::string>> bad = {
    {[] {lost_after_ns(std::nan(""));},
      "lost_after_s=nan: must be a finite number of seconds, 0 or more"},
    {[] {lost_after_ns(HUGE_VAL);},
      "lost_after_s=inf: must be a finite number of seconds, 0 or more"},
    {[] {lost_after_ns(-HUGE_VAL);},
      "lost_after_s=-inf: must be a finite number of seconds, 0 or more"},
    {[] {lost_after_ns(-0.5);},
      "lost_after_s=-0.5: must be a finite number of seconds, 0 or more"},
    {[] {duration_setting_ns("tag_group_window_s", 0.0, false);},
      "tag_group_window_s=0.0: must be a finite number of seconds, more than 0"},
    {[] {duration_setting_ns("tag_group_window_s", std::nan(""), false);},
      "tag_group_window_s=nan: must be a finite number of seconds, more than 0"},
  };
  for (const auto & [call, message] : bad) {
    try {
      call();
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument & e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(FixAcquisition, RejectionLinesAtMostEveryTwoSecondsWithTheirCount)
{
  // One tag only, whose stand never settles, so that nothing is re-acquired or lost.
  AcquisitionSettings settings = with(JumpLimits{});
  settings.lost_on_disagreement_ns = nanoseconds(1000.0);
  Acquiring acquiring(settings);
  acquiring.acquisition.seed(0.1, 2 * kDegree);
  struct Step
  {
    double seconds;
    std::optional<std::size_t> report;
  };
  const std::vector<Step> steps = {
    {0.0, 1}, {0.5, std::nullopt}, {1.0, std::nullopt}, {1.99, std::nullopt}, {2.0, 4},
    {2.5, std::nullopt}, {4.5, 2},
    // Simulated time started again: a report is due at once.
    {1.0, 1}, {1.5, std::nullopt}};
  for (const Step & step : steps) {
    const auto verdict =
      acquiring.consider(sighting(5, step.seconds, 3, 0), Pose2D{0, 0, 0}, true);
    ASSERT_EQ(verdict.outcome, Outcome::rejected);
    EXPECT_EQ(verdict.report, step.report) << step.seconds;
  }
}

