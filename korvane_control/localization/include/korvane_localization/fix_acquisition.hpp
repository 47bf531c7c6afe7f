// What a stable tag candidate does to the map to odom fix: the first fix once candidates of
// two tags, or of one tag for a while, agree; the fix's bound, against which every later
// candidate is judged; the sides tags take for and against the fix, and the vote, that
// re-acquire it; the tags ignored for contradicting what the others confirm; whether the fix
// is confirmed; and the lost state with its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "korvane_localization/fix_bound.hpp"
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
/// a correction equal to its limit passes. Two candidates agree with each other within them;
/// a candidate is judged against the fix by the fix's bound.
struct JumpLimits
{
  double max_distance = 0.75;
  double max_yaw_deg = 45.0;
};

/// The limit a correction exceeds, translation before yaw.
enum class JumpExcess { none, translation, yaw };

JumpExcess jump_excess(const JumpLimits & limits, const Correction & correction) noexcept;

/// One candidate of the vision cycle: the robot's map pose that a stable sighting of `tag_id`
/// implies, with the odometry pose of the sighting's moment, at `time_ns` of the node clock;
/// where the tag hangs in the map and how far the camera saw it.
struct FixCandidate
{
  std::int64_t tag_id = 0;
  std::int64_t time_ns = 0;
  Pose2D robot_map{0.0, 0.0, 0.0};
  Pose2D odom_base{0.0, 0.0, 0.0};
  Pose2D tag_map{0.0, 0.0, 0.0};
  double range = 0.0;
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
  static constexpr double kDefaultLostOnDisagreementS = 1.0;
  /// Candidates against the fix that agree with each other for this long (and
  /// `min_stable_frames` of them) settle their tags' stand: with no tag in view confirming the
  /// fix, lost.
  std::int64_t lost_on_disagreement_ns = 1'000'000'000;
  static constexpr double kDefaultTagGroupWindowS = 3.0;
  /// A tag seen within this time is in view: it takes a side on the fix.
  std::int64_t tag_group_window_ns = 3'000'000'000;
  std::int64_t min_stable_frames = 2;
  /// What odometry adds to the bound, and what one sighting may be off by.
  BoundRates rates;
  SightingNoise noise;
  static constexpr double kDefaultConfirmBoundM = 0.3;
  /// A fix that one tag alone gives, or corrects while its bound is wider than this, is
  /// unconfirmed until another tag agrees with it.
  double confirm_bound = kDefaultConfirmBoundM;
};

