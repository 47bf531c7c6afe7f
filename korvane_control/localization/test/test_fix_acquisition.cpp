// The first fix, the jump gate, the lone tag walk, the sides tags take, the re-acquisition
// vote, ignored tags and the lost state, candidate by candidate and over streams of a camera's
// candidates.
#include <gtest/gtest.h>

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
// has it at `odom`.
FixCandidate sighting(
  std::int64_t tag, double seconds, double x, double y, double yaw_deg = 0.0,
  Pose2D odom = {0.0, 0.0, 0.0})
{
  return FixCandidate{tag, nanoseconds(seconds), Pose2D{x, y, yaw_deg * kDegree}, odom};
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

AcquisitionSettings with(JumpLimits limits, double lost_after_s = 30.0)
{
  AcquisitionSettings settings;
  settings.limits = limits;
  settings.lost_after_ns = lost_after_ns(lost_after_s);
  return settings;
}

// The vote alone: odometry may have erred as far as it likes, so no re-acquisition is held to
// what it could have.
AcquisitionSettings any_odometry_error(JumpLimits limits)
{
  AcquisitionSettings settings = with(limits);
  settings.max_lone_tag_walk = 1e9;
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
    FixAcquisition acquisition(with(c.limits));
    EXPECT_EQ(outcomes(acquisition, c.candidates, false), c.expected) << c.what;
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
  std::vector<FixCandidate> slip;
  for (int i = 0; i < 8; ++i) {
    // The fix at the origin; two tags agree 3 m away, 0.2 m either side of y = 0, while
    // odometry drives 0.1 m a sighting. The sixth, at 2.0 s and 0.5 m of odometry, wins the
    // vote.
    const double odom = 0.1 * i;
    slip.push_back(
      sighting(i % 2 ? 16 : 15, 0.4 * i, 3 + odom, i % 2 ? -0.2 : 0.2, 0, {odom, 0, 0}));
  }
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
    {"a re-acquisition", true, slip, Outcome::reacquired, {3.5, 0, 0}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    FixAcquisition acquisition(any_odometry_error(JumpLimits{}));
    std::optional<FixAcquisition::Verdict> fixed;
    for (const FixCandidate & candidate : c.candidates) {
      const auto verdict = acquisition.consider(candidate, Pose2D{0, 0, 0}, c.have_fix);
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
    // One tag may move the fix as far as it likes here.
    AcquisitionSettings settings = with(c.limits);
    settings.max_lone_tag_walk = 1e9;
    FixAcquisition acquisition(settings);
    const auto verdict = acquisition.consider(c.candidate, c.current, true);
    EXPECT_EQ(name(verdict.outcome), std::string(name(c.outcome))) << c.what;
    EXPECT_EQ(verdict.excess, c.excess) << c.what;
    EXPECT_NEAR(verdict.correction.distance, c.correction.distance, 1e-9) << c.what;
    EXPECT_NEAR(verdict.correction.yaw_deg, c.correction.yaw_deg, 1e-9) << c.what;
  }
}

// The present estimate puts the robot at the origin; the sightings put it 3 m on. Accepted
// candidates are the estimate's votes.
TEST(FixAcquisition, ReacquisitionVote)
{
  struct Case
  {
    const char * what;
    JumpLimits limits;
    std::vector<FixCandidate> candidates;
    // The index of the candidate taken as the fix, with the sightings and tags reported.
    std::optional<std::size_t> taken;
    std::size_t sightings;
    std::vector<std::int64_t> tags;
    // Odometry is held to its bounds, so that tags seen with the fix vouch for it.
    bool odometry_bounded = false;
    // Streaks against the fix settle (else only the vote decides).
    bool streaks_settle = true;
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
  std::vector<FixCandidate> with_accept = alternating(4, 0.4);
  with_accept.push_back(sighting(15, 1.4, 0.1, 0));  // agrees with the present estimate
  with_accept = join(with_accept, alternating(3, 0.4, 1.6));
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
  // Ten accepted candidates of tags 1 and 2, no longer seen: the rejected group needs eleven.
  std::vector<FixCandidate> supported;
  for (int i = 0; i < 10; ++i) {
    supported.push_back(sighting(i % 2 ? 2 : 1, i * 0.1, 0.01 * i, 0));
  }
  // Tag 15 agreed with the estimate before it disagreed: the odometry slipped under it, and
  // its earlier votes no longer count.
  std::vector<FixCandidate> slipped;
  for (int i = 0; i < 10; ++i) {
    slipped.push_back(sighting(15, i * 0.1, 0, 0));
  }
  std::vector<FixCandidate> sparse;
  for (int i = 0; i < 7; ++i) {
    sparse.push_back(sighting(11 + i % 4, i * 9.5, 3, 0));
  }
  const std::vector<Case> cases = {
    {"two tags, six sightings over 2 s", {}, alternating(6, 0.4), 5, 6, {15, 16}},
    {"six sightings over 1.9 s wait for the seventh", {}, alternating(7, 0.38), 6, 7, {15, 16}},
    {"five over 3 s wait for the sixth", {}, alternating(6, 0.75), 5, 6, {15, 16}},
    {"one tag seen 30 times over 6 s never", {}, [] {
        std::vector<FixCandidate> run;
        for (int i = 0; i < 30; ++i) {
          run.push_back(sighting(5, i * 0.2, 3, 0));
        }
        return run;
      }(), std::nullopt, 0, {}},
    {"an accepted candidate no longer empties the kept ones", {}, with_accept, 6, 6, {15, 16}},
    {"but it must be outvoted", {}, join(supported, alternating(12, 0.2, 21.0)), 20, 11,
      {15, 16}},
    // Tags 1 and 2, seen within 20 s, still stand with the fix: two against two.
    {"and tags still seen with the fix keep it", {}, join(supported, alternating(12, 0.2, 1.0)),
      std::nullopt, 0, {}, true},
    // Its streak never settles here, which would take the fix as a slip at once.
    {"votes of a tag that now challenges do not count", {}, join(slipped,
      alternating(10, 0.25, 1.0)), 18, 9, {15, 16}, false, false},
    {"a tag that turned takes the fix once its streak settles", {}, join(slipped,
      alternating(10, 0.25, 1.0)), 14, 5, {15, 16}},
    {"an outlier neither joins nor blocks", {}, with_outlier, 6, 6, {15, 16}},
    // Within the gate of the newest on either side, 1.4 m from each other.
    {"members must agree with each other, not only with the newest", {}, {
        sighting(15, 0.0, 2.7, 0), sighting(16, 0.5, 4.1, 0), sighting(15, 1.0, 2.7, 0),
        sighting(16, 1.5, 4.1, 0), sighting(15, 2.0, 2.7, 0), sighting(16, 2.5, 3.4, 0)},
      std::nullopt, 0, {}},
    // Beyond 90 degrees headings near +-180 are compared across the wrap, member by member.
    {"a yaw gate beyond 90 degrees", {0.75, 175.0}, {
        sighting(15, 0.0, 3, 0, 170), sighting(16, 0.5, 3, 0, -170), sighting(15, 1.0, 3, 0, 170),
        sighting(16, 1.5, 3, 0, -170), sighting(15, 2.0, 3, 0, 170), sighting(16, 2.5, 3, 0, 0)},
      5, 6, {15, 16}},
    {"sparse sightings over a minute count", {}, sparse, 5, 6, {11, 12, 13, 14}},
    {"sightings older than 60 s are gone", {}, {
        sighting(15, 0.0, 3, 0), sighting(15, 0.5, 3, 0), sighting(15, 1.0, 3, 0),
        sighting(16, 60.6, 3, 0), sighting(16, 61.1, 3, 0), sighting(16, 62.6, 3, 0)},
      std::nullopt, 0, {}},
    {"the robot's motion between sightings does not spread them", {}, driving, 5, 6, {15, 16}},
  };
  for (const Case & c : cases) {
    AcquisitionSettings settings =
      c.odometry_bounded ? with(c.limits) : any_odometry_error(c.limits);
    if (!c.streaks_settle) {
      settings.min_stable_frames = 1000;
    }
    FixAcquisition acquisition(settings);
    std::optional<std::size_t> taken;
    FixAcquisition::Verdict taken_verdict;
    for (std::size_t i = 0; i < c.candidates.size(); ++i) {
      const auto verdict = acquisition.consider(c.candidates[i], Pose2D{0, 0, 0}, true);
      // Only the vote: a loss can end on two candidates of two tags.
      if (verdict.outcome == Outcome::reacquired && !verdict.ends_lost && !taken) {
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

TEST(FixAcquisition, TheGroupLeftNeedsTwiceTheVotesFor30Seconds)
{
  // Six sightings of tags 15 and 16 at x = 3 take the fix from the estimate at the origin at
  // 2.0 s, and two more agree with it: 8 votes. Then, once 15 and 16 are no longer seen within
  // 20 s, another pair of tags, every 0.4 s.
  struct Case
  {
    const char * what;
    std::int64_t first_tag;
    double x;  // where they put the robot
    double from;
    std::optional<double> taken_at;
  };
  const std::vector<Case> cases = {
    {"the group it left, within 30 s: 16 sightings", 1, 0.0, 23.0, 23.0 + 15 * 0.4},
    {"the group it left, after 30 s: 9", 1, 0.0, 33.0, 33.0 + 8 * 0.4},
    {"another group: 9", 21, 6.0, 23.0, 23.0 + 8 * 0.4},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    FixAcquisition acquisition(any_odometry_error(JumpLimits{}));
    Pose2D current{0, 0, 0};
    std::vector<double> taken;
    auto consider = [&](const FixCandidate & candidate) {
        const auto verdict = acquisition.consider(candidate, current, true);
        if (verdict.outcome == Outcome::reacquired) {
          current = verdict.fix;
          taken.push_back(candidate.time_ns / 1e9);
        }
      };
    for (int i = 0; i < 8; ++i) {
      consider(sighting(i % 2 ? 16 : 15, i * 0.4, 3, 0));
    }
    ASSERT_EQ(taken, std::vector<double>{2.0});
    for (int i = 0; i < 20 && taken.size() == 1; ++i) {
      consider(sighting(c.first_tag + i % 2, c.from + i * 0.4, c.x, 0));
    }
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_NEAR(taken[1], *c.taken_at, 1e-6);
  }
}

namespace
{

// A camera's candidates on a site whose true tags show the robot where it is. The robot drives
// along x at 5 cm/s; odometry follows it exactly unless a slip is given. A tag whose map entry
// is wrong by `error` shows the robot moved by as much. Every candidate carries `noise` metres
// (a few centimetres unless given) and a degree of noise.
class Stream
{
public:
  Stream & see(
    std::int64_t tag, double from, double to, double hz = 15.0, Pose2D error = {0, 0, 0},
    Pose2D slip = {0, 0, 0}, double noise = 0.015)
  {
    for (double t = from; t < to - 1e-9; t += 1.0 / hz) {
      const Pose2D truth = truth_at(t);
      const double i = static_cast<double>(candidates_.size());
      const Pose2D robot{
        truth.x + error.x + noise * std::sin(1.7 * i + tag),
        truth.y + error.y + noise * std::cos(2.3 * i),
        error.yaw + kDegree * std::sin(0.9 * i)};
      candidates_.push_back(
        FixCandidate{tag, nanoseconds(t), robot, {truth.x + slip.x, slip.y, slip.yaw}});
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

  static Pose2D truth_at(double seconds) {return {0.05 * seconds, 0.0, 0.0};}

private:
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
  // After each candidate from `from` on, while not lost: the farthest the fix had the robot
  // from the truth.
  double worst_error = 0.0;
  std::vector<std::int64_t> ignored;
};

// The stream through the acquisition as the node runs it: the estimate is map to odom, moved
// by every first, accepted or re-acquired fix.
Drive drive(
  const std::vector<FixCandidate> & candidates, double from = 0.0,
  const AcquisitionSettings & settings = {})
{
  FixAcquisition acquisition(settings);
  Drive run;
  bool have_fix = false;
  for (const FixCandidate & candidate : candidates) {
    const Pose2D current = robot_pose_from_map_odom(run.map_odom, candidate.odom_base);
    const auto verdict = acquisition.consider(candidate, current, have_fix);
    const Outcome outcome = verdict.outcome;
    const double seconds = candidate.time_ns / 1e9;
    if (outcome == Outcome::first_fix || outcome == Outcome::reacquired ||
      outcome == Outcome::lost)
    {
      run.events.push_back({seconds, outcome, verdict.ends_lost});
    }
    for (const auto & tag : verdict.ignored) {
      run.ignored.push_back(tag.tag_id);
    }
    if (outcome == Outcome::first_fix || outcome == Outcome::accepted ||
      outcome == Outcome::reacquired)
    {
      const bool new_fix = outcome == Outcome::first_fix || outcome == Outcome::reacquired;
      const Pose2D fixed = fix_pose(
        outcome, current, new_fix ? verdict.fix : candidate.robot_map, settings.blend);
      run.map_odom = map_odom_from_robot_pose(fixed, candidate.odom_base);
      have_fix = true;
    }
    if (have_fix && !acquisition.lost() && seconds >= from) {
      const Pose2D truth = Stream::truth_at(seconds);
      const Pose2D believed = robot_pose_from_map_odom(run.map_odom, {truth.x, 0, 0});
      run.worst_error = std::max(run.worst_error, correction_between(truth, believed).distance);
    }
  }
  if (!candidates.empty()) {
    run.robot = robot_pose_from_map_odom(run.map_odom, candidates.back().odom_base);
  }
  run.lost = acquisition.lost();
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
    std::size_t max_reacquired;
    std::optional<double> reacquired_by;  // the first re-acquisition, at the latest
    Lost lost;
    std::pair<double, double> lost_within;  // Lost::once: when
    End end;  // truth: not lost, within 0.1 m and 3 degrees of the truth
    // From this time on, while not lost, the fix never has the robot farther from the truth.
    std::optional<std::pair<double, double>> worst_error;
  };
  const std::pair<double, double> anytime{0.0, 1e9};
  std::vector<Case> cases;

  // Tags 1 and 2 are right; 3 and 4 (one plate) are wrong by the same offset. Each group is
  // seen for 4 s in turn, each of its tags for 2 s. Once tag 3's streak settles against the
  // fix, with 1 and 2 no longer seen, nothing vouches for it; 1 and 2 then confirm it while
  // 3 and 4 keep disagreeing, which ignores them and ends the loss.
  for (double offset : {0.8, 1.0, 3.0}) {
    Stream stream;
    for (int k = 0; k < 15; ++k) {
      const bool plate = k % 2 == 1;
      const Pose2D error = plate ? Pose2D{offset, 0, 0} : Pose2D{0, 0, 0};
      stream.see(plate ? 3 : 1, 4.0 * k, 4.0 * k + 2.0, 15.0, error)
      .see(plate ? 4 : 2, 4.0 * k + 2.0, 4.0 * k + 4.0, 15.0, error);
    }
    cases.push_back({"two groups " + std::to_string(offset).substr(0, 3) + " m apart in turns",
        stream, std::pair{1.0, 1.0}, 1, 10.0, Lost::once, {5.0, 5.0}, End::truth,
        std::pair{0.0, 0.1}});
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
  // three stable runs, between those of the true tags 2 and 3. Tag 1, still seen, stands with
  // the fix it gave, and the two against it are no majority of two: lost once tag 2's streak
  // settles with tag 3 beside it.
  {
    Stream stream;
    stream.see(1, 0.0, 1.5, 15.0, {2, 0, 0});
    for (double t = 1.5; t < 60.0; t += 3.0) {
      stream.see(2, t, t + 1.0).see(3, t + 1.0, t + 2.0).see(1, t + 2.0, t + 3.0, 15.0, {2, 0, 0});
    }
    cases.push_back({"a misplaced tag gives the first fix", stream, std::pair{1.0, 1.0}, 0,
        std::nullopt, Lost::once, {4.5, 4.5}, End::lost, std::nullopt});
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
  // second pass at 25 s, against the provisional fix. One true tag for a second does not end
  // it while the four contradict it.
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
        0, std::nullopt, Lost::once, {25.0, 25.0}, End::lost, std::pair{0.0, 0.1}});
  }
  // One tag seen wrongly for a minute never moves a fix from one other tag; nothing vouches
  // for either, so the localization is lost.
  cases.push_back({"one wrong tag for a minute", Stream().see(1, 0.0, 2.0).see(5, 2.0, 61.0,
      15.0, {3, 0, 0}), std::pair{1.0, 1.0}, 0, std::nullopt, Lost::once, {3.0, 3.0}, End::lost,
      std::pair{0.0, 0.1}});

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
    stream.see(15, 0.0, 1.5).see(16, 1.5, 3.0);
    for (int k = 0; k < 10; ++k) {
      stream.see(k % 2 ? 16 : 15, 3.0 + 0.6 * k, 3.6 + 0.6 * k, 15.0, {0, 0, 0}, {1.2, 0, 0});
    }
    cases.push_back({"a 1.2 m odometry slip", stream, std::pair{1.0, 1.0}, 1, 5.0, Lost::never,
        anytime, End::truth, std::nullopt});
  }
  // The same slip with one tag in view, which stood with the fix before: odometry slipped
  // under it, and it alone takes the fix.
  cases.push_back({"a 1.2 m odometry slip seen by one tag", Stream().see(15, 0.0, 1.5)
      .see(16, 1.5, 3.0).see(15, 3.0, 9.0, 15.0, {0, 0, 0}, {1.2, 0, 0}), std::pair{1.0, 1.0}, 1,
      5.1, Lost::never, anytime, End::truth, std::nullopt});
  // Odometry jumps 1 m at 3 s: tag 16, which stood with the fix, is seen against it for a
  // moment, then tag 17, never seen before, settles beside it. Tag 15 stood with the fix only
  // before the jump and vouches for nothing since: re-acquired, not lost.
  cases.push_back({"a 1 m odometry jump seen by a turned tag, then by a new one",
      Stream().see(15, 0.0, 1.5).see(16, 1.5, 3.0).see(16, 3.0, 3.2, 15.0, {0, 0, 0}, {1.0, 0, 0})
      .see(17, 3.2, 6.0, 15.0, {0, 0, 0}, {1.0, 0, 0}), std::pair{1.0, 1.0}, 1, 5.0, Lost::never,
      anytime, End::truth, std::nullopt});
  // Tags 1 and 2, 1 m wrong, never seen with the fix, alone 21 s after tags 14 and 9 were:
  // once they outnumber the fix's kept votes, their vote would move the fix 1 m where
  // odometry, 1.2 m driven since, could have erred 0.31 m: lost, not re-acquired.
  cases.push_back({"a pair never seen with the fix, alone long after it",
      Stream().alternate(14, 9, 0.0, 4.0, 2.0).alternate(1, 2, 25.0, 40.0, 2.5, {1.0, 0, 0}),
      std::pair{1.0, 1.0}, 0, std::nullopt, Lost::once, {27.0, 30.0}, End::lost,
      std::pair{0.0, 0.1}});
  // The same pair a minute and more after: the fix's last confirmation is older than any vote
  // kept, and over minutes the IMU's heading drifts as well, so odometry bounds nothing.
  cases.push_back({"a pair never seen with the fix, alone a minute after it",
      Stream().alternate(14, 9, 0.0, 4.0, 2.0).alternate(1, 2, 70.0, 85.0, 2.5, {1.0, 0, 0}),
      std::pair{1.0, 1.0}, 1, 74.0, Lost::never, anytime, End::any, std::nullopt});
  cases.push_back({"one tag misread 30 times against a fix from one tag", Stream().see(15, 0.0,
      1.5).see(5, 1.5, 3.5, 15.0, {-6, 0, 0}), std::pair{1.0, 1.0}, 0, std::nullopt, Lost::once,
      {2.5, 2.5}, End::lost, std::pair{0.0, 0.1}});
  // Against two tags that confirm the fix while it disagrees, one tag is outvoted (and later
  // ignored); against two no longer seen, nothing tells which is right.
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
      std::nullopt, Lost::once, {3.0, 3.1}, End::lost, std::pair{0.0, 0.1}});
  // Odometry jumps 1 m at 3 s, after tags 15 and 16 confirmed the fix; only tag 17, never seen
  // before, is seen after it: lost once its streak settles, not outvoted.
  cases.push_back({"a 1 m odometry jump seen only by a new tag", Stream().see(15, 0.0, 1.5)
      .see(16, 1.5, 3.0).see(17, 3.0, 9.0, 15.0, {0, 0, 0}, {1.0, 0, 0}), std::pair{1.0, 1.0}, 0,
      std::nullopt, Lost::once, {4.0, 4.1}, End::lost, std::pair{0.0, 0.1}});
  // Tag 5 is 0.9 m wrong; its first candidate, 0.2 m off, agrees with the fix. Its streak
  // against the fix agrees with that candidate: the tag did not move against the map, so
  // odometry did not slip, and it never takes the fix as after a slip.
  cases.push_back({"a wrong tag that one candidate put within the walk bound", Stream()
      .alternate(1, 2, 0.0, 4.0, 2.0).see(5, 4.0, 4.05, 15.0, {0.2, 0, 0})
      .see(5, 4.05, 12.0, 15.0, {0.9, 0, 0}), std::pair{1.0, 1.0}, 0, std::nullopt, Lost::once,
      {5.0, 5.2}, End::lost, std::pair{0.0, 0.1}});

  // Tags 14 and 9 at the truth for 20 s; then the pair 1 and 2, 1.0 m wrong, alone for 15 s;
  // then 9 and 13 alone, one after the other, 20 s each. The pair never takes the fix.
  cases.push_back({"a misplaced pair between true tags", Stream().alternate(14, 9, 0.0, 20.0,
      2.0).alternate(1, 2, 20.0, 35.0, 2.5, {1.0, 0, 0}).see(9, 35.0, 55.0).see(13, 55.0, 75.0),
      std::pair{1.0, 1.0}, 1, std::nullopt, Lost::any, anytime, End::truth_or_lost,
      std::pair{0.0, 0.1}});
  // The fix at the truth; then one tag 0.7 m wrong, under the gate, with 0.1 m of noise: the
  // fix moves at most the 0.25 m a lone tag may move it (with its own noise).
  cases.push_back({"one tag 0.7 m wrong alone", Stream().alternate(1, 2, 0.0, 4.0, 2.0)
      .see(5, 4.0, 14.0, 15.0, {0.7, 0, 0}, {0, 0, 0}, 0.1), std::pair{1.0, 1.0}, 0,
      std::nullopt, Lost::any, anytime, End::any, std::pair{0.0, 0.28}});
  // 20 candidates of tag 28, 2 m wrong, over 1.3 s give the first fix; then tag 10 alone at
  // the truth for 40 s while the robot drives: within a second that fix is lost.
  cases.push_back({"a first fix from a tag 2 m wrong, then one true tag",
      Stream().see(28, 0.0, 1.3, 20 / 1.3, {2, 0, 0}).see(10, 1.3, 41.3), std::pair{1.0, 1.3},
      1, std::nullopt, Lost::any, anytime, End::truth_or_lost, std::pair{2.4, 0.1}});
  // Two tags 1.5 m to either side of a fix from tags 1 and 2, each for 1 s in turn over 31 s:
  // lost once tag 11's streak settles, with 1 and 2 no longer seen; one candidate of tag 1
  // within the gate does not end it.
  {
    Stream stream;
    stream.alternate(1, 2, 0.0, 2.0, 1.0);
    for (int k = 0; k < 31; ++k) {
      const bool eleven = k % 2 == 0;
      stream.see(eleven ? 11 : 12, 2.0 + k, 3.0 + k, 15.0, {0, eleven ? -1.5 : 1.5, 0});
    }
    stream.see(1, 33.0, 33.05);
    cases.push_back({"two tags 1.5 m to either side, then one candidate within the gate",
        stream, std::pair{1.0, 1.0}, 0, std::nullopt, Lost::once, {4.0, 4.0}, End::lost,
        std::pair{0.0, 0.1}});
  }

  // One case per call, so that a failed ASSERT ends only its own case.
  const auto check = [](const Case & c) {
    SCOPED_TRACE(c.what);
    const double from = c.worst_error ? c.worst_error->first : 0.0;
    const Drive run = drive(c.stream.candidates(), from);
    std::optional<double> first_fix;
    std::vector<double> reacquired;
    std::vector<double> lost;
    for (const Event & event : run.events) {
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
        EXPECT_EQ(lost.size(), 0u);
        break;
      case Lost::once:
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_GE(lost[0], c.lost_within.first - 1e-6);
        EXPECT_LE(lost[0], c.lost_within.second + 1e-6);
        break;
      case Lost::any:
        break;
    }
    const Pose2D truth = Stream::truth_at(c.stream.candidates().back().time_ns / 1e9);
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

TEST(FixAcquisition, LostAfterTheTimeNamesTheSightings)
{
  // A fix at the origin; tags 11 and 12 put the robot 1.5 m to either side from 0 s on. Their
  // streaks never settle (that needs 100 candidates here), so only the time loses the fix.
  AcquisitionSettings settings = with(JumpLimits{}, 10.0);
  settings.min_stable_frames = 100;
  FixAcquisition acquisition(settings);
  std::vector<std::string> seen;
  FixAcquisition::Verdict lost;
  for (int i = 0; i <= 5; ++i) {
    const auto verdict = acquisition.consider(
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
  EXPECT_EQ(lost.span_ns, nanoseconds(10.0));
  EXPECT_EQ(lost.excess, JumpExcess::translation);
  EXPECT_TRUE(acquisition.lost());
  // Still lost: rejected again without a second verdict; one candidate that agrees with the
  // fix is not enough, one tag agreeing over 1 s and 5 candidates ends it.
  EXPECT_EQ(
    outcomes(acquisition, {sighting(11, 12.0, 0, -1.5), sighting(1, 13.0, 0.1, 0),
        sighting(1, 13.25, 0.1, 0), sighting(1, 13.5, 0.1, 0), sighting(1, 13.75, 0.1, 0)},
      true), repeated("rejected", 5));
  EXPECT_TRUE(acquisition.lost());
  const auto found = acquisition.consider(sighting(1, 14.0, 0.1, 0), {0, 0, 0}, true);
  EXPECT_EQ(name(found.outcome), std::string("reacquired"));
  EXPECT_TRUE(found.ends_lost);
  EXPECT_EQ(found.sightings, 5u);
  EXPECT_FALSE(acquisition.lost());
  EXPECT_EQ(acquisition.provisional_tag(), std::optional<std::int64_t>(1));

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
    FixAcquisition gaps(settings);
    EXPECT_EQ(outcomes(gaps, timer.candidates, true), timer.expected) << timer.what;
  }
  // With 0 s the first rejection of a second, disagreeing tag is lost.
  settings.lost_after_ns = 0;
  FixAcquisition at_once(settings);
  EXPECT_EQ(
    outcomes(at_once, {sighting(11, 0.0, 0, -1.5), sighting(11, 0.1, 0, -1.5),
        sighting(12, 0.2, 0, 1.5)}, true),
    (std::vector<std::string>{"rejected", "rejected", "lost"}));
}

// Tags with the fix, against it together, or against it and each other, once the streak of
// the tag against it settles (2 candidates over 1 s here); the fix at the origin.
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
    bool confirmed = false;  // the tags with the fix seen agreeing again 0.25 s after each
  };
  const std::vector<Case> cases = {
    {"one against one", {1}, {11}, std::nullopt, Outcome::lost, {11}, {1}},
    {"two against two", {1, 2}, {11, 12}, std::nullopt, Outcome::lost, {11, 12}, {1, 2}},
    {"three against one", {1}, {11, 12, 13}, std::nullopt, Outcome::reacquired, {11, 12, 13},
      {}},
    {"a group against a group and a tag elsewhere", {}, {11, 12}, 21, Outcome::lost,
      {11, 12, 21}, {}},
    // Outvoted until ignored for contradicting what the others confirm.
    {"one against two that confirm the fix is outvoted", {1, 2}, {11}, std::nullopt,
      Outcome::ignored, {}, {}, true},
    {"one against two no longer seen", {1, 2}, {11}, std::nullopt, Outcome::lost, {11},
      {1, 2}},
    {"two against four are outvoted", {1, 2, 3, 4}, {11, 12}, std::nullopt, Outcome::rejected,
      {}, {}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    FixAcquisition acquisition(with(JumpLimits{}));
    for (std::int64_t tag : c.with_fix) {
      ASSERT_EQ(acquisition.consider(sighting(tag, 0.0, 0, 0), {0, 0, 0}, true).outcome,
        Outcome::accepted);
    }
    FixAcquisition::Verdict verdict;
    for (int i = 0; i < 16; ++i) {
      const double t = 1.0 + 0.5 * i;
      const FixCandidate candidate = c.elsewhere && i % 3 == 2 ?
        sighting(*c.elsewhere, t, -3, 0) : sighting(c.against[i % c.against.size()], t, 3, 0);
      verdict = acquisition.consider(candidate, {0, 0, 0}, true);
      if (verdict.outcome != Outcome::rejected) {
        break;
      }
      for (std::size_t k = 0; c.confirmed && k < c.with_fix.size(); ++k) {
        ASSERT_EQ(
          acquisition.consider(sighting(c.with_fix[k], t + 0.25, 0, 0), {0, 0, 0}, true).outcome,
          Outcome::accepted);
      }
    }
    EXPECT_EQ(name(verdict.outcome), std::string(name(c.outcome)));
    if (c.outcome != Outcome::rejected) {
      EXPECT_EQ(verdict.tag_ids, c.tags);
      EXPECT_EQ(verdict.fix_tag_ids, c.fix_tags);
    }
  }
}

// A tag with the fix stands against a tag 1 m off it only while odometry since it agreed could
// not have erred as far. Then one against one is lost; else the lone tag is rejected.
TEST(FixAcquisition, ATagWithTheFixStandsAgainstOnlyWhatItTellsApart)
{
  struct Case
  {
    const char * what;
    double with_fix_x;  // where tag 1's candidate, accepted at 0 s, puts the robot
    double driven;  // metres odometry drives between it and tag 11's candidates
    Outcome outcome;  // of tag 11's first verdict that is not a plain rejection, or rejected
  };
  const std::vector<Case> cases = {
    {"it tells them apart", 0.0, 0.0, Outcome::lost},
    {"its candidate lies between them", 0.5, 0.0, Outcome::lost},
    {"odometry could have erred as far since it agreed", 0.0, 20.0, Outcome::rejected},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    AcquisitionSettings settings = with(JumpLimits{});
    settings.max_lone_tag_walk = 0.6;  // tag 1 may move the fix 0.5 m
    FixAcquisition acquisition(settings);
    ASSERT_EQ(acquisition.consider(sighting(1, 0.0, c.with_fix_x, 0), {0, 0, 0}, true).outcome,
      Outcome::accepted);
    const Pose2D fix_map_odom{0.35 * c.with_fix_x, 0, 0};
    Outcome outcome = Outcome::rejected;
    for (int i = 0; i < 10 && outcome == Outcome::rejected; ++i) {
      const Pose2D odom{c.driven, 0, 0};
      const Pose2D current = robot_pose_from_map_odom(fix_map_odom, odom);
      outcome = acquisition.consider(
        sighting(11, 1.0 + 0.25 * i, current.x + 1.0, 0, 0, odom), current, true).outcome;
    }
    EXPECT_EQ(name(outcome), std::string(name(c.outcome)));
  }
}

// One tag alone walks the fix no farther than odometry could have erred since another tag last
// agreed with it: the mean offset of its candidates from the fix odometry carried forward, at
// most max_lone_tag_walk plus lone_tag_walk_per_m per metre driven. The fix starts at the
// origin; tags 3 and 4 agree with it first where a case says so.
TEST(FixAcquisition, OneTagAloneNeverWalksTheFix)
{
  struct Case
  {
    const char * what;
    double walk;  // max_lone_tag_walk
    double per_m;  // lone_tag_walk_per_m
    bool confirmed;  // tags 3 and 4 agree with the fix at 0 s
    std::vector<FixCandidate> candidates;
    std::size_t held;  // candidates held at the walk limit
    Pose2D end;  // where the fix has the robot after the last candidate
    double tolerance;
  };
  // At 15 Hz from `from` s, the robot at (x, y) plus 0.5 m/s times `speed` along x; odometry
  // reads its distance 2.5 % long.
  auto run_of = [](std::int64_t tag, double from, int count, double x, double y,
      double wobble = 0.0, double speed = 0.0) {
      std::vector<FixCandidate> run;
      for (int i = 0; i < count; ++i) {
        const double t = from + i / 15.0;
        const double driven = 0.5 * speed * t;
        run.push_back(sighting(
            tag, t, x + driven + (i % 2 ? wobble : -wobble), y, 0.0, {1.025 * driven, 0, 0}));
      }
      return run;
    };
  auto pair_of = [](std::int64_t a, std::int64_t b, double from, int count, double y) {
      std::vector<FixCandidate> run;
      for (int i = 0; i < count; ++i) {
        run.push_back(sighting(i % 2 ? b : a, from + i / 15.0, 0.0, y));
      }
      return run;
    };
  const std::vector<Case> cases = {
    {"a tag 0.7 m off is held from its first candidate", 0.25, 0.05, false,
      run_of(5, 0.0, 30, 0.7, 0.0), 30, {0, 0, 0}, 1e-9},
    // Each candidate 0.4 m off the fix, alternately either side: the mean is the walk.
    {"noise that averages out costs nothing", 0.25, 0.05, false,
      run_of(5, 0.0, 60, 0.0, 0.0, 0.4), 1, {0, 0, 0}, 0.1},
    // 20 m at 0.5 m/s: by the end odometry is 0.5 m ahead, the bound 1.3 m.
    {"odometry's distance error is no walk", 0.25, 0.05, false,
      run_of(5, 0.0, 600, 0.0, 0.0, 0.0, 1.0), 0, {20.0, 0, 0}, 0.05},
    // 8 m on: the bound has grown to 0.66 m.
    {"a tag farther off than odometry can have erred is held while driving", 0.25, 0.05, false,
      run_of(5, 0.0, 240, 0.0, 0.7, 0.0, 1.0), 240, {239.0 / 15 * 0.5 * 1.025, 0, 0}, 1e-6},
    {"two tags held at one place vouch for each other", 0.25, 0.05, false,
      pair_of(1, 2, 0.0, 30, 0.6), 1, {0, 0.6, 0}, 0.02},
    {"but not against two tags seen with the fix", 0.25, 0.05, true,
      pair_of(1, 2, 0.5, 30, 0.6), 30, {0, 0, 0}, 1e-9},
    {"0 m and 0 per metre: one tag never moves it", 0.0, 0.0, false,
      run_of(5, 0.0, 5, 0.3, 0.0), 5, {0, 0, 0}, 1e-9},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    AcquisitionSettings settings;
    settings.max_lone_tag_walk = c.walk;
    settings.lone_tag_walk_per_m = c.per_m;
    FixAcquisition acquisition(settings);
    Pose2D map_odom{0, 0, 0};
    if (c.confirmed) {
      for (std::int64_t tag : {3, 4}) {
        ASSERT_EQ(acquisition.consider(sighting(tag, 0.1 * tag, 0, 0), map_odom, true).outcome,
          Outcome::accepted);
      }
    }
    std::size_t held = 0;
    for (const FixCandidate & candidate : c.candidates) {
      const Pose2D current = robot_pose_from_map_odom(map_odom, candidate.odom_base);
      const auto verdict = acquisition.consider(candidate, current, true);
      if (verdict.excess == JumpExcess::walk) {
        ++held;
        EXPECT_EQ(verdict.outcome, Outcome::rejected);
        EXPECT_GT(verdict.walk, verdict.walk_bound);
      }
      map_odom = map_odom_from_robot_pose(
        fix_pose(verdict.outcome, current, candidate.robot_map, settings.blend),
        candidate.odom_base);
    }
    EXPECT_EQ(held, c.held);
    const Pose2D end = robot_pose_from_map_odom(map_odom, c.candidates.back().odom_base);
    EXPECT_NEAR(end.x, c.end.x, c.tolerance);
    EXPECT_NEAR(end.y, c.end.y, c.tolerance);
    EXPECT_FALSE(acquisition.lost());
  }
}

// A held candidate is a vote neither for the fix nor against it: tag 5, held 0.6 m off, and
// tag 11, rejected 1.5 m the other way, do not make two tags that disagree with each other.
TEST(FixAcquisition, AHeldCandidateStandsOnNeitherSide)
{
  FixAcquisition acquisition(with(JumpLimits{}));
  std::vector<std::string> seen;
  for (int i = 0; i < 40 * 15; ++i) {
    const bool five = (i / 15) % 2 == 0;
    const auto verdict = acquisition.consider(
      sighting(five ? 5 : 11, i / 15.0, 0, five ? 0.6 : -1.5), Pose2D{0, 0, 0}, true);
    if (verdict.outcome != Outcome::rejected) {
      seen.push_back(name(verdict.outcome));
    }
    if (five) {
      EXPECT_EQ(verdict.excess, JumpExcess::walk) << i;
    }
  }
  EXPECT_TRUE(seen.empty()) << seen.front();
  EXPECT_FALSE(acquisition.lost());
}

// A tag against a fix that two other tags confirmed since its streak began is named once with
// its offset and ignored; after an odometry slip nothing confirms the fix, and no tag is.
TEST(FixAcquisition, ATagTheOthersContradictIsIgnoredOnce)
{
  FixAcquisition acquisition(with(JumpLimits{}));
  const Pose2D fix{0, 0, 0};
  // Tag 5 puts the robot 1 m and 10 degrees off, every 0.1 s; tags 1 and 2 confirm the fix.
  std::vector<std::int64_t> ignored;
  std::optional<FixAcquisition::IgnoredTag> named;
  std::vector<std::string> of_five;
  for (int i = 0; i < 14; ++i) {
    const double t = 0.1 * i;
    const auto verdict = acquisition.consider(sighting(5, t, 0.8, 0.6, 10), fix, true);
    of_five.push_back(name(verdict.outcome));
    for (const auto & tag : verdict.ignored) {
      ignored.push_back(tag.tag_id);
      named = tag;
    }
    if (i == 3 || i == 6) {
      EXPECT_EQ(acquisition.consider(sighting(i == 3 ? 1 : 2, t + 0.05, 0.02, 0), fix, true)
        .outcome, Outcome::accepted);
    }
  }
  // Named at its tenth candidate, and ignored from then on.
  EXPECT_EQ(ignored, std::vector<std::int64_t>{5});
  ASSERT_TRUE(named);
  EXPECT_NEAR(named->offset.distance, 1.0, 1e-9);
  EXPECT_NEAR(named->offset.yaw_deg, 10.0, 1e-9);
  EXPECT_EQ(of_five, repeated("rejected", 10) + repeated("ignored", 4));
  EXPECT_TRUE(acquisition.ignored(5));
  EXPECT_FALSE(acquisition.lost());

  // The confirmations came before the streak began, as when odometry slipped under them.
  FixAcquisition slipped(with(JumpLimits{}));
  slipped.consider(sighting(1, 0.0, 0.02, 0), fix, true);
  slipped.consider(sighting(2, 0.1, 0.02, 0), fix, true);
  for (int i = 0; i < 14; ++i) {
    const auto verdict = slipped.consider(sighting(5, 0.2 + 0.1 * i, 0.8, 0.6, 10), fix, true);
    EXPECT_TRUE(verdict.ignored.empty()) << i;
  }
  EXPECT_FALSE(slipped.ignored(5));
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
  FixAcquisition acquisition(with(JumpLimits{}));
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
    {"lost", Outcome::lost, {0.5, 0.25}, current},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    const Pose2D got = fix_pose(c.outcome, current, candidate, c.factors);
    EXPECT_NEAR(got.x, c.expected.x, 1e-12);
    EXPECT_NEAR(got.y, c.expected.y, 1e-12);
    EXPECT_NEAR(got.yaw, c.expected.yaw, 1e-12);
  }
}
