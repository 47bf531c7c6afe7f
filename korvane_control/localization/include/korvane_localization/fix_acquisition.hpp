// What a stable tag candidate does to the map to odom fix: the first fix once candidates of
// two tags, or of one tag for a while, agree; the jump gate on later ones; the vote that
// re-acquires a fix the candidates contradict; and the lost state when they contradict it and
// each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "korvane_localization/geometry.hpp"

namespace korvane_localization
{

/// How far a candidate robot pose lies from a reference pose: metres, and degrees from 0 to 180.
struct Correction
{
  double distance = 0.0;
  double yaw_deg = 0.0;
};

Correction correction_between(const Pose2D & reference, const Pose2D & candidate) noexcept;

/// The jump gate's limits; a limit of 0 or less is switched off. Both comparisons are strict:
/// a correction equal to its limit passes.
struct JumpLimits
{
  double max_distance = 0.75;
  double max_yaw_deg = 45.0;
};

/// The limit a correction exceeds, translation before yaw.
enum class JumpExcess { none, translation, yaw };

JumpExcess jump_excess(const JumpLimits & limits, const Correction & correction) noexcept;

/// One candidate of the vision cycle: the robot's map pose that a stable sighting of `tag_id`
/// implies, with the odometry pose of that moment, at `time_ns` of the node clock.
struct FixCandidate
{
  std::int64_t tag_id = 0;
  std::int64_t time_ns = 0;
  Pose2D robot_map{0.0, 0.0, 0.0};
  Pose2D odom_base{0.0, 0.0, 0.0};
};

/// The time `lost_after_s` seconds give, in nanoseconds (beyond the range of the type: the
/// largest it holds). Throws std::invalid_argument, naming the setting and its value, for NaN,
/// an infinity or a negative number.
std::int64_t lost_after_ns(double lost_after_s);

/// Decides what each candidate does to the fix.
///
/// Every candidate is kept for a minute (at most kMaxKept of them), marked held (before the
/// first fix), agreeing with the fix it met, or rejected. Two candidates agree when the robot
/// poses their map to odom transforms give at the newest odometry pose pass the jump gate
/// against each other: comparing transforms, not the robot poses of different moments, keeps
/// the robot's motion between them out of the comparison.
///
/// First fix: the held candidates that agree with the newest and with each other, when they
/// come from at least two tags, or from one tag over at least 1 s and 5 candidates. One
/// misread id seen in a few documents in a row is held.
///
/// After it, a candidate within the gate of the present estimate is accepted and one beyond it
/// rejected. The rejected candidates that disagree with the present estimate vote against it:
/// those that agree with the newest and with each other replace the fix (re-acquired) when
/// they come from at least 2 tags, number at least 6 over at least 2 s, and outnumber the kept
/// candidates accepted against the fix that still agree with it (a tag's accepted candidates
/// from before its candidates joined the group do not count: after an odometry slip the same
/// tags disagree with their own earlier sightings). For 30 s after a re-acquisition the group
/// it left needs twice their number to take the fix back. One tag seen wrongly however often
/// never moves the fix.
///
/// Lost: when for `lost_after` every candidate was rejected, and they came from at least two
/// tags whose newest candidates disagree with each other. A later accepted or re-acquired
/// candidate ends it.
class FixAcquisition
{
public:
  static constexpr std::size_t kFirstFixSightings = 5;
  static constexpr std::int64_t kFirstFixSpanNs = 1'000'000'000;
  static constexpr std::size_t kReacquireSightings = 6;
  static constexpr std::size_t kReacquireTags = 2;
  static constexpr std::int64_t kReacquireSpanNs = 2'000'000'000;
  /// How long candidates are kept: sparse sightings of different tags over a minute can still
  /// outvote a wrong fix.
  static constexpr std::int64_t kKeepNs = 60'000'000'000;
  /// A minute of a 15 Hz camera, with room to spare; beyond it the oldest go first.
  static constexpr std::size_t kMaxKept = 1024;
  static constexpr std::int64_t kHoldBackNs = 30'000'000'000;
  static constexpr std::size_t kHoldBackFactor = 2;
  /// At most one jump rejection line per this time.
  static constexpr std::int64_t kRejectionReportNs = 2'000'000'000;
  static constexpr double kDefaultLostAfterS = 30.0;

