#include "korvane_localization/fix_acquisition.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "korvane_common/number_text.hpp"

namespace korvane_localization
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

// Rule 3's limit for one part: the fix's bound plus the sighting's noise, no farther than the
// jump gate while the bound is within it; a bound grown past the gate is the gate. A gate of 0
// or less judges nothing, and the sum stands.
double limit_of(double fix, double sighting, double gate) noexcept
{
  return gate > 0.0 ? std::min(fix + sighting, std::max(gate, fix)) : fix + sighting;
}

}  // namespace

Correction correction_between(const Pose2D & reference, const Pose2D & candidate) noexcept
{
  const double dx = candidate.x - reference.x;
  const double dy = candidate.y - reference.y;
  return Correction{
    std::sqrt(dx * dx + dy * dy),
    std::abs(normalize_yaw(candidate.yaw - reference.yaw) * 180.0 / kPi)};
}

JumpExcess jump_excess(const JumpLimits & limits, const Correction & correction) noexcept
{
  if (limits.max_distance > 0.0 && correction.distance > limits.max_distance) {
    return JumpExcess::translation;
  }
  if (limits.max_yaw_deg > 0.0 && correction.yaw_deg > limits.max_yaw_deg) {
    return JumpExcess::yaw;
  }
  return JumpExcess::none;
}

