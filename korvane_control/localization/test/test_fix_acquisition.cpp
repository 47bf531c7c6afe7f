// The first fix, the jump gate, the re-acquisition vote and the lost state, candidate by
// candidate and over streams of a camera's candidates.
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
  // Ten accepted candidates of tags 1 and 2: the rejected group needs eleven.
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
    {"but it must be outvoted", {}, join(supported, alternating(12, 0.2, 1.0)), 20, 11,
      {15, 16}},
    {"votes of a tag that now challenges do not count", {}, join(slipped,
      alternating(10, 0.25, 1.0)), 18, 9, {15, 16}},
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
    FixAcquisition acquisition(c.limits);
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

TEST(FixAcquisition, TheGroupLeftNeedsTwiceTheVotesFor30Seconds)
{
  // Six sightings of tags 15 and 16 at x = 3 take the fix from the estimate at the origin at
  // 2.0 s, and two more agree with it: 8 votes. Then another pair of tags, every 0.4 s.
  struct Case
  {
    const char * what;
    std::int64_t first_tag;
    double x;  // where they put the robot
    double from;
    std::optional<double> taken_at;
  };
  const std::vector<Case> cases = {
    {"the group it left, within 30 s: 16 sightings", 1, 0.0, 3.0, 3.0 + 15 * 0.4},
    {"the group it left, after 30 s: 9", 1, 0.0, 33.0, 33.0 + 8 * 0.4},
    {"another group: 9", 21, 6.0, 3.0, 3.0 + 8 * 0.4},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    FixAcquisition acquisition(JumpLimits{});
    Pose2D current{0, 0, 0};
    std::vector<double> taken;
    auto consider = [&](const FixCandidate & candidate) {
        const auto verdict = acquisition.consider(candidate, current, true);
        if (verdict.outcome == Outcome::reacquired) {
          current = candidate.robot_map;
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
// is wrong by `error` shows the robot moved by as much. Every candidate carries a few
// centimetres and a degree of noise.
class Stream
{
public:
  Stream & see(
    std::int64_t tag, double from, double to, double hz = 15.0, Pose2D error = {0, 0, 0},
    Pose2D slip = {0, 0, 0})
  {
    for (double t = from; t < to - 1e-9; t += 1.0 / hz) {
      const Pose2D truth = truth_at(t);
      const double i = static_cast<double>(candidates_.size());
      const Pose2D robot{
        truth.x + error.x + 0.015 * std::sin(1.7 * i + tag),
        truth.y + error.y + 0.015 * std::cos(2.3 * i),
        error.yaw + kDegree * std::sin(0.9 * i)};
      candidates_.push_back(
        FixCandidate{tag, nanoseconds(t), robot, {truth.x + slip.x, slip.y, slip.yaw}});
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
};

struct Drive
{
  std::vector<Event> events;  // first fixes, re-acquisitions and lost verdicts
  Pose2D map_odom{0, 0, 0};
  Pose2D robot{0, 0, 0};  // where the fix has the robot at the last candidate
  bool lost = false;
};

// The stream through the acquisition as the node runs it: the estimate is map to odom, moved
// by every first, accepted or re-acquired fix.
Drive drive(const std::vector<FixCandidate> & candidates)
{
  FixAcquisition acquisition(JumpLimits{});
  Drive run;
  bool have_fix = false;
  for (const FixCandidate & candidate : candidates) {
    const Pose2D current = robot_pose_from_map_odom(run.map_odom, candidate.odom_base);
    const auto verdict = acquisition.consider(candidate, current, have_fix);
    const Outcome outcome = verdict.outcome;
    if (outcome == Outcome::first_fix || outcome == Outcome::reacquired ||
      outcome == Outcome::lost)
    {
      run.events.push_back({candidate.time_ns / 1e9, outcome});
    }
    if (outcome == Outcome::first_fix || outcome == Outcome::accepted ||
      outcome == Outcome::reacquired)
    {
      const Pose2D fixed = fix_pose(outcome, current, candidate.robot_map, BlendFactors{});
      run.map_odom = map_odom_from_robot_pose(fixed, candidate.odom_base);
      have_fix = true;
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
// how often it is re-acquired, whether the localization is lost, and where the fix ends.
TEST(FixAcquisition, CandidateStreams)
{
  struct Case
  {
    std::string what;
    Stream stream;
    std::optional<std::pair<double, double>> first_fix_within;  // absent: no first fix
    std::size_t max_reacquired;
    std::optional<double> reacquired_by;  // the first re-acquisition, at the latest
    std::optional<std::pair<double, double>> lost_within;  // absent: never lost
    bool lost_at_end;
    bool ends_true;  // the fix has the robot within 0.1 m and 3 degrees of the truth at the end
  };
  std::vector<Case> cases;

  // Tags 1 and 2 are right; 3 and 4 (one plate) are wrong by the same offset. Each group is
  // seen for 4 s in turn, each of its tags for 2 s.
  for (double offset : {0.8, 1.0, 3.0}) {
    Stream stream;
    for (int k = 0; k < 15; ++k) {
      const bool plate = k % 2 == 1;
      const Pose2D error = plate ? Pose2D{offset, 0, 0} : Pose2D{0, 0, 0};
      stream.see(plate ? 3 : 1, 4.0 * k, 4.0 * k + 2.0, 15.0, error)
      .see(plate ? 4 : 2, 4.0 * k + 2.0, 4.0 * k + 4.0, 15.0, error);
    }
    cases.push_back({"two groups " + std::to_string(offset).substr(0, 3) + " m apart in turns",
        stream, std::pair{1.0, 1.0}, 1, std::nullopt, std::nullopt, false, true});
  }

  // A misread id in three documents in a row, 10 m off: held, and the true tag fixes alone.
  cases.push_back({"a misread id in three documents", Stream().see(9, 0.0, 0.2, 15.0, {10, 0, 0}),
      std::nullopt, 0, std::nullopt, std::nullopt, false, true});
  cases.push_back({"a misread id in three documents, then a true tag",
      Stream().see(9, 0.0, 0.2, 15.0, {10, 0, 0}).see(1, 1.0, 2.5), std::pair{2.0, 2.0}, 0,
      std::nullopt, std::nullopt, false, true});
  cases.push_back({"one tag for 1 s in 5 documents", Stream().see(1, 0.0, 1.01, 4.0),
      std::pair{1.0, 1.0}, 0, std::nullopt, std::nullopt, false, true});

  // Tag 1 is 2 m wrong in the map and gives the first fix; then it shows in one of every
  // three stable runs, between those of the true tags 2 and 3.
  {
    Stream stream;
    stream.see(1, 0.0, 1.5, 15.0, {2, 0, 0});
    for (double t = 1.5; t < 60.0; t += 3.0) {
      stream.see(2, t, t + 1.0).see(3, t + 1.0, t + 2.0).see(1, t + 2.0, t + 3.0, 15.0, {2, 0, 0});
    }
    cases.push_back({"a misplaced tag gives the first fix", stream, std::pair{1.0, 1.0}, 1, 20.0,
        std::nullopt, false, true});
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
        80.0, std::nullopt, false, true});
  }

  // A good fix, then every 5 s a pass of one of four tags that disagree with it and with each
  // other, the first at 5 s: lost 30 s later, until a true tag agrees with the fix again.
  {
    Stream stream;
    stream.see(1, 0.0, 2.0);
    const Pose2D errors[] = {{1.5, 0, 0}, {0, 1.5, 0}, {-1.5, 0, 0}, {0, -1.5, 0}};
    for (int k = 0; k < 12; ++k) {
      stream.see(11 + k % 4, 5.0 + 5.0 * k, 5.2 + 5.0 * k, 15.0, errors[k % 4]);
    }
    cases.push_back({"sparse disagreeing sightings", stream, std::pair{1.0, 1.0}, 0,
        std::nullopt, std::pair{35.0, 35.0}, true, true});
    stream.see(2, 64.0, 64.2);
    cases.push_back({"sparse disagreeing sightings, then a true tag", stream, std::pair{1.0, 1.0},
        0, std::nullopt, std::pair{35.0, 35.0}, false, true});
  }
  // One tag seen wrongly for a minute neither moves a good fix nor loses it.
  cases.push_back({"one wrong tag for a minute", Stream().see(1, 0.0, 2.0).see(5, 2.0, 62.0,
      15.0, {3, 0, 0}), std::pair{1.0, 1.0}, 0, std::nullopt, std::nullopt, false,
      true});

  // Last round's rows. A misread of tag 5 seen for 1.5 s gives a wrong first fix 6 m off; the
  // true tags 15 and 16 correct it.
  {
    Stream stream;
    stream.see(5, 0.0, 1.5, 15.0, {-6, 0, 0});
    for (int k = 0; k < 10; ++k) {
      stream.see(k % 2 ? 16 : 15, 1.5 + 0.6 * k, 2.1 + 0.6 * k);
    }
    cases.push_back({"a wrong first fix", stream, std::pair{1.0, 1.0}, 1, 4.0, std::nullopt,
        false, true});
  }
  // Odometry slips 1.2 m at 3 s while the true tags stay in view.
  {
    Stream stream;
    stream.see(15, 0.0, 1.5).see(16, 1.5, 3.0);
    for (int k = 0; k < 10; ++k) {
      stream.see(k % 2 ? 16 : 15, 3.0 + 0.6 * k, 3.6 + 0.6 * k, 15.0, {0, 0, 0}, {1.2, 0, 0});
    }
    cases.push_back({"a 1.2 m odometry slip", stream, std::pair{1.0, 1.0}, 1, 6.0, std::nullopt,
        false, true});
  }
  cases.push_back({"one tag misread 30 times", Stream().see(15, 0.0, 1.5).see(5, 1.5, 3.5, 15.0,
      {-6, 0, 0}), std::pair{1.0, 1.0}, 0, std::nullopt, std::nullopt, false, true});

  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    const Drive run = drive(c.stream.candidates());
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
      EXPECT_LE(reacquired.front(), *c.reacquired_by);
    }
    if (c.lost_within) {
      ASSERT_EQ(lost.size(), 1u);
      EXPECT_GE(lost[0], c.lost_within->first - 1e-6);
      EXPECT_LE(lost[0], c.lost_within->second + 1e-6);
    } else {
      EXPECT_EQ(lost.size(), 0u);
    }
    EXPECT_EQ(run.lost, c.lost_at_end);
    const Pose2D truth = Stream::truth_at(c.stream.candidates().back().time_ns / 1e9);
    const Correction error = correction_between(truth, run.robot);
    if (c.ends_true) {
      EXPECT_LE(error.distance, 0.1);
      EXPECT_LE(error.yaw_deg, 3.0);
    } else {
      EXPECT_GT(error.distance, 0.1);
    }
  }
}

TEST(FixAcquisition, LostVerdictNamesTheSightings)
{
  // A fix at the origin; tags 11 and 12 put the robot 1.5 m to either side from 0 s on.
  FixAcquisition acquisition(JumpLimits{}, lost_after_ns(10.0));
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
  EXPECT_EQ(lost.span_ns, nanoseconds(10.0));
  EXPECT_EQ(lost.excess, JumpExcess::translation);
  EXPECT_TRUE(acquisition.lost());
  // Still lost: rejected again without a second verdict, until one agrees with the fix.
  EXPECT_EQ(name(acquisition.consider(sighting(11, 12.0, 0, -1.5), {0, 0, 0}, true).outcome),
    std::string("rejected"));
  EXPECT_EQ(name(acquisition.consider(sighting(1, 13.0, 0.1, 0), {0, 0, 0}, true).outcome),
    std::string("accepted"));
  EXPECT_FALSE(acquisition.lost());

  // A gap without sightings counts toward the time, a gap with an accepted one starts it again.
  FixAcquisition gaps(JumpLimits{}, lost_after_ns(10.0));
  EXPECT_EQ(
    outcomes(gaps, {sighting(11, 0.0, 0, -1.5), sighting(1, 5.0, 0, 0),
        sighting(12, 6.0, 0, 1.5), sighting(11, 15.9, 0, -1.5), sighting(12, 16.0, 0, 1.5)},
      true), (std::vector<std::string>{"rejected", "accepted", "rejected", "rejected", "lost"}));
  // With 0 s the first rejection of a second, disagreeing tag is lost.
  FixAcquisition at_once(JumpLimits{}, lost_after_ns(0.0));
  EXPECT_EQ(
    outcomes(at_once, {sighting(11, 0.0, 0, -1.5), sighting(11, 0.1, 0, -1.5),
        sighting(12, 0.2, 0, 1.5)}, true),
    (std::vector<std::string>{"rejected", "rejected", "lost"}));
}

TEST(FixAcquisition, LostAfterSecondsMustBeAFiniteTimeOfZeroOrMore)
{
  EXPECT_EQ(lost_after_ns(30.0), 30'000'000'000);
  EXPECT_EQ(lost_after_ns(0.0), 0);
  EXPECT_EQ(lost_after_ns(1e300), std::numeric_limits<std::int64_t>::max());
  const struct
  {
    double value;
    const char * message;
  } bad[] = {
    {std::nan(""), "lost_after_s=nan: must be a finite number of seconds, 0 or more"},
    {HUGE_VAL, "lost_after_s=inf: must be a finite number of seconds, 0 or more"},
    {-HUGE_VAL, "lost_after_s=-inf: must be a finite number of seconds, 0 or more"},
    {-0.5, "lost_after_s=-0.5: must be a finite number of seconds, 0 or more"},
  };
  for (const auto & b : bad) {
    try {
      lost_after_ns(b.value);
      ADD_FAILURE() << b.message;
    } catch (const std::invalid_argument & e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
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
