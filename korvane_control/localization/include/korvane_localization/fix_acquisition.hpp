// What a stable tag candidate does to the map to odom fix: the first fix once two candidates
// agree, the jump gate on later ones, and the re-acquisition of a fix that every candidate
// contradicts.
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

/// Decides what each candidate does to the fix.
///
/// Before the first fix a candidate is held until the next one agrees with it within the jump
/// gate; that next one is the first fix. After it, a candidate within the gate of the present
/// estimate is accepted and one beyond it rejected. Rejected candidates are kept for a while:
/// when at least 6 of them, from at least 2 different tags and spanning at least 2 s, agree
/// with each other within the gate, the newest is taken as the fix (re-acquired). An accepted
/// candidate drops the kept ones, so no span holds a candidate that agreed with the fix. One
/// tag seen wrongly however often never moves the fix.
///
/// Two candidates agree when the robot poses their map to odom transforms give at the newest
/// odometry pose pass the jump gate against each other. Comparing transforms, not the robot
/// poses of different moments, keeps the robot's motion between them out of the comparison.
class FixAcquisition
{
public:
  static constexpr std::size_t kReacquireSightings = 6;
  static constexpr std::size_t kReacquireTags = 2;
  static constexpr std::int64_t kReacquireSpanNs = 2'000'000'000;
  /// How long rejected candidates are kept: room for a 2 s span of sightings that come and go,
  /// short enough that odometry drift between the oldest and the newest stays small.
  static constexpr std::int64_t kKeepRejectedNs = 10'000'000'000;
  /// At most one jump rejection line per this time.
  static constexpr std::int64_t kRejectionReportNs = 2'000'000'000;

  enum class Outcome { held, first_fix, accepted, rejected, reacquired };

  struct Verdict
  {
    Outcome outcome = Outcome::held;
    /// The candidate against the present estimate.
    Correction correction;
    /// rejected: the limit exceeded.
    JumpExcess excess = JumpExcess::none;
    /// rejected: the rejections to report in a line now, this one included, counted since the
    /// last line; absent while the report is throttled.
    std::optional<std::size_t> report;
    /// reacquired: the agreeing candidates, the newest included, and their tags in ascending
    /// order.
    std::size_t sightings = 0;
    std::vector<std::int64_t> tag_ids;
  };

  explicit FixAcquisition(JumpLimits limits) noexcept
  : limits_(limits) {}

  const JumpLimits & limits() const noexcept {return limits_;}

  /// `current` is the robot's map pose under the present estimate; `have_fix` tells whether a
  /// tag fix has been stored (an initial pose is none).
  Verdict consider(const FixCandidate & candidate, const Pose2D & current, bool have_fix);

private:
  struct Kept
  {
    std::int64_t tag_id;
    std::int64_t time_ns;
    Pose2D map_odom;
  };

  static Kept keep(const FixCandidate & candidate) noexcept;
  bool agree(const Pose2D & a, const Pose2D & b) const noexcept;
  // The agreeing cluster that ends with the newest kept candidate, when it is large, varied
  // and long enough.
  bool find_cluster(const Pose2D & odom_base, Verdict & verdict) const;
  std::optional<std::size_t> count_rejection(std::int64_t time_ns);

  JumpLimits limits_;
  std::optional<Kept> held_;
  std::deque<Kept> rejected_;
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
/// for a first or re-acquired fix, `candidate` whole. Held and rejected candidates make no fix
/// and give `current`.
Pose2D fix_pose(
  FixAcquisition::Outcome outcome, const Pose2D & current, const Pose2D & candidate,
  const BlendFactors & factors) noexcept;

}  // namespace korvane_localization