std::int64_t duration_setting_ns(const char * name, double seconds, bool zero_allowed)
{
  if (!std::isfinite(seconds) || seconds < 0.0 || (seconds == 0.0 && !zero_allowed)) {
    throw std::invalid_argument(
            std::string(name) + "=" + korvane_common::double_text(seconds) +
            ": must be a finite number of seconds, " +
            (zero_allowed ? "0 or more" : "more than 0"));
  }
  const double ns = seconds * 1e9;
  // 2^63 is the first double beyond the type.
  if (ns >= 9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(ns);
}

std::int64_t lost_after_ns(double lost_after_s)
{
  return duration_setting_ns("lost_after_s", lost_after_s, true);
}

namespace
{

// The members of a group of mutually agreeing robot poses, with the box around their
// positions and the range of their headings about the first member's. A pose that is near
// enough to the box's farthest corner (and to the range's far end) agrees with every member,
// and one that is too far from the box (or the range) with none, so the member by member
// comparison runs only in between: a dense group costs about one comparison per candidate,
// not one per member.
class Group
{
public:
  Group(const JumpLimits & limits, std::size_t first, const Pose2D & pose)
  : limits_(limits), anchor_yaw_(pose.yaw),
    min_x_(pose.x), max_x_(pose.x), min_y_(pose.y), max_y_(pose.y)
  {
    members_.push_back(first);
  }

  const std::vector<std::size_t> & members() const noexcept {return members_;}

  bool admits(const Pose2D & pose, const std::vector<Pose2D> & robot) const
  {
    const Fit translation = fits_translation(pose);
    if (translation == Fit::none) {
      return false;
    }
    const Fit yaw = fits_yaw(pose);
    if (yaw == Fit::none) {
      return false;
    }
    if (translation == Fit::all && yaw == Fit::all) {
      return true;
    }
    return std::all_of(
      members_.begin(), members_.end(), [&](std::size_t m) {
        return jump_excess(limits_, correction_between(robot[m], pose)) == JumpExcess::none;
      });
  }

  void add(std::size_t index, const Pose2D & pose)
  {
    members_.push_back(index);
    min_x_ = std::min(min_x_, pose.x);
    max_x_ = std::max(max_x_, pose.x);
    min_y_ = std::min(min_y_, pose.y);
    max_y_ = std::max(max_y_, pose.y);
    const double offset = normalize_yaw(pose.yaw - anchor_yaw_);
    min_offset_ = std::min(min_offset_, offset);
    max_offset_ = std::max(max_offset_, offset);
  }

private:
  enum class Fit { all, some, none };

  // Rounding is monotonic, so the distances computed to the box bound those computed to each
  // member exactly: the verdicts here match the member by member ones.
  Fit fits_translation(const Pose2D & pose) const
  {
    const double limit = limits_.max_distance;
    if (limit <= 0.0) {
      return Fit::all;
    }
    const double near_x = std::max({min_x_ - pose.x, pose.x - max_x_, 0.0});
    const double near_y = std::max({min_y_ - pose.y, pose.y - max_y_, 0.0});
    if (std::sqrt(near_x * near_x + near_y * near_y) > limit) {
      return Fit::none;
    }
    const double far_x = std::max(std::abs(pose.x - min_x_), std::abs(pose.x - max_x_));
    const double far_y = std::max(std::abs(pose.y - min_y_), std::abs(pose.y - max_y_));
    return std::sqrt(far_x * far_x + far_y * far_y) <= limit ? Fit::all : Fit::some;
  }

  // Headings differ from the first member's by at most the gate, so below 90 degrees their
  // offsets never wrap against each other; the margin leaves values at the limit, where the
  // two ways of computing may round apart, to the member by member comparison.
  Fit fits_yaw(const Pose2D & pose) const
  {
    const double limit_deg = limits_.max_yaw_deg;
    if (limit_deg <= 0.0) {
      return Fit::all;
    }
    if (limit_deg >= 90.0) {
      return Fit::some;
    }
    constexpr double kMargin = 1e-9;
    const double limit = limit_deg * kPi / 180.0;
    const double offset = normalize_yaw(pose.yaw - anchor_yaw_);
    const double near = std::max({min_offset_ - offset, offset - max_offset_, 0.0});
    if (near > limit + kMargin) {
      return Fit::none;
    }
    const double far = std::max(offset - min_offset_, max_offset_ - offset);
    return far < limit - kMargin ? Fit::all : Fit::some;
  }

  const JumpLimits & limits_;
  double anchor_yaw_;
  double min_x_;
  double max_x_;
  double min_y_;
  double max_y_;
  double min_offset_ = 0.0;
  double max_offset_ = 0.0;
  std::vector<std::size_t> members_;
};

}  // namespace

FixAcquisition::FixAcquisition(AcquisitionSettings settings, FixBound::Clock clock)
: settings_(settings), bound_(settings.rates, std::move(clock)) {}

bool FixAcquisition::agree(const Pose2D & a, const Pose2D & b) const noexcept
{
  return jump_excess(settings_.limits, correction_between(a, b)) == JumpExcess::none;
}

void FixAcquisition::forget(std::int64_t time_ns)
{
  // A clock that went back (simulated time started again) leaves nothing from after it.
  while (!kept_.empty() && kept_.back().time_ns > time_ns) {
    kept_.pop_back();
  }
  if (streak_start_ns_ && *streak_start_ns_ > time_ns) {
    streak_start_ns_.reset();
  }
  while (!kept_.empty() && time_ns - kept_.front().time_ns > kKeepNs) {
    kept_.pop_front();
  }
  while (kept_.size() >= kMaxKept) {
    kept_.pop_front();
  }
  // An ignored tag stays ignored; the others' stands end with their candidates.
  for (auto it = tags_.begin(); it != tags_.end(); ) {
    const TagStand & tag = it->second;
    const bool gone = tag.last_seen_ns > time_ns || time_ns - tag.last_seen_ns > kKeepNs;
    it = gone && !tag.ignored ? tags_.erase(it) : std::next(it);
  }
  if (lost_ && lost_since_ns_ > time_ns) {
    lost_since_ns_ = time_ns;
  }
}

std::vector<Pose2D> FixAcquisition::robot_poses(const Pose2D & odom_base) const
{
  // robot_pose_from_map_odom without its second wrap of the yaw (compose wraps it): this runs
  // for every kept candidate on every rejection.
  const Transform2D odom = pose_to_transform(odom_base);
  std::vector<Pose2D> robot;
  robot.reserve(kept_.size());
  for (const Kept & kept : kept_) {
    const Transform2D pose = pose_to_transform(kept.map_odom).compose(odom);
    robot.push_back(Pose2D{pose.x(), pose.y(), pose.yaw()});
  }
  return robot;
}

std::vector<std::size_t> FixAcquisition::group_of_newest(
  const std::vector<Pose2D> & robot, const std::vector<bool> & eligible) const
{
  const std::size_t newest = kept_.size() - 1;
  Group group(settings_.limits, newest, robot[newest]);
  for (std::size_t i = newest; i-- > 0; ) {
    if (eligible[i] && group.admits(robot[i], robot)) {
      group.add(i, robot[i]);
    }
  }
  return group.members();
}

std::vector<std::int64_t> FixAcquisition::tags_of(const std::vector<std::size_t> & members) const
{
  std::set<std::int64_t> tags;
  for (std::size_t m : members) {
    tags.insert(kept_[m].tag_id);
  }
  return {tags.begin(), tags.end()};
}

bool FixAcquisition::ignored(std::int64_t tag_id) const
{
  const auto it = tags_.find(tag_id);
  return it != tags_.end() && it->second.ignored;
}

void FixAcquisition::stand(const FixCandidate & candidate, const Pose2D & map_odom, bool with_fix)
{
  TagStand & tag = tags_[candidate.tag_id];
  // A streak holds the candidates against the fix only: one with it ends the streak.
  const bool continues = !with_fix && tag.streak > 0 && candidate.time_ns >= tag.last_seen_ns &&
    agree(robot_pose_from_map_odom(tag.map_odom, candidate.odom_base), candidate.robot_map);
  if (with_fix) {
    tag.streak = 0;
    tag.streak_start_ns = candidate.time_ns;
  } else if (continues) {
    ++tag.streak;
  } else {
    tag.streak = 1;
    tag.streak_start_ns = candidate.time_ns;
  }
  tag.last_seen_ns = candidate.time_ns;
  tag.map_odom = map_odom;
  tag.with_fix = with_fix;
  if (with_fix) {
    tag.last_agreed_ns = candidate.time_ns;
    tag.agreed_map_odom = map_odom;
  }
}

bool FixAcquisition::settled(
  std::size_t streak, std::int64_t since_ns, std::int64_t time_ns) const noexcept
{
  const auto frames = std::max<std::int64_t>(1, settings_.min_stable_frames);
  return streak >= static_cast<std::size_t>(frames) &&
         time_ns - since_ns >= settings_.lost_on_disagreement_ns;
}

bool FixAcquisition::in_view(const TagStand & tag, std::int64_t time_ns) const noexcept
{
  return !tag.ignored && tag.last_seen_ns <= time_ns &&
         time_ns - tag.last_seen_ns <= settings_.tag_group_window_ns;
}

bool FixAcquisition::turned(const TagStand & tag) const noexcept
{
  if (tag.with_fix || !tag.last_agreed_ns || *tag.last_agreed_ns >= tag.streak_start_ns) {
    return false;
  }
  // Two map to odom transforms compared at one odometry pose: the origin's will do, since
  // odometry is accurate over the seconds between them.
  const Pose2D origin{0.0, 0.0, 0.0};
  return !agree(
    robot_pose_from_map_odom(tag.agreed_map_odom, origin),
    robot_pose_from_map_odom(tag.map_odom, origin));
}

void FixAcquisition::seed(double position_bound, double heading_bound)
{
  bound_.set(position_bound, heading_bound);
  confirmed_ = true;
  vouching_tag_.reset();
  lost_ = false;
  streak_start_ns_.reset();
}

FixAcquisition::Verdict FixAcquisition::consider(
  const FixCandidate & candidate, const Pose2D & current, bool have_fix)
{
  Verdict verdict;
  verdict.correction = correction_between(current, candidate.robot_map);
  forget(candidate.time_ns);
  if (ignored(candidate.tag_id)) {
    verdict.outcome = Outcome::ignored;
    return verdict;
  }
  const Pose2D map_odom = map_odom_from_robot_pose(candidate.robot_map, candidate.odom_base);
  kept_.push_back(
    Kept{candidate.tag_id, candidate.time_ns, map_odom, candidate.range, Mark::held,
      candidate.odom_base, candidate.tag_map});
  present_ = have_fix ?
    std::optional<Pose2D>(map_odom_from_robot_pose(current, candidate.odom_base)) : std::nullopt;
  if (!have_fix) {
    return first_fix(candidate, verdict);
  }
  judge(candidate, current, verdict);
  if (lost_) {
    return while_lost(candidate, current, verdict);
  }
  if (verdict.excess == JumpExcess::none) {
    return correct(candidate, current, verdict);
  }
  return disagree(candidate, current, verdict);
}

// Rule 2: the held candidates that agree with the newest give the first fix once they come
// from two tags, or from one over a second and five candidates.
FixAcquisition::Verdict FixAcquisition::first_fix(const FixCandidate & candidate, Verdict verdict)
{
  streak_start_ns_.reset();
  lost_ = false;
  stand(candidate, kept_.back().map_odom, false);
  const std::vector<Pose2D> robot = robot_poses(candidate.odom_base);
  std::vector<bool> held(kept_.size());
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    held[i] = kept_[i].mark == Mark::held;
  }
  const std::vector<std::size_t> group = group_of_newest(robot, held);
  if (!takes_first_fix(group)) {
    verdict.outcome = Outcome::held;
    return verdict;
  }
  const Pose2D fix = mean_pose(group, candidate.odom_base);
  // From here on the held candidates vote for the fix or against it.
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].mark == Mark::held) {
      kept_[i].mark = agree(robot[i], fix) ? Mark::agreed : Mark::rejected;
    }
  }
  new_fix(candidate, group, fix, tags_of(group));
  verdict.fix = fix;
  verdict.outcome = Outcome::first_fix;
  return verdict;
}