/// Decides what each candidate does to the fix, by these rules in turn.
///
/// 1. Keeping. Every candidate is kept for a minute (at most kMaxKept of them), marked held
///    (before the first fix), agreeing with the fix it met, or rejected. Two candidates agree
///    when the robot poses their map to odom transforms give at the newest odometry pose pass
///    the jump gate against each other: comparing transforms keeps the robot's motion between
///    them out of the comparison. A tag's candidates against the fix that agree with each
///    other in a row are its streak. A tag is in view while it was seen within
///    `tag_group_window`.
/// 2. First fix: the held candidates that agree with the newest and with each other, when they
///    come from at least two tags, or from one tag over at least 1 s and 5 candidates. Every
///    new fix is where its candidates put the robot on average, and its bound comes from their
///    agreement and their noise (`new_fix_bound`). A re-acquisition of a confirmed fix whose
///    candidates' heading agrees with the fix's keeps that heading and its bound
///    (`keep_heading`).
/// 3. The bound. A candidate agrees with the fix when, turned to the fix's heading about its
///    tag, it lies within the fix's bound plus its own noise at its range, and its heading
///    within the heading bound plus its own, no farther than the jump gate while the bound is
///    within it (`judge`): one rule for one tag or many, and a bound grown past the jump gate
///    is the gate. One that agrees corrects the fix by the blend and shrinks the bound; one
///    outside never moves the fix.
/// 4. Confirmation. A fix that two tags gave, or an initial pose, is confirmed; one that one
///    tag alone gave, or corrected while the bound was wider than `confirm_bound`, is not,
///    until a candidate of another tag agrees with it. Lost, it is not.
/// 5. Sides. A candidate against the fix, and the tags in view whose streaks agree with it,
///    are a group; its streaks together settle once they hold `min_stable_frames` candidates
///    from `lost_on_disagreement` ago or longer. Then the tags in view take sides: those with
///    the fix, the group, and the other tags against both whose own streak settled
///    (`decide_sides`). A tag of the group that stood with the fix
///    before its streak began, and whose streak disagrees with where it stood then, tells of
///    odometry that slipped under the fix (the map does not move): then only the tags seen
///    with the fix since count for it.
///    - After a slip, with no tag for the fix or on another side, the group takes the fix.
///    - An unconfirmed fix gives way to a group of two tags that no tag confirmed it against
///      during their streak.
///    - A group with two tags more than each other side takes the fix.
///    - With no tag in view for the fix or on another side otherwise: lost.
///    - One tag against two tags with the fix, or a group against two tags more, is outvoted.
///      One tag against one is outvoted while the other was not seen since the streak began
///      (a burst of misreads), or confirmed the fix since with at least as many candidates:
///      a few misread documents never lose a fix a tag in view keeps confirming (`outvoted`).
///    - Otherwise no side has a majority: lost.
/// 6. Ignoring. A tag whose streak against the fix spans at least 10 candidates, while two
///    other tags confirmed the fix since that streak began, is ignored for the rest of the run.
/// 7. The vote. The rejected candidates that disagree with the estimate and agree with the
///    newest and with each other take an unconfirmed fix when they come from at least 2 tags,
///    number at least 6 over at least 2 s, and outnumber the kept candidates accepted against
///    the fix that still agree with it (a tag's accepted candidates from before its
///    candidates joined the group do not count); never while a tag in view stands with the
///    fix. Over a confirmed fix such a vote moves it farther than its bound allows: lost.
/// 8. Lost also when for `lost_after` the candidates were rejected, no agreeing ones gave the
///    evidence a first fix needs, and they came from at least two tags whose newest
///    candidates disagree with each other.
/// 9. A loss ends on agreement: the candidates since it began that agree with the newest and
///    with each other, `min_stable_frames` of them over at least 1 s with no gap longer than
///    `tag_group_window`, with no other tag seen since in view against them, give a new fix,
///    whatever the tags that made it lost said.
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
  /// At most one jump rejection line per this time.
  static constexpr std::int64_t kRejectionReportNs = 2'000'000'000;
  /// Candidates that end a loss span at least this long.
  static constexpr std::int64_t kLossEndSpanNs = 1'000'000'000;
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
    /// Judged against the fix: the candidate turned to the fix's heading against the present
    /// estimate, the limit each may reach (the fix's bound plus the sighting's noise within
    /// the jump gate or the bound, whichever is wider; the jump gate while the fix has no
    /// bound), and the fix's and the sighting's parts.
    Correction deviation;
    Correction limit;
    Correction fix_bound;
    Correction sighting_bound;
    /// rejected and lost: the limit exceeded; none for a candidate that agrees with the fix
    /// while it is lost.
    JumpExcess excess = JumpExcess::none;
    /// lost by a vote that moved the fix farther than its bound allows: that limit.
    std::optional<double> beyond_odometry;
    /// rejected and lost: the rejections to report in a line now, this one included, counted
    /// since the last line; absent while the report is throttled.
    std::optional<std::size_t> report;
    /// reacquired: the agreeing candidates, the newest included; lost: the rejected candidates
    /// of the tags against the fix. Their tags in ascending order.
    std::size_t sightings = 0;
    std::vector<std::int64_t> tag_ids;
    /// lost: the tags that stand with the fix, ascending, and whether the tags against it
    /// disagree with each other too.
    std::vector<std::int64_t> fix_tag_ids;
    bool against_each_other = false;
    /// lost: from the first of those rejections to this one.
    std::int64_t span_ns = 0;
    /// reacquired: the lost state ends with it.
    bool ends_lost = false;
    /// first_fix and reacquired: the robot pose the fix takes, where the agreeing candidates
    /// (the newest included) put the robot on average; accepted: the corrected fix.
    Pose2D fix{0.0, 0.0, 0.0};
    /// The tags ignored from now on.
    std::vector<IgnoredTag> ignored;
    /// accepted: the largest share of the candidate's residual that moved the fix's position
    /// and its heading (the bound's gain, at most the settings' blend).
    BlendFactors blend;
  };

  /// `clock` dates the odometry that carries the fix's bound.
  FixAcquisition(AcquisitionSettings settings, FixBound::Clock clock);

  const JumpLimits & limits() const noexcept {return settings_.limits;}
  const AcquisitionSettings & settings() const noexcept {return settings_;}
  /// Between a lost verdict and the next re-acquired one.
  bool lost() const noexcept {return lost_;}
  /// Rule 4; false while lost.
  bool confirmed() const noexcept {return confirmed_ && !lost_;}
  /// The tag an unconfirmed fix rests on; absent when the fix is confirmed.
  std::optional<std::int64_t> unconfirmed_tag() const noexcept {return vouching_tag_;}
  bool ignored(std::int64_t tag_id) const;
  const FixBound & bound() const noexcept {return bound_;}
  /// The rates odometry grows the bound by from now on, in place of the settings' (what has
  /// been learned of odometry's errors leaves less of them to cover).
  void set_rates(const BoundRates & rates) noexcept {bound_.set_rates(rates);}

  /// Odometry has the robot at `odom_base` now, `map_odom_yaw` turning it into the map: the
  /// bound grows as it carries the fix, at the IMU's drift when `imu_heading`. Returns the turn
  /// that takes the learned drift out of the IMU's heading (`FixBound::carry`).
  double carry(const Pose2D & odom_base, bool imu_heading, double map_odom_yaw)
  {
    return bound_.carry(odom_base, imu_heading, map_odom_yaw);
  }
  /// The sightings teach the IMU's drift from now on (`FixBound::learn_drift`).
  void learn_drift(double floor) noexcept {bound_.learn_drift(floor);}
  /// A pose given from outside (an initial pose) with its bound: confirmed, not lost.
  void seed(double position_bound, double heading_bound);

  /// `current` is the robot's map pose under the present estimate at the candidate's odometry
  /// pose; `have_fix` tells whether a tag fix has been stored (an initial pose is none).
  Verdict consider(const FixCandidate & candidate, const Pose2D & current, bool have_fix);

