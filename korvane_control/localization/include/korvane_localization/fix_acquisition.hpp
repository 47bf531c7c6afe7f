// What a stable tag candidate does to the map to odom fix: the first fix once candidates of
// two tags, or of one tag for a while, agree; the jump gate and the lone tag walk limit on later
// ones; the sides tags take for and against the fix, and the vote, that re-acquire it; the tags
// ignored for contradicting what the others confirm; and the lost state when no side has a
// majority.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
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

/// The limit a correction exceeds, translation before yaw; walk is the lone tag walk limit,
/// which jump_excess never gives.
enum class JumpExcess { none, translation, yaw, walk };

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

/// How far an accepted candidate moves the fix: the share of the way in position and of the
/// turn in heading, each in (0, 1].
struct BlendFactors
{
  double position = 0.35;
  double yaw = 0.35;
};

/// A time setting of `seconds` in nanoseconds (beyond the range of the type: the largest it
/// holds). Throws std::invalid_argument, naming the setting `name` and its value, for NaN, an
/// infinity, a negative number, and 0 unless `zero_allowed`.
std::int64_t duration_setting_ns(const char * name, double seconds, bool zero_allowed);

/// duration_setting_ns for `lost_after_s`, where 0 is allowed.
std::int64_t lost_after_ns(double lost_after_s);

struct AcquisitionSettings
{
  JumpLimits limits;
  /// The blend the node applies to an accepted candidate.
  BlendFactors blend;
  static constexpr double kDefaultLostAfterS = 30.0;
  std::int64_t lost_after_ns = 30'000'000'000;
  static constexpr double kDefaultLoneTagWalkM = 0.25;
  /// How far the candidates of one tag may lie, on average, from the fix odometry carried
  /// forward from where another tag last agreed with it.
  double max_lone_tag_walk = kDefaultLoneTagWalkM;
  static constexpr double kDefaultLoneTagWalkPerM = 0.05;
  /// What that bound grows by per metre odometry drove since: odometry's own distance error.
  double lone_tag_walk_per_m = kDefaultLoneTagWalkPerM;
  static constexpr double kDefaultTagGroupWindowS = 20.0;
  /// Tags seen within this time count in the groups that vote on the fix.
  std::int64_t tag_group_window_ns = 20'000'000'000;
  /// A tag's candidates disagree for good after this many documents over at least 1 s.
  std::int64_t min_stable_frames = 2;
};