bool FixAcquisition::takes_first_fix(const std::vector<std::size_t> & group) const
{
  if (tags_of(group).size() >= 2) {
    return true;
  }
  // group.back() is the oldest member.
  const std::int64_t span = kept_[group.front()].time_ns - kept_[group.back()].time_ns;
  return group.size() >= kFirstFixSightings && span >= kFirstFixSpanNs;
}

Pose2D FixAcquisition::mean_pose(
  const std::vector<std::size_t> & group, const Pose2D & odom_base) const
{
  // Every group holds the newest candidate at least.
  double x = 0.0;
  double y = 0.0;
  double sin_yaw = 0.0;
  double cos_yaw = 0.0;
  for (std::size_t m : group) {
    const Pose2D robot = robot_pose_from_map_odom(kept_[m].map_odom, odom_base);
    x += robot.x;
    y += robot.y;
    sin_yaw += std::sin(robot.yaw);
    cos_yaw += std::cos(robot.yaw);
  }
  const double n = static_cast<double>(group.size());
  return Pose2D{x / n, y / n, normalize_yaw(std::atan2(sin_yaw, cos_yaw))};
}

// The bound of a new fix at `fix`, the mean of `group`: the errors of a mean of independent
// sightings (the sum of their squared bounds over the square of their number, each heading
// error turning its candidate about its tag), or the spread of the sightings about the mean
// over the root of their number where they agree less well.
void FixAcquisition::new_fix_bound(
  const std::vector<std::size_t> & group, const Pose2D & odom_base, const Pose2D & fix)
{
  const SightingNoise & noise = settings_.noise;
  PoseError error;
  double spread = 0.0;
  double heading_spread = 0.0;
  for (std::size_t m : group) {
    // Each sighting's heading error turns the fix about its tag where the robot is now.
    error += sighting_error(noise, fix, kept_[m].tag_map, kept_[m].range);
    const Pose2D robot = robot_pose_from_map_odom(kept_[m].map_odom, odom_base);
    spread = std::max(spread, std::hypot(robot.x - fix.x, robot.y - fix.y));
    heading_spread = std::max(heading_spread, std::abs(normalize_yaw(robot.yaw - fix.yaw)));
  }
  const double n = static_cast<double>(group.size());
  error *= 1.0 / (n * n);
  bound_.set(error);
  bound_.widen(std::max(spread / std::sqrt(n), noise.position_m), heading_spread / std::sqrt(n));
}