private:
  // left: agreed with a fix that a re-acquisition replaced, and counts for nothing since.
  enum class Mark : std::uint8_t { held, agreed, rejected, left };

  struct Kept
  {
    std::int64_t tag_id;
    std::int64_t time_ns;
    Pose2D map_odom;
    double range;
    Mark mark;
    // The odometry pose of the sighting's moment and where its tag hangs.
    Pose2D odom_base;
    Pose2D tag_map;
  };

  // A re-acquired fix at the present fix's heading, with its bound.
  struct HeadingKept
  {
    Pose2D fix{0.0, 0.0, 0.0};
    // The position's own error, and from the fix to its tags on average: the present heading's
    // error turns the fix about them.
    double position = 0.0;
    double pivot_x = 0.0;
    double pivot_y = 0.0;
  };

  // Where one tag stands: its newest candidate and its streak of candidates against the fix
  // that agree with each other.
  struct TagStand
  {
    std::int64_t last_seen_ns = 0;
    Pose2D map_odom{0.0, 0.0, 0.0};
    bool with_fix = false;
    std::size_t streak = 0;
    std::int64_t streak_start_ns = 0;
    std::optional<std::int64_t> last_agreed_ns;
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
    // Of `fix`, those that confirmed the fix since the group's streaks began, and their
    // candidates with it since; the group's candidates in their streaks.
    std::size_t fix_during = 0;
    std::size_t fix_candidates = 0;
    std::size_t group_candidates = 0;
    // The earliest streak start in the group.
    std::int64_t group_since_ns = 0;
    // A tag of the group turned: odometry slipped under the fix.
    bool slip = false;
    // The group's streaks together settle its stand.
    bool settled = false;
  };

  // Rule 1: what is kept, and where each tag stands.
  bool agree(const Pose2D & a, const Pose2D & b) const noexcept;
  void forget(std::int64_t time_ns);
  std::vector<Pose2D> robot_poses(const Pose2D & odom_base) const;
  std::vector<std::size_t> group_of_newest(
    const std::vector<Pose2D> & robot, const std::vector<bool> & eligible) const;
  std::vector<std::int64_t> tags_of(const std::vector<std::size_t> & members) const;
  void stand(const FixCandidate & candidate, const Pose2D & map_odom, bool with_fix);
  // `streak` candidates against the fix since `since_ns`, up to `time_ns`.
  bool settled(std::size_t streak, std::int64_t since_ns, std::int64_t time_ns) const noexcept;
  bool in_view(const TagStand & tag, std::int64_t time_ns) const noexcept;
  bool turned(const TagStand & tag) const noexcept;

  // Rule 2, and every new fix.
  Verdict first_fix(const FixCandidate & candidate, Verdict verdict);
  bool takes_first_fix(const std::vector<std::size_t> & group) const;
  Pose2D mean_pose(const std::vector<std::size_t> & group, const Pose2D & odom_base) const;
  void new_fix_bound(
    const std::vector<std::size_t> & group, const Pose2D & odom_base, const Pose2D & fix);
  // The new fix's bound is `kept`'s when given, else new_fix_bound's.
  void new_fix(
    const FixCandidate & candidate, const std::vector<std::size_t> & group, const Pose2D & fix,
    const std::vector<std::int64_t> & tag_ids, const HeadingKept * kept = nullptr);
  Verdict take_fix(
    const FixCandidate & candidate, const std::vector<Pose2D> & robot,
    const std::vector<std::size_t> & group, Verdict verdict);
  // `mean` is where the group's candidates put the robot on average.
  std::optional<HeadingKept> keep_heading(
    const std::vector<std::size_t> & group, const Pose2D & odom_base, const Pose2D & mean) const;

  // Rules 3 and 4.
  void judge(const FixCandidate & candidate, const Pose2D & current, Verdict & verdict) const;
  Verdict correct(const FixCandidate & candidate, const Pose2D & current, Verdict verdict);
  void confirm_by(std::int64_t tag_id, double bound_before) noexcept;

  // Rules 5 to 8, for a candidate against the fix.
  Verdict disagree(const FixCandidate & candidate, const Pose2D & current, Verdict verdict);
  Sides sides(std::int64_t tag_id, const Pose2D & odom_base, std::int64_t time_ns) const;
  Verdict decide_sides(
    const FixCandidate & candidate, const std::vector<Pose2D> & robot, const Sides & s,
    Verdict verdict);
  bool outvoted(const Sides & s) const noexcept;
  void ignore_contradicted(const Pose2D & current, const Pose2D & odom_base, Verdict & verdict);
  std::optional<Verdict> vote(
    const FixCandidate & candidate, const Pose2D & current, const std::vector<Pose2D> & robot,
    const Verdict & verdict);
  bool wins_vote(const std::vector<std::size_t> & group, std::size_t support) const;
  bool lost_by_time(
    const FixCandidate & candidate, const std::vector<Pose2D> & robot,
    std::vector<std::int64_t> & against) const;
  // The one way into the lost state: the verdict names the sightings against the fix of the
  // tags `against` since `from_ns`, and the tags `fix_tags` that stand with it.
  Verdict declare_lost(
    const FixCandidate & candidate, std::vector<std::int64_t> against,
    std::vector<std::int64_t> fix_tags, std::int64_t from_ns, Verdict verdict);
  Verdict rejected(const FixCandidate & candidate, Verdict verdict);

  // Rule 9.
  Verdict while_lost(const FixCandidate & candidate, const Pose2D & current, Verdict verdict);
  std::optional<std::vector<std::size_t>> loss_ends(
    const FixCandidate & candidate, const std::vector<Pose2D> & robot) const;

  std::optional<std::size_t> count_rejection(std::int64_t time_ns);

  AcquisitionSettings settings_;
  FixBound bound_;
  // The present fix as map to odom, while there is one.
  std::optional<Pose2D> present_;
  std::deque<Kept> kept_;
  std::map<std::int64_t, TagStand> tags_;
  // The first rejection since the candidates last gave a first fix's evidence for the fix.
  std::optional<std::int64_t> streak_start_ns_;
  bool lost_ = false;
  std::int64_t lost_since_ns_ = 0;
  bool confirmed_ = false;
  std::optional<std::int64_t> vouching_tag_;
  std::size_t unreported_ = 0;
  std::optional<std::int64_t> last_report_ns_;
};

}  // namespace korvane_localization