/// Decides what each candidate does to the fix.
///
/// Every candidate is kept for a minute (at most kMaxKept of them), marked held (before the
/// first fix), agreeing with the fix it met, or rejected. Two candidates agree when the robot
/// poses their map to odom transforms give at the newest odometry pose pass the jump gate
/// against each other: comparing transforms, not the robot poses of different moments, keeps
/// the robot's motion between them out of the comparison, since odometry is accurate over the
/// seconds between sightings.
///
/// First fix: the held candidates that agree with the newest and with each other, when they
/// come from at least two tags, or from one tag over at least 1 s and 5 candidates; the fix is
/// where they put the robot on average, as every new fix below is. One misread id seen in a
/// few documents in a row is held. A fix from one tag is provisional until a candidate of
/// another tag agrees with it.
///
/// After it, a candidate within the gate of the present estimate is accepted, unless its tag
/// alone would walk the fix. A tag's walk is the mean offset of its candidates from the fix as
/// it would stand without the tag's own blends since a candidate of another tag last agreed
/// with it (or since the fix): noise that averages out costs nothing, and what odometry drove
/// (and the IMU turned) is no walk. It may reach `max_lone_tag_walk` plus
/// `lone_tag_walk_per_m` for every metre odometry drove since, which covers odometry's own
/// distance error. Beyond, the candidate is held: it stands on
/// neither side of anything below, except against a provisional fix of another tag, which it
/// contradicts. Two tags held at agreeing places vouch for each other and move the fix as any
/// two tags do: over a provisional fix, or with two tags more than those seen with the fix.
///
/// Each tag stands with the fix or against it by its newest candidate; its candidates against
/// the fix that agree with each other in a row are its streak, which is settled once it spans
/// `min_stable_frames` candidates and 1 s. When a tag against the fix has a settled streak,
/// the tags seen within `tag_group_window` take sides: those with the fix, the group whose
/// candidates agree with that tag's, and the other settled tags against both. A tag that stood
/// with the fix before its streak began, and whose streak disagrees with where it stood then,
/// tells of odometry that slipped under the fix (the map does not move): then only the tags
/// seen with the fix since that streak began count for it.
/// - A provisional fix gives way to a group of two tags once its own tag is no longer seen
///   with it; one other tag against it, with nothing to settle which is right, is lost.
/// - A group with two tags more than each other side takes the fix (re-acquired).
/// - A lone tag against two tags that confirmed the fix since its streak began, or a group
///   against two tags more, is outvoted.
/// - With no tag on another side after a slip (a tag of the group stood with the fix before),
///   the group takes the fix at once. Otherwise the vote below decides: over a provisional
///   fix as it comes; over another only when it moves the fix no farther than the walk bound
///   since a candidate last agreed with it (odometry could not have erred more), else lost.
/// - Otherwise no side has a majority: lost.
/// A tag whose streak against the fix spans at least 10 candidates, while two other tags
/// confirmed the fix since that streak began, is ignored for the rest of the run.
///
/// The vote: the rejected candidates that disagree with the present estimate and agree with
/// the newest and with each other replace the fix when they come from at least 2 tags, number
/// at least 6 over at least 2 s, and outnumber the kept candidates accepted against the fix
/// that still agree with it (a tag's accepted candidates from before its candidates joined the
/// group do not count: after an odometry slip the same tags disagree with their own earlier
/// sightings). For 30 s after a re-acquisition the group it left needs twice their number to
/// take the fix back. One tag seen wrongly however often never moves the fix.
///
/// Lost also when for `lost_after` the candidates were rejected, no agreeing ones gave the
/// evidence a first fix needs, and they came from at least two tags whose newest candidates
/// disagree with each other. Lost ends only on that evidence from the candidates since it
/// began, when no other tag kept that stood with the fix or has a settled streak disagrees
/// with it, and evidence of one tag only when it moves the robot no farther than the walk
/// bound from where each tag with the fix put it: they are then taken whole, as a first fix
/// is.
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
  /// A streak against the fix settles after at least this long.
  static constexpr std::int64_t kSettledSpanNs = 1'000'000'000;
  /// A tag is ignored after this many candidates against a fix that two other tags confirm.
  static constexpr std::size_t kIgnoreSightings = 10;
  static constexpr double kDefaultLostAfterS = AcquisitionSettings::kDefaultLostAfterS;

  // ignored: the tag was ignored before; the candidate counts for nothing.
  enum class Outcome { held, first_fix, accepted, rejected, reacquired, lost, ignored };

  /// A tag this verdict ignores, with how far its newest candidate lies from the fix.
  struct IgnoredTag
  {
    std::int64_t tag_id = 0;
    Correction offset;
  };

  struct Verdict
  {
    Outcome outcome = Outcome::held;
    /// The candidate against the present estimate.
    Correction correction;
    /// rejected and lost: the limit exceeded; walk for a lone tag held at its walk limit,
    /// none for a candidate that agrees with the fix while it is lost.
    JumpExcess excess = JumpExcess::none;
    /// rejected with excess walk: the tag's walk and the bound it exceeds.
    double walk = 0.0;
    double walk_bound = 0.0;
    /// lost by a vote that moved the fix farther than odometry can have erred: that bound.
    std::optional<double> beyond_odometry;
    /// rejected and lost: the rejections to report in a line now, this one included, counted
    /// since the last line; absent while the report is throttled.
    std::optional<std::size_t> report;
    /// reacquired: the agreeing candidates, the newest included; lost: the rejected candidates
    /// of the tags against the fix. Their tags in ascending order.
    std::size_t sightings = 0;
    std::vector<std::int64_t> tag_ids;
    /// lost with no majority: the tags that stand with the fix, ascending; empty when the
    /// tags against it disagree with each other.
    std::vector<std::int64_t> fix_tag_ids;
    /// lost: from the first of those rejections to this one.
    std::int64_t span_ns = 0;
    /// reacquired: the lost state ends with it.
    bool ends_lost = false;
    /// first_fix and reacquired: the robot pose the fix takes, where the agreeing candidates
    /// (the newest included) put the robot on average.
    Pose2D fix{0.0, 0.0, 0.0};
    /// The tags ignored from now on.
    std::vector<IgnoredTag> ignored;
  };

  explicit FixAcquisition(AcquisitionSettings settings) noexcept
  : settings_(settings) {}

  const JumpLimits & limits() const noexcept {return settings_.limits;}
  const AcquisitionSettings & settings() const noexcept {return settings_;}
  /// Between a lost verdict and the next re-acquired one.
  bool lost() const noexcept {return lost_;}
  /// The tag a provisional fix came from; absent when the fix is not provisional.
  std::optional<std::int64_t> provisional_tag() const noexcept {return provisional_;}
  bool ignored(std::int64_t tag_id) const;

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

  // Where one tag stands: its newest candidate and its streak of candidates that agree with
  // each other.
  struct TagStand
  {
    std::int64_t last_seen_ns = 0;
    Pose2D map_odom{0.0, 0.0, 0.0};
    bool with_fix = false;
    std::size_t streak = 0;
    std::int64_t streak_start_ns = 0;
    std::optional<std::int64_t> last_agreed_ns;
    // Odometry's path length then.
    double agreed_path_m = 0.0;
    // Where its last candidate with the fix put the robot, as map to odom.
    Pose2D agreed_map_odom{0.0, 0.0, 0.0};
    bool ignored = false;
  };

  // The sides when a tag against the fix has a settled streak.
  struct Sides
  {
    std::vector<std::int64_t> fix;
    std::vector<std::int64_t> group;
    std::vector<std::int64_t> others;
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

  // The candidate's tag stands with the fix or against it from now on.
  void stand(const FixCandidate & candidate, const Pose2D & map_odom, bool with_fix);
  bool settled(const TagStand & tag) const noexcept;
  bool recent(const TagStand & tag, std::int64_t time_ns) const noexcept;
  // A tag stands with the fix against one `apart` metres from it only while odometry, since
  // the tag last agreed with the fix, could not have erred as far.
  Sides sides(
    std::int64_t tag_id, const Pose2D & odom_base, std::int64_t time_ns, double apart) const;
  // Every tag against the fix that two others have confirmed since its streak began.
  void ignore_contradicted(const Pose2D & current, const Pose2D & odom_base, Verdict & verdict);
  // Whether the lone tag walk lets a candidate within the gate move the fix; adds it to its
  // tag's walk.
  bool walk_allows(const FixCandidate & candidate, const Pose2D & current, Verdict & verdict);
  // The walk bound from `from_path_m` of odometry's path on.
  double walk_bound(double from_path_m) const noexcept;
  // A candidate of `tag_id` agreed with the fix: the other tags' walks start again.
  void anchor_walks(std::int64_t tag_id, std::int64_t time_ns);
  // Whether the tags held at the place the candidate's tag is held at outvote the fix.
  bool vouched(const FixCandidate & candidate, const Pose2D & target) const;
  // The tag stood with the fix before its streak against it began, and the streak disagrees
  // with where it stood then: the map does not move, so odometry did. A wrong tag that a
  // noisy candidate once put within the gate still agrees with its own earlier sightings.
  bool turned(const TagStand & tag) const noexcept;
  // The candidates since the loss that give the evidence a first fix needs, uncontradicted.
  std::optional<std::vector<std::size_t>> lost_ends(
    const FixCandidate & candidate, const std::vector<Pose2D> & robot) const;
  // Takes the newest candidate whole; `group` are the kept candidates that agree with it.
  Verdict take_fix(
    const FixCandidate & candidate, const Pose2D & current, const std::vector<Pose2D> & robot,
    const std::vector<std::size_t> & group, Verdict verdict);
  // Where the kept candidates `group` put the robot at `odom_base` on average.
  Pose2D mean_pose(const std::vector<std::size_t> & group, const Pose2D & odom_base) const;
  // `fix` is the fix from the tags `tag_ids`: the tags take their stands on it, it is
  // provisional when it comes from one tag, and every walk starts from it.
  void new_fix(
    const FixCandidate & candidate, const Pose2D & fix, const std::vector<std::int64_t> & tag_ids);

  AcquisitionSettings settings_;
  std::deque<Kept> kept_;
  std::map<std::int64_t, TagStand> tags_;
  // The first rejection since the candidates last gave a first fix's evidence for the fix.
  std::optional<std::int64_t> streak_start_ns_;
  bool lost_ = false;
  std::int64_t lost_since_ns_ = 0;
  std::optional<std::int64_t> provisional_;
  // Where walks start: odometry's path length and the time of an agreeing candidate or of the
  // fix.
  struct WalkStart
  {
    double path_m = 0.0;
    std::int64_t time_ns = 0;
  };
  // One tag's walk since `start_ns`: the sum of its candidates' offsets from the fix as it
  // would stand without the tag's own blends (`moved`), and where its held candidates put the
  // robot (as map to odom) at `held_ns`.
  struct Walk
  {
    std::int64_t start_ns = 0;
    double sum_x = 0.0;
    double sum_y = 0.0;
    std::size_t count = 0;
    double moved_x = 0.0;
    double moved_y = 0.0;
    std::optional<Pose2D> held_at;
    std::int64_t held_ns = 0;
  };
  // The start of the walk of any tag but `tag_id`; of every tag's for kNoTag.
  static constexpr std::int64_t kNoTag = std::numeric_limits<std::int64_t>::min();
  const WalkStart & walk_start(std::int64_t tag_id) const;
  WalkStart fix_start_;
  // Per tag, the fix after its last agreeing candidate.
  std::map<std::int64_t, WalkStart> agreed_;
  std::map<std::int64_t, Walk> walks_;
  std::optional<std::int64_t> last_agreed_tag_;
  // Odometry's path length over the candidates, and its newest pose.
  double path_m_ = 0.0;
  std::optional<Pose2D> last_odom_;
  // The fix the last re-acquisition replaced.
  std::optional<LeftFix> left_;
  std::size_t unreported_ = 0;
  std::optional<std::int64_t> last_report_ns_;
};

/// The robot pose a fix takes after a verdict with `outcome`: for an accepted candidate,
/// `current` moved the `factors.position` share of the way to `candidate` in x and y and the
/// `factors.yaw` share of the shorter turn to its heading (wrapped as normalize_yaw wraps);
/// for a first or re-acquired fix, `candidate` whole (the verdict's `fix`). Held, rejected,
/// lost and ignored candidates make no fix and give `current`.
Pose2D fix_pose(
  FixAcquisition::Outcome outcome, const Pose2D & current, const Pose2D & candidate,
  const BlendFactors & factors) noexcept;

}  // namespace korvane_localization