void FixAcquisition::new_fix(
  const FixCandidate & candidate, const std::vector<std::size_t> & group, const Pose2D & fix,
  const std::vector<std::int64_t> & tag_ids, const HeadingKept * kept)
{
  // Each tag's newest candidate tells where it stands on the new fix.
  for (auto & [id, tag] : tags_) {
    tag.with_fix = agree(robot_pose_from_map_odom(tag.map_odom, candidate.odom_base), fix);
    if (tag.with_fix) {
      tag.last_agreed_ns = tag.last_seen_ns;
      tag.agreed_map_odom = tag.map_odom;
      tag.streak = 0;
    }
  }
  confirmed_ = tag_ids.size() >= 2;
  vouching_tag_.reset();
  if (tag_ids.size() == 1) {
    vouching_tag_ = tag_ids.front();
  }
  if (kept) {
    bound_.keep_heading(kept->position, kept->pivot_x, kept->pivot_y);
  } else {
    new_fix_bound(group, candidate.odom_base, fix);
  }
}

// A re-acquisition whose candidates agree with the present fix's heading keeps that heading:
// odometry and the IMU carried it, and only the position went astray (a slip, a drift). Each
// candidate is turned about its tag to the heading the present fix gave at its moment: what is
// left of its error is its range error and the heading bound turned sideways over its range,
// in place of its own far larger heading error turned over the range. The range errors are
// independent and average; the heading bound is shared by all of them and adds on in full.
// Only a confirmed fix vouches for its heading: a lost one, or one that a tag alone gave (it
// may hang wrong), does not. Absent then, without a bounded fix, or when the candidates' mean
// heading lies farther from the fix's than the two bounds allow.
std::optional<FixAcquisition::HeadingKept> FixAcquisition::keep_heading(
  const std::vector<std::size_t> & group, const Pose2D & odom_base, const Pose2D & mean) const
{
  if (!present_ || !bound_.known() || !confirmed() || group.empty()) {
    return std::nullopt;
  }
  const SightingNoise & noise = settings_.noise;
  const double n = static_cast<double>(group.size());
  const double heading = normalize_yaw(present_->yaw + odom_base.yaw);
  double heading_sq = 0.0;
  for (std::size_t m : group) {
    heading_sq += std::pow(noise.heading_at(kept_[m].range), 2);
  }
  const double turn = normalize_yaw(mean.yaw - heading);
  if (std::abs(turn) > bound_.heading() + std::sqrt(heading_sq) / n) {
    return std::nullopt;
  }
  std::vector<Pose2D> now;
  double range_sq = 0.0;
  double tag_x = 0.0;
  double tag_y = 0.0;
  for (std::size_t m : group) {
    const Kept & k = kept_[m];
    const Pose2D then = robot_pose_from_map_odom(k.map_odom, k.odom_base);
    const Pose2D turned =
      turned_about(then, k.tag_map, normalize_yaw(present_->yaw + k.odom_base.yaw));
    now.push_back(
      robot_pose_from_map_odom(map_odom_from_robot_pose(turned, k.odom_base), odom_base));
    range_sq += std::pow(noise.position_at(k.range, 0.0), 2);
    tag_x += k.tag_map.x / n;
    tag_y += k.tag_map.y / n;
  }
  HeadingKept kept;
  for (const Pose2D & p : now) {
    kept.fix.x += p.x / n;
    kept.fix.y += p.y / n;
  }
  kept.fix.yaw = heading;
  double spread = 0.0;
  for (const Pose2D & p : now) {
    spread = std::max(spread, std::hypot(p.x - kept.fix.x, p.y - kept.fix.y));
  }
  kept.position = std::max({std::sqrt(range_sq) / n, spread / std::sqrt(n), noise.position_m});
  kept.pivot_x = tag_x - kept.fix.x;
  kept.pivot_y = tag_y - kept.fix.y;
  return kept;
}