  enum class Outcome { held, first_fix, accepted, rejected, reacquired, lost };

  struct Verdict
  {
    Outcome outcome = Outcome::held;
    /// The candidate against the present estimate.
    Correction correction;
    /// rejected and lost: the limit exceeded.
    JumpExcess excess = JumpExcess::none;
    /// rejected and lost: the rejections to report in a line now, this one included, counted
    /// since the last line; absent while the report is throttled.
    std::optional<std::size_t> report;
    /// reacquired: the agreeing candidates, the newest included; lost: the rejected candidates
    /// since the last one that agreed with the fix. Their tags in ascending order.
    std::size_t sightings = 0;
    std::vector<std::int64_t> tag_ids;
    /// lost: from the first of those rejections to this one.
    std::int64_t span_ns = 0;
  };

  explicit FixAcquisition(
    JumpLimits limits, std::int64_t lost_after = lost_after_ns(kDefaultLostAfterS)) noexcept
  : limits_(limits), lost_after_ns_(lost_after) {}

  const JumpLimits & limits() const noexcept {return limits_;}
  /// Between a lost verdict and the next accepted or re-acquired one.
  bool lost() const noexcept {return lost_;}

  /// `current` is the robot's map pose under the present estimate; `have_fix` tells whether a
  /// tag fix has been stored (an initial pose is none).
  Verdict consider(const FixCandidate & candidate, const Pose2D & current, bool have_fix);

private:
  // left: agreed with a fix that a re-acquisition replaced, and counts for nothing since.
  enum class Mark : std::uint8_t { held, agreed, rejected, left };

  struct Kept
  {
    std::int64_t tag_id;
    std::int64_t time_ns;
    Pose2D map_odom;
    Mark mark;
  };

  struct LeftFix
  {
    Pose2D map_odom;
    std::int64_t time_ns;
  };

  bool agree(const Pose2D & a, const Pose2D & b) const noexcept;
  void forget(std::int64_t time_ns);
  // Where each kept candidate puts the robot at `odom_base`.
  std::vector<Pose2D> robot_poses(const Pose2D & odom_base) const;
  // The eligible kept candidates that agree with the newest kept one and with each other,
  // gathered from the newest back; the newest first.
  std::vector<std::size_t> group_of_newest(
    const std::vector<Pose2D> & robot, const std::vector<bool> & eligible) const;
  std::vector<std::int64_t> tags_of(const std::vector<std::size_t> & members) const;
  bool takes_first_fix(const std::vector<std::size_t> & group) const;
  bool wins_vote(
    const std::vector<std::size_t> & group, std::size_t support, const Pose2D & odom_base,
    const std::vector<Pose2D> & robot) const;
  bool lost_now(
    const FixCandidate & candidate, const std::vector<Pose2D> & robot, Verdict & verdict) const;
  std::optional<std::size_t> count_rejection(std::int64_t time_ns);

  JumpLimits limits_;
  std::int64_t lost_after_ns_;
  std::deque<Kept> kept_;
  // The first rejection since a candidate last agreed with the fix.
  std::optional<std::int64_t> streak_start_ns_;
  bool lost_ = false;
  // The fix the last re-acquisition replaced.
  std::optional<LeftFix> left_;
  std::size_t unreported_ = 0;
  std::optional<std::int64_t> last_report_ns_;
};

/// How far an accepted candidate moves the fix: the share of the way in position and of the
/// turn in heading, each in (0, 1].
struct BlendFactors
{
  double position = 0.35;
  double yaw = 0.35;
};

/// The robot pose a fix takes after a verdict with `outcome`: for an accepted candidate,
/// `current` moved the `factors.position` share of the way to `candidate` in x and y and the
/// `factors.yaw` share of the shorter turn to its heading (wrapped as normalize_yaw wraps);
/// for a first or re-acquired fix, `candidate` whole. Held, rejected and lost candidates make no
/// fix and give `current`.
Pose2D fix_pose(
  FixAcquisition::Outcome outcome, const Pose2D & current, const Pose2D & candidate,
  const BlendFactors & factors) noexcept;

}  // namespace korvane_localization
