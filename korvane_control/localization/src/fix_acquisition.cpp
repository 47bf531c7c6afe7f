#include "korvane_localization/fix_acquisition.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "korvane_common/number_text.hpp"

namespace korvane_localization
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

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

std::int64_t lost_after_ns(double lost_after_s)
{
  if (!std::isfinite(lost_after_s) || lost_after_s < 0.0) {
    throw std::invalid_argument(
            "lost_after_s=" + korvane_common::double_text(lost_after_s) +
            ": must be a finite number of seconds, 0 or more");
  }
  const double ns = lost_after_s * 1e9;
  // 2^63 is the first double beyond the type.
  if (ns >= 9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(ns);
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

bool FixAcquisition::agree(const Pose2D & a, const Pose2D & b) const noexcept
{
  return jump_excess(limits_, correction_between(a, b)) == JumpExcess::none;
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
  if (left_ && left_->time_ns > time_ns) {
    left_.reset();
  }
  while (!kept_.empty() && time_ns - kept_.front().time_ns > kKeepNs) {
    kept_.pop_front();
  }
  while (kept_.size() >= kMaxKept) {
    kept_.pop_front();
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
  Group group(limits_, newest, robot[newest]);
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

bool FixAcquisition::takes_first_fix(const std::vector<std::size_t> & group) const
{
  if (tags_of(group).size() >= 2) {
    return true;
  }
  // group.back() is the oldest member.
  const std::int64_t span = kept_[group.front()].time_ns - kept_[group.back()].time_ns;
  return group.size() >= kFirstFixSightings && span >= kFirstFixSpanNs;
}

bool FixAcquisition::wins_vote(
  const std::vector<std::size_t> & group, std::size_t support, const Pose2D & odom_base,
  const std::vector<Pose2D> & robot) const
{
  const std::int64_t newest_ns = kept_[group.front()].time_ns;
  const std::int64_t span = newest_ns - kept_[group.back()].time_ns;
  if (group.size() < kReacquireSightings || span < kReacquireSpanNs ||
    tags_of(group).size() < kReacquireTags || group.size() <= support)
  {
    return false;
  }
  const bool takes_back = left_ && newest_ns - left_->time_ns < kHoldBackNs &&
    agree(robot_pose_from_map_odom(left_->map_odom, odom_base), robot[group.front()]);
  return !takes_back || group.size() >= kHoldBackFactor * support;
}

bool FixAcquisition::lost_now(
  const FixCandidate & candidate, const std::vector<Pose2D> & robot, Verdict & verdict) const
{
  const std::int64_t span = candidate.time_ns - *streak_start_ns_;
  if (span < lost_after_ns_) {
    return false;
  }
  // The newest rejection of each tag since the streak began.
  std::vector<std::size_t> streak;
  std::vector<std::size_t> newest_of_tag;
  for (std::size_t i = kept_.size(); i-- > 0; ) {
    const Kept & kept = kept_[i];
    if (kept.mark != Mark::rejected || kept.time_ns < *streak_start_ns_) {
      continue;
    }
    streak.push_back(i);
    const bool seen = std::any_of(
      newest_of_tag.begin(), newest_of_tag.end(),
      [&](std::size_t n) {return kept_[n].tag_id == kept.tag_id;});
    if (!seen) {
      newest_of_tag.push_back(i);
    }
  }
  bool disagree = false;
  for (std::size_t a = 0; a < newest_of_tag.size() && !disagree; ++a) {
    for (std::size_t b = a + 1; b < newest_of_tag.size() && !disagree; ++b) {
      disagree = !agree(robot[newest_of_tag[a]], robot[newest_of_tag[b]]);
    }
  }
  if (!disagree) {
    return false;
  }
  verdict.sightings = streak.size();
  verdict.tag_ids = tags_of(streak);
  verdict.span_ns = span;
  return true;
}

FixAcquisition::Verdict FixAcquisition::consider(
  const FixCandidate & candidate, const Pose2D & current, bool have_fix)
{
  Verdict verdict;
  verdict.correction = correction_between(current, candidate.robot_map);
  forget(candidate.time_ns);
  const Kept kept{
    candidate.tag_id, candidate.time_ns,
    map_odom_from_robot_pose(candidate.robot_map, candidate.odom_base), Mark::held};

  if (!have_fix) {
    streak_start_ns_.reset();
    lost_ = false;
    kept_.push_back(kept);
    const std::vector<Pose2D> robot = robot_poses(candidate.odom_base);
    std::vector<bool> held(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      held[i] = kept_[i].mark == Mark::held;
    }
    if (!takes_first_fix(group_of_newest(robot, held))) {
      verdict.outcome = Outcome::held;
      return verdict;
    }
    // From here on the held candidates vote for the fix or against it.
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].mark == Mark::held) {
        kept_[i].mark = agree(robot[i], candidate.robot_map) ? Mark::agreed : Mark::rejected;
      }
    }
    verdict.outcome = Outcome::first_fix;
    return verdict;
  }

  verdict.excess = jump_excess(limits_, verdict.correction);
  if (verdict.excess == JumpExcess::none) {
    kept_.push_back(kept);
    kept_.back().mark = Mark::agreed;
    streak_start_ns_.reset();
    lost_ = false;
    verdict.outcome = Outcome::accepted;
    return verdict;
  }

  kept_.push_back(kept);
  kept_.back().mark = Mark::rejected;
  if (!streak_start_ns_) {
    streak_start_ns_ = candidate.time_ns;
  }
  const std::vector<Pose2D> robot = robot_poses(candidate.odom_base);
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
  if (wins_vote(group, support, candidate.odom_base, robot)) {
    left_ = LeftFix{map_odom_from_robot_pose(current, candidate.odom_base), candidate.time_ns};
    // The candidates of the fix it leaves no longer count for or against anything: the group
    // it left gathers its votes afresh.
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].mark == Mark::rejected && agree(robot[i], candidate.robot_map)) {
        kept_[i].mark = Mark::agreed;
      } else if (kept_[i].mark == Mark::agreed && !agree(robot[i], candidate.robot_map)) {
        kept_[i].mark = Mark::left;
      }
    }
    streak_start_ns_.reset();
    lost_ = false;
    verdict.outcome = Outcome::reacquired;
    verdict.excess = JumpExcess::none;
    verdict.sightings = group.size();
    verdict.tag_ids = tags_of(group);
    return verdict;
  }
  if (!lost_ && lost_now(candidate, robot, verdict)) {
    lost_ = true;
    verdict.outcome = Outcome::lost;
  } else {
    verdict.outcome = Outcome::rejected;
  }
  verdict.report = count_rejection(candidate.time_ns);
  return verdict;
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

Pose2D fix_pose(
  FixAcquisition::Outcome outcome, const Pose2D & current, const Pose2D & candidate,
  const BlendFactors & factors) noexcept
{
  switch (outcome) {
    case FixAcquisition::Outcome::accepted: {
        const double a = factors.position;
        return Pose2D{
          current.x + a * (candidate.x - current.x), current.y + a * (candidate.y - current.y),
          normalize_yaw(current.yaw + factors.yaw * normalize_yaw(candidate.yaw - current.yaw))};
      }
    case FixAcquisition::Outcome::first_fix:
    case FixAcquisition::Outcome::reacquired:
      return candidate;
    case FixAcquisition::Outcome::held:
    case FixAcquisition::Outcome::rejected:
    case FixAcquisition::Outcome::lost:
      break;
  }
  return current;
}

}  // namespace korvane_localization