FixAcquisition::Verdict FixAcquisition::take_fix(
  const FixCandidate & candidate, const std::vector<Pose2D> & robot,
  const std::vector<std::size_t> & group, Verdict verdict)
{
  const Pose2D mean = mean_pose(group, candidate.odom_base);
  const std::optional<HeadingKept> kept = keep_heading(group, candidate.odom_base, mean);
  const Pose2D fix = kept ? kept->fix : mean;
  // The candidates of the fix it leaves no longer count for or against anything: the group
  // it left gathers its votes afresh.
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const bool agrees = agree(robot[i], fix);
    if (kept_[i].mark == Mark::rejected && agrees) {
      kept_[i].mark = Mark::agreed;
    } else if (kept_[i].mark == Mark::agreed && !agrees) {
      kept_[i].mark = Mark::left;
    }
  }
  verdict.tag_ids = tags_of(group);
  new_fix(candidate, group, fix, verdict.tag_ids, kept ? &*kept : nullptr);
  verdict.fix = fix;
  streak_start_ns_.reset();
  verdict.ends_lost = lost_;
  lost_ = false;
  verdict.outcome = Outcome::reacquired;
  verdict.excess = JumpExcess::none;
  verdict.sightings = group.size();
  return verdict;
}

// Rule 3. The candidate turned about its tag to the fix's heading: what its own heading error
// turned sideways is gone, and what is left to compare is its range error and the fix's heading
// bound times the range, within the jump gate unless the bound grew past it (`limit_of`). A fix
// without a bound (one the caller made) meets the jump gate.
void FixAcquisition::judge(
  const FixCandidate & candidate, const Pose2D & current, Verdict & verdict) const
{
  const JumpLimits & limits = settings_.limits;
  if (!bound_.known()) {
    verdict.deviation = verdict.correction;
    verdict.limit = Correction{limits.max_distance, limits.max_yaw_deg};
    verdict.excess = jump_excess(limits, verdict.correction);
    return;
  }
  const Pose2D turned = turned_about(candidate.robot_map, candidate.tag_map, current.yaw);
  verdict.deviation =
    correction_between(current, Pose2D{turned.x, turned.y, candidate.robot_map.yaw});
  const SightingNoise & noise = settings_.noise;
  verdict.fix_bound = Correction{bound_.position(), bound_.heading() * 180.0 / kPi};
  verdict.sighting_bound = Correction{
    noise.position_at(candidate.range, bound_.heading()),
    noise.heading_at(candidate.range) * 180.0 / kPi};
  verdict.limit = Correction{
    limit_of(verdict.fix_bound.distance, verdict.sighting_bound.distance, limits.max_distance),
    limit_of(verdict.fix_bound.yaw_deg, verdict.sighting_bound.yaw_deg, limits.max_yaw_deg)};
  // A switched-off gate switches off that part of the judgement too.
  verdict.excess = JumpExcess::none;
  if (limits.max_distance > 0.0 && verdict.deviation.distance > verdict.limit.distance) {
    verdict.excess = JumpExcess::translation;
  } else if (limits.max_yaw_deg > 0.0 && verdict.deviation.yaw_deg > verdict.limit.yaw_deg) {
    verdict.excess = JumpExcess::yaw;
  }
}

// Rules 3 and 4 for a candidate that agrees: it corrects the fix, the bound shrinks, and it
// confirms a fix another tag gave.
FixAcquisition::Verdict FixAcquisition::correct(
  const FixCandidate & candidate, const Pose2D & current, Verdict verdict)
{
  kept_.back().mark = Mark::agreed;
  stand(candidate, kept_.back().map_odom, true);
  confirm_by(candidate.tag_id, bound_.position());
  const FixBound::Correction corrected = bound_.correct(
    current, candidate.robot_map,
    sighting_error(settings_.noise, candidate.robot_map, candidate.tag_map, candidate.range),
    settings_.blend.position, settings_.blend.yaw);
  // No number of sightings puts the robot closer than a sighting's range error at no range:
  // that part is the camera's and the tag map's, the same in every sighting.
  bound_.widen(settings_.noise.position_m, 0.0);
  verdict.fix = corrected.fix;
  verdict.blend = BlendFactors{corrected.position_share, corrected.heading_share};
  if (streak_start_ns_) {
    // The disagreement goes on until the agreeing candidates since it began give the
    // evidence a first fix needs.
    const std::vector<Pose2D> robot = robot_poses(candidate.odom_base);
    std::vector<bool> agreed_since(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      agreed_since[i] = kept_[i].mark == Mark::agreed && kept_[i].time_ns >= *streak_start_ns_;
    }
    if (takes_first_fix(group_of_newest(robot, agreed_since))) {
      streak_start_ns_.reset();
    }
  }
  ignore_contradicted(current, candidate.odom_base, verdict);
  verdict.outcome = Outcome::accepted;
  return verdict;
}

// Rule 4: another tag confirms an unconfirmed fix; one tag that corrects a fix whose bound is
// wider than the tolerance leaves it resting on that tag alone.
void FixAcquisition::confirm_by(std::int64_t tag_id, double bound_before) noexcept
{
  if (!confirmed_) {
    if (vouching_tag_ != tag_id) {
      confirmed_ = true;
      vouching_tag_.reset();
    }
    return;
  }
  if (bound_before > settings_.confirm_bound) {
    confirmed_ = false;
    vouching_tag_ = tag_id;
  }
}

// Rules 5 to 8 for a candidate against the fix: it never moves it; its tag's settled streak
// makes the tags take sides, else the vote or the time may decide.
FixAcquisition::Verdict FixAcquisition::disagree(
  const FixCandidate & candidate, const Pose2D & current, Verdict verdict)
{
  kept_.back().mark = Mark::rejected;
  stand(candidate, kept_.back().map_odom, false);
  if (!streak_start_ns_) {
    streak_start_ns_ = candidate.time_ns;
  }
  ignore_contradicted(current, candidate.odom_base, verdict);
  verdict.outcome = Outcome::rejected;
  if (ignored(candidate.tag_id)) {
    return rejected(candidate, verdict);
  }
  const std::vector<Pose2D> robot = robot_poses(candidate.odom_base);
  const Sides s = sides(candidate.tag_id, candidate.odom_base, candidate.time_ns);
  if (s.settled) {
    return decide_sides(candidate, robot, s, verdict);
  }
  if (auto voted = vote(candidate, current, robot, verdict)) {
    return *voted;
  }
  std::vector<std::int64_t> against;
  if (lost_by_time(candidate, robot, against)) {
    verdict.against_each_other = true;
    return declare_lost(candidate, against, {}, *streak_start_ns_, verdict);
  }
  return rejected(candidate, verdict);
}

// The sides of rule 5. A tag stands with the fix while it is in view; after a slip only once
// seen since the slip's streak began.
FixAcquisition::Sides FixAcquisition::sides(
  std::int64_t tag_id, const Pose2D & odom_base, std::int64_t time_ns) const
{
  const TagStand & me = tags_.at(tag_id);
  const Pose2D mine = robot_pose_from_map_odom(me.map_odom, odom_base);
  const auto with_me = [&](std::int64_t id, const TagStand & tag) {
      return id == tag_id || agree(robot_pose_from_map_odom(tag.map_odom, odom_base), mine);
    };
  Sides sides;
  // After a slip the tags seen with the fix before it vouch for nothing. Any tag of this group
  // that stood with the fix and turned against it tells when odometry slipped, whichever of
  // them settles first.
  std::optional<std::int64_t> fix_seen_since;
  for (const auto & [id, tag] : tags_) {
    if (in_view(tag, time_ns) && !tag.with_fix && turned(tag) && with_me(id, tag)) {
      sides.slip = true;
      fix_seen_since = std::min(fix_seen_since.value_or(tag.streak_start_ns), tag.streak_start_ns);
    }
  }
  sides.group_since_ns = me.streak_start_ns;
  for (const auto & [id, tag] : tags_) {
    if (!in_view(tag, time_ns)) {
      continue;
    }
    if (tag.with_fix && id != tag_id) {
      if (!fix_seen_since || tag.last_seen_ns >= *fix_seen_since) {
        sides.fix.push_back(id);
      }
    } else if (with_me(id, tag)) {
      // A third tag that agrees settles it, however briefly it was seen.
      sides.group.push_back(id);
      sides.group_since_ns = std::min(sides.group_since_ns, tag.streak_start_ns);
    } else if (settled(tag.streak, tag.streak_start_ns, tag.last_seen_ns)) {
      sides.others.push_back(id);
    }
  }
  for (std::int64_t id : sides.group) {
    sides.group_candidates += tags_.at(id).streak;
  }
  sides.settled = settled(sides.group_candidates, sides.group_since_ns, time_ns);
  for (std::int64_t id : sides.fix) {
    const auto & agreed = tags_.at(id).last_agreed_ns;
    sides.fix_during += agreed && *agreed >= sides.group_since_ns;
  }
  for (const Kept & kept : kept_) {
    sides.fix_candidates += kept.mark == Mark::agreed && kept.time_ns >= sides.group_since_ns &&
      std::find(sides.fix.begin(), sides.fix.end(), kept.tag_id) != sides.fix.end();
  }
  return sides;
}

// A group of one tag against two tags with the fix, or a group against two tags more, is
// outvoted. One tag against one: outvoted while the other, in view, was not seen since the
// streak began (a burst of misreads replaced its readings), or while the other's candidates
// with the fix since then are at least as many as the streak's (a few misread documents
// against a tag that keeps confirming the fix); two tags that keep contradicting each other
// are not.
bool FixAcquisition::outvoted(const Sides & s) const noexcept
{
  const std::size_t group = s.group.size();
  const std::size_t fix = s.fix.size();
  if (group == 1 && fix == 1) {
    // A fix one tag alone gave is vouched for by nothing against a second tag seen with it.
    return s.fix_during == 0 || (confirmed_ && s.fix_candidates >= s.group_candidates);
  }
  return (group == 1 && fix >= 2) || fix >= group + 2;
}

// Rule 5: the group of the candidate's tag has a settled streak against the fix.
FixAcquisition::Verdict FixAcquisition::decide_sides(
  const FixCandidate & candidate, const std::vector<Pose2D> & robot, const Sides & s,
  Verdict verdict)
{
  const std::size_t group = s.group.size();
  const std::size_t fix = s.fix.size();
  const std::size_t opposing = std::max(fix, s.others.size());
  const bool takes = (opposing == 0 && s.slip) ||
    (!confirmed_ && group >= 2 && s.fix_during == 0 && s.others.empty()) ||
    (opposing > 0 && group >= opposing + 2);
  if (takes) {
    std::vector<bool> in_group(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      in_group[i] = kept_[i].mark == Mark::rejected && kept_[i].time_ns >= s.group_since_ns &&
        std::find(s.group.begin(), s.group.end(), kept_[i].tag_id) != s.group.end();
    }
    return take_fix(candidate, robot, group_of_newest(robot, in_group), verdict);
  }
  if (outvoted(s)) {
    return rejected(candidate, verdict);
  }
  std::vector<std::int64_t> against = s.group;
  against.insert(against.end(), s.others.begin(), s.others.end());
  std::int64_t from = candidate.time_ns;
  for (std::int64_t id : against) {
    from = std::min(from, tags_.at(id).streak_start_ns);
  }
  std::vector<std::int64_t> fix_tags = s.fix;
  if (fix_tags.empty() && vouching_tag_ && tags_.count(*vouching_tag_) != 0 &&
    in_view(tags_.at(*vouching_tag_), candidate.time_ns))
  {
    fix_tags = {*vouching_tag_};
  }
  verdict.against_each_other = !s.others.empty();
  return declare_lost(candidate, against, fix_tags, from, verdict);
}

void FixAcquisition::ignore_contradicted(
  const Pose2D & current, const Pose2D & odom_base, Verdict & verdict)
{
  std::set<std::int64_t> newly;
  for (auto & [id, tag] : tags_) {
    if (tag.ignored || tag.with_fix || tag.streak < kIgnoreSightings) {
      continue;
    }
    std::size_t confirmers = 0;
    for (const auto & [other_id, other] : tags_) {
      confirmers += other_id != id && !other.ignored && other.with_fix && other.last_agreed_ns &&
        *other.last_agreed_ns > tag.streak_start_ns;
    }
    if (confirmers >= 2) {
      tag.ignored = true;
      newly.insert(id);
      const Pose2D placed = robot_pose_from_map_odom(tag.map_odom, odom_base);
      verdict.ignored.push_back(IgnoredTag{id, correction_between(current, placed)});
    }
  }
  if (!newly.empty()) {
    // Its candidates vote for nothing any more.
    kept_.erase(
      std::remove_if(
        kept_.begin(), kept_.end(), [&](const Kept & k) {return newly.count(k.tag_id) != 0;}),
      kept_.end());
  }
}

// Rule 7.
std::optional<FixAcquisition::Verdict> FixAcquisition::vote(
  const FixCandidate & candidate, const Pose2D & current, const std::vector<Pose2D> & robot,
  const Verdict & verdict)
{
  // A group seen alone never replaces a fix that tags in view stand with.
  for (const auto & entry : tags_) {
    if (in_view(entry.second, candidate.time_ns) && entry.second.with_fix) {
      return std::nullopt;
    }
  }
  // The challengers are the rejected candidates that still disagree with the estimate (it
  // moves with blending and the IMU), the fix's votes the accepted ones that still agree.
  std::vector<bool> agrees(kept_.size());
  std::vector<bool> challenger(kept_.size());
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    agrees[i] = agree(robot[i], current);
    challenger[i] = kept_[i].mark == Mark::rejected && !agrees[i];
  }
  const std::vector<std::size_t> group = group_of_newest(robot, challenger);
  // A tag votes on one side only: its accepted candidates from before it joined the challenge
  // no longer count. The map does not move, so one tag that now disagrees with its own earlier
  // sightings tells of odometry that slipped, and the fix they gave has nothing behind it.
  std::map<std::int64_t, std::int64_t> challenging_since;
  for (std::size_t m : group) {
    challenging_since[kept_[m].tag_id] = kept_[m].time_ns;  // members run newest to oldest
  }
  std::size_t support = 0;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const auto since = challenging_since.find(kept_[i].tag_id);
    const bool superseded = since != challenging_since.end() && kept_[i].time_ns < since->second;
    support += kept_[i].mark == Mark::agreed && agrees[i] && !superseded;
  }
  if (!wins_vote(group, support)) {
    return std::nullopt;
  }
  if (!confirmed_) {
    return take_fix(candidate, robot, group, verdict);
  }
  // The candidates lie outside the bound odometry carried the fix with.
  Verdict beyond = verdict;
  beyond.beyond_odometry = verdict.limit.distance;
  return declare_lost(candidate, tags_of(group), {}, kept_[group.back()].time_ns, beyond);
}

bool FixAcquisition::wins_vote(const std::vector<std::size_t> & group, std::size_t support) const
{
  const std::int64_t span = kept_[group.front()].time_ns - kept_[group.back()].time_ns;
  return group.size() >= kReacquireSightings && span >= kReacquireSpanNs &&
         tags_of(group).size() >= kReacquireTags && group.size() > support;
}

// Rule 8: rejections for `lost_after` from tags that disagree with each other as well; their
// tags in `against`.
bool FixAcquisition::lost_by_time(
  const FixCandidate & candidate, const std::vector<Pose2D> & robot,
  std::vector<std::int64_t> & against) const
{
  if (candidate.time_ns - *streak_start_ns_ < settings_.lost_after_ns) {
    return false;
  }
  // The newest rejection of each tag since the streak began.
  std::vector<std::size_t> newest_of_tag;
  for (std::size_t i = kept_.size(); i-- > 0; ) {
    const Kept & kept = kept_[i];
    const bool seen = std::any_of(
      newest_of_tag.begin(), newest_of_tag.end(),
      [&](std::size_t n) {return kept_[n].tag_id == kept.tag_id;});
    if (kept.mark == Mark::rejected && kept.time_ns >= *streak_start_ns_ && !seen) {
      newest_of_tag.push_back(i);
    }
  }
  for (std::size_t a = 0; a < newest_of_tag.size(); ++a) {
    for (std::size_t b = a + 1; b < newest_of_tag.size(); ++b) {
      if (!agree(robot[newest_of_tag[a]], robot[newest_of_tag[b]])) {
        against = tags_of(newest_of_tag);
        return true;
      }
    }
  }
  return false;
}

FixAcquisition::Verdict FixAcquisition::declare_lost(
  const FixCandidate & candidate, std::vector<std::int64_t> against,
  std::vector<std::int64_t> fix_tags, std::int64_t from_ns, Verdict verdict)
{
  std::sort(against.begin(), against.end());
  std::sort(fix_tags.begin(), fix_tags.end());
  verdict.sightings = 0;
  for (const Kept & k : kept_) {
    verdict.sightings += k.mark == Mark::rejected && k.time_ns >= from_ns &&
      std::binary_search(against.begin(), against.end(), k.tag_id);
  }
  verdict.tag_ids = std::move(against);
  verdict.fix_tag_ids = std::move(fix_tags);
  verdict.span_ns = candidate.time_ns - from_ns;
  lost_ = true;
  lost_since_ns_ = candidate.time_ns;
  verdict.outcome = Outcome::lost;
  return rejected(candidate, verdict);
}

FixAcquisition::Verdict FixAcquisition::rejected(const FixCandidate & candidate, Verdict verdict)
{
  verdict.report = count_rejection(candidate.time_ns);
  return verdict;
}

// Rule 9: while lost nothing moves the fix until the candidates since the loss agree.
FixAcquisition::Verdict FixAcquisition::while_lost(
  const FixCandidate & candidate, const Pose2D & current, Verdict verdict)
{
  const bool with_fix = verdict.excess == JumpExcess::none;
  kept_.back().mark = with_fix ? Mark::agreed : Mark::rejected;
  stand(candidate, kept_.back().map_odom, with_fix);
  ignore_contradicted(current, candidate.odom_base, verdict);
  verdict.outcome = Outcome::rejected;
  if (ignored(candidate.tag_id)) {
    return rejected(candidate, verdict);
  }
  const std::vector<Pose2D> robot = robot_poses(candidate.odom_base);
  if (const auto group = loss_ends(candidate, robot)) {
    return take_fix(candidate, robot, *group, verdict);
  }
  return with_fix ? verdict : rejected(candidate, verdict);
}

std::optional<std::vector<std::size_t>> FixAcquisition::loss_ends(
  const FixCandidate & candidate, const std::vector<Pose2D> & robot) const
{
  std::vector<bool> since(kept_.size());
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    since[i] = kept_[i].time_ns >= lost_since_ns_;
  }
  std::vector<std::size_t> group = group_of_newest(robot, since);
  // In view all along: the run ends at the first gap longer than the window.
  for (std::size_t m = 1; m < group.size(); ++m) {
    if (kept_[group[m - 1]].time_ns - kept_[group[m]].time_ns > settings_.tag_group_window_ns) {
      group.resize(m);
      break;
    }
  }
  const auto frames = static_cast<std::size_t>(
    std::max<std::int64_t>(1, settings_.min_stable_frames));
  const std::int64_t span = kept_[group.front()].time_ns - kept_[group.back()].time_ns;
  if (group.size() < frames || span < kLossEndSpanNs) {
    return std::nullopt;
  }
  const std::vector<std::int64_t> members = tags_of(group);
  const Pose2D fix = mean_pose(group, candidate.odom_base);
  // Every other tag in view seen since the loss agrees with them.
  for (const auto & [id, tag] : tags_) {
    if (std::binary_search(members.begin(), members.end(), id) ||
      !in_view(tag, candidate.time_ns) || tag.last_seen_ns < lost_since_ns_)
    {
      continue;
    }
    if (!agree(robot_pose_from_map_odom(tag.map_odom, candidate.odom_base), fix)) {
      return std::nullopt;
    }
  }
  return group;
}

std::optional<std::size_t> FixAcquisition::count_rejection(std::int64_t time_ns)
{
  ++unreported_;
  if (last_report_ns_ && time_ns >= *last_report_ns_ &&
    time_ns - *last_report_ns_ < kRejectionReportNs)
  {
    return std::nullopt;
  }
  last_report_ns_ = time_ns;
  const std::size_t count = unreported_;
  unreported_ = 0;
  return count;
}

}  // namespace korvane_localization
