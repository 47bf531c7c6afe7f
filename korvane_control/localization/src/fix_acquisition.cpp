#include "korvane_localization/fix_acquisition.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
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
  if (left_ && left_->time_ns > time_ns) {
    left_.reset();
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
  for (auto it = agreed_.begin(); it != agreed_.end(); ) {
    it = it->second.time_ns > time_ns ? agreed_.erase(it) : std::next(it);
  }
  for (auto it = walks_.begin(); it != walks_.end(); ) {
    it = it->second.start_ns > time_ns || it->second.held_ns > time_ns ?
      walks_.erase(it) : std::next(it);
  }
  fix_start_.time_ns = std::min(fix_start_.time_ns, time_ns);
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
  if (span < settings_.lost_after_ns) {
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
    tag.agreed_path_m = path_m_;
    tag.agreed_map_odom = map_odom;
  }
}

bool FixAcquisition::settled(const TagStand & tag) const noexcept
{
  const auto frames = std::max<std::int64_t>(1, settings_.min_stable_frames);
  return tag.streak >= static_cast<std::size_t>(frames) &&
         tag.last_seen_ns - tag.streak_start_ns >= kSettledSpanNs;
}

bool FixAcquisition::recent(const TagStand & tag, std::int64_t time_ns) const noexcept
{
  return !tag.ignored && time_ns - tag.last_seen_ns <= settings_.tag_group_window_ns;
}

FixAcquisition::Sides FixAcquisition::sides(
  std::int64_t tag_id, const Pose2D & odom_base, std::int64_t time_ns, double apart) const
{
  const TagStand & me = tags_.at(tag_id);
  const Pose2D mine = robot_pose_from_map_odom(me.map_odom, odom_base);
  // After a slip the tags seen with the fix before it vouch for nothing. Any tag of this group
  // that stood with the fix and turned against it tells when odometry slipped, whichever of
  // them settles first.
  std::int64_t fix_seen_since = 0;
  for (const auto & [id, tag] : tags_) {
    if (recent(tag, time_ns) && turned(tag) &&
      (id == tag_id || agree(robot_pose_from_map_odom(tag.map_odom, odom_base), mine)))
    {
      fix_seen_since =
        fix_seen_since == 0 ? tag.streak_start_ns : std::min(fix_seen_since, tag.streak_start_ns);
    }
  }
  Sides sides;
  for (const auto & [id, tag] : tags_) {
    if (!recent(tag, time_ns)) {
      continue;
    }
    if (id == tag_id) {
      sides.group.push_back(id);
    } else if (tag.with_fix) {
      if (tag.last_seen_ns >= fix_seen_since && walk_bound(tag.agreed_path_m) < apart) {
        sides.fix.push_back(id);
      }
    } else if (agree(robot_pose_from_map_odom(tag.map_odom, odom_base), mine)) {
      // A third tag that agrees settles it, however briefly it was seen.
      sides.group.push_back(id);
    } else if (settled(tag)) {
      sides.others.push_back(id);
    }
  }
  return sides;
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

bool FixAcquisition::turned(const TagStand & tag) const noexcept
{
  if (tag.with_fix || !tag.last_agreed_ns || *tag.last_agreed_ns >= tag.streak_start_ns) {
    return false;
  }
  const Pose2D odom = last_odom_.value_or(Pose2D{0.0, 0.0, 0.0});
  return !agree(
    robot_pose_from_map_odom(tag.agreed_map_odom, odom),
    robot_pose_from_map_odom(tag.map_odom, odom));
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

void FixAcquisition::new_fix(
  const FixCandidate & candidate, const Pose2D & fix, const std::vector<std::int64_t> & tag_ids)
{
  // Each tag's newest candidate tells where it stands on the new fix.
  for (auto & [id, tag] : tags_) {
    tag.with_fix = agree(robot_pose_from_map_odom(tag.map_odom, candidate.odom_base), fix);
    if (tag.with_fix) {
      tag.last_agreed_ns = tag.last_seen_ns;
      tag.agreed_path_m = path_m_;
      tag.agreed_map_odom = tag.map_odom;
      tag.streak = 0;
    }
  }
  provisional_.reset();
  if (tag_ids.size() == 1) {
    provisional_ = tag_ids.front();
  }
  fix_start_ = WalkStart{path_m_, candidate.time_ns};
  agreed_.clear();
  walks_.clear();
  last_agreed_tag_.reset();
}

const FixAcquisition::WalkStart & FixAcquisition::walk_start(std::int64_t tag_id) const
{
  const WalkStart * start = &fix_start_;
  for (const auto & [id, agreed] : agreed_) {
    if (id != tag_id && agreed.time_ns >= start->time_ns) {
      start = &agreed;
    }
  }
  return *start;
}

double FixAcquisition::walk_bound(double from_path_m) const noexcept
{
  return settings_.max_lone_tag_walk +
         settings_.lone_tag_walk_per_m * std::max(0.0, path_m_ - from_path_m);
}

void FixAcquisition::anchor_walks(std::int64_t tag_id, std::int64_t time_ns)
{
  last_agreed_tag_ = tag_id;
  agreed_[tag_id] = WalkStart{path_m_, time_ns};
}

bool FixAcquisition::walk_allows(
  const FixCandidate & candidate, const Pose2D & current, Verdict & verdict)
{
  const WalkStart & start = walk_start(candidate.tag_id);
  Walk & walk = walks_[candidate.tag_id];
  if (walk.start_ns != start.time_ns || walk.count == 0) {
    walk = Walk{start.time_ns, 0.0, 0.0, 0, 0.0, 0.0, walk.held_at, walk.held_ns};
  }
  // The fix as it would stand without this tag's own blends: carried forward by odometry (and
  // turned by the IMU) as the fix is, so what odometry drove is no walk.
  const double from_x = current.x - walk.moved_x;
  const double from_y = current.y - walk.moved_y;
  walk.sum_x += candidate.robot_map.x - from_x;
  walk.sum_y += candidate.robot_map.y - from_y;
  ++walk.count;
  const double n = static_cast<double>(walk.count);
  const double mean_x = walk.sum_x / n;
  const double mean_y = walk.sum_y / n;
  const double bound = walk_bound(start.path_m);
  const double walked = std::hypot(mean_x, mean_y);
  const double a = settings_.blend.position;
  const auto blend = [&] {
      walk.moved_x += a * (candidate.robot_map.x - current.x);
      walk.moved_y += a * (candidate.robot_map.y - current.y);
    };
  if (walked <= bound) {
    walk.held_at.reset();
    blend();
    return true;
  }
  // Where the tag's candidates put the robot on average, as a map to odom pose, so that
  // tags seen at different moments can be compared.
  walk.held_at = map_odom_from_robot_pose(
    Pose2D{from_x + mean_x, from_y + mean_y, candidate.robot_map.yaw}, candidate.odom_base);
  walk.held_ns = candidate.time_ns;
  // Vouched for, it stays held where it is for the others to find.
  if (vouched(candidate, *walk.held_at)) {
    blend();
    return true;
  }
  verdict.excess = JumpExcess::walk;
  verdict.walk = walked;
  verdict.walk_bound = bound;
  return false;
}

bool FixAcquisition::vouched(const FixCandidate & candidate, const Pose2D & target) const
{
  const Pose2D mine = robot_pose_from_map_odom(target, candidate.odom_base);
  const double near = std::max(settings_.max_lone_tag_walk, 1e-9);
  std::set<std::int64_t> group{candidate.tag_id};
  for (const auto & [id, walk] : walks_) {
    if (id == candidate.tag_id || !walk.held_at || ignored(id) ||
      candidate.time_ns - walk.held_ns > settings_.tag_group_window_ns ||
      walk.held_ns > candidate.time_ns)
    {
      continue;
    }
    const Correction apart =
      correction_between(mine, robot_pose_from_map_odom(*walk.held_at, candidate.odom_base));
    if (apart.distance <= near &&
      jump_excess(settings_.limits, Correction{0.0, apart.yaw_deg}) == JumpExcess::none)
    {
      group.insert(id);
    }
  }
  if (group.size() < 2) {
    return false;
  }
  if (provisional_) {
    return true;
  }
  std::size_t fix = 0;
  for (const auto & [id, tag] : tags_) {
    fix += group.count(id) == 0 && recent(tag, candidate.time_ns) && tag.with_fix;
  }
  return group.size() >= fix + 2;
}

std::optional<std::vector<std::size_t>> FixAcquisition::lost_ends(
  const FixCandidate & candidate, const std::vector<Pose2D> & robot) const
{
  std::vector<bool> since(kept_.size());
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    since[i] = kept_[i].time_ns >= lost_since_ns_;
  }
  const std::vector<std::size_t> group = group_of_newest(robot, since);
  if (!takes_first_fix(group)) {
    return std::nullopt;
  }
  const std::vector<std::int64_t> members = tags_of(group);
  const Pose2D fix = mean_pose(group, candidate.odom_base);
  for (const auto & [id, tag] : tags_) {
    const bool member = std::binary_search(members.begin(), members.end(), id);
    // A tag that stood with the fix, or whose streak settled against it, takes a side.
    if (member || tag.ignored || !(tag.with_fix || settled(tag))) {
      continue;
    }
    const Pose2D placed = robot_pose_from_map_odom(tag.map_odom, candidate.odom_base);
    if (!agree(placed, fix)) {
      return std::nullopt;
    }
    // One tag alone moves the robot from where a tag with the fix put it no farther than it
    // may walk the fix.
    if (members.size() == 1 && tag.with_fix &&
      correction_between(placed, fix).distance > walk_bound(tag.agreed_path_m))
    {
      return std::nullopt;
    }
  }
  return group;
}

FixAcquisition::Verdict FixAcquisition::take_fix(
  const FixCandidate & candidate, const Pose2D & current, const std::vector<Pose2D> & robot,
  const std::vector<std::size_t> & group, Verdict verdict)
{
  left_ = LeftFix{map_odom_from_robot_pose(current, candidate.odom_base), candidate.time_ns};
  const Pose2D fix = mean_pose(group, candidate.odom_base);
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
  new_fix(candidate, fix, verdict.tag_ids);
  verdict.fix = fix;
  streak_start_ns_.reset();
  verdict.ends_lost = lost_;
  lost_ = false;
  verdict.outcome = Outcome::reacquired;
  verdict.excess = JumpExcess::none;
  verdict.sightings = group.size();
  return verdict;
}

FixAcquisition::Verdict FixAcquisition::consider(
  const FixCandidate & candidate, const Pose2D & current, bool have_fix)
{
  Verdict verdict;
  verdict.correction = correction_between(current, candidate.robot_map);
  forget(candidate.time_ns);
  if (last_odom_) {
    path_m_ += std::hypot(
      candidate.odom_base.x - last_odom_->x, candidate.odom_base.y - last_odom_->y);
  }
  last_odom_ = candidate.odom_base;
  if (ignored(candidate.tag_id)) {
    verdict.outcome = Outcome::ignored;
    return verdict;
  }
  const Pose2D map_odom = map_odom_from_robot_pose(candidate.robot_map, candidate.odom_base);
  kept_.push_back(Kept{candidate.tag_id, candidate.time_ns, map_odom, Mark::held});

  if (!have_fix) {
    streak_start_ns_.reset();
    lost_ = false;
    stand(candidate, map_odom, false);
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
    new_fix(candidate, fix, tags_of(group));
    verdict.fix = fix;
    verdict.outcome = Outcome::first_fix;
    return verdict;
  }

  verdict.excess = jump_excess(settings_.limits, verdict.correction);
  const bool within_gate = verdict.excess == JumpExcess::none;
  const bool walk_held = within_gate && !lost_ && !walk_allows(candidate, current, verdict);
  // Against a fix from one other tag, a tag held away from it disagrees with it: nothing
  // settles which of the two is right.
  const bool against_provisional =
    walk_held && provisional_ && *provisional_ != candidate.tag_id;
  if (walk_held && !against_provisional) {
    // It stands on neither side: neither a vote for the fix nor one against it.
    kept_.pop_back();
    verdict.outcome = Outcome::rejected;
    verdict.report = count_rejection(candidate.time_ns);
    return verdict;
  }
  if (within_gate && !lost_) {
    kept_.back().mark = Mark::agreed;
    stand(candidate, map_odom, true);
    // The other tags' walks start again from the fix this candidate agreed with.
    anchor_walks(candidate.tag_id, candidate.time_ns);
    if (provisional_ && *provisional_ != candidate.tag_id) {
      provisional_.reset();
    }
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

  // Beyond the gate, held away from a provisional fix, or agreeing while lost.
  const bool with_fix = within_gate && !walk_held;
  kept_.back().mark = with_fix ? Mark::agreed : Mark::rejected;
  stand(candidate, map_odom, with_fix);
  if (!with_fix && !streak_start_ns_) {
    streak_start_ns_ = candidate.time_ns;
  }
  ignore_contradicted(current, candidate.odom_base, verdict);
  verdict.outcome = Outcome::rejected;
  if (ignored(candidate.tag_id)) {
    verdict.report = count_rejection(candidate.time_ns);
    return verdict;
  }
  const std::vector<Pose2D> robot = robot_poses(candidate.odom_base);
  if (lost_) {
    if (const auto group = lost_ends(candidate, robot)) {
      return take_fix(candidate, current, robot, *group, verdict);
    }
    if (!with_fix) {
      verdict.report = count_rejection(candidate.time_ns);
    }
    return verdict;
  }

  // The challengers are the rejected candidates that still disagree with the estimate (it
  // moves with blending and the IMU), the fix's votes the accepted ones that still agree.
  std::vector<bool> agrees(kept_.size());
  std::vector<bool> challenger(kept_.size());
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    agrees[i] = agree(robot[i], current);
    challenger[i] = kept_[i].mark == Mark::rejected && !agrees[i];
  }
  const TagStand & mine = tags_.at(candidate.tag_id);
  bool fix_side_seen = false;
  bool slip = false;
  if (settled(mine)) {
    const Sides s =
      sides(candidate.tag_id, candidate.odom_base, candidate.time_ns, verdict.correction.distance);
    const std::size_t group = s.group.size();
    const std::size_t fix = s.fix.size();
    std::size_t opposing = std::max(fix, s.others.size());
    fix_side_seen = fix > 0;
    slip = std::any_of(
      s.group.begin(), s.group.end(), [&](std::int64_t id) {return turned(tags_.at(id));});
    // A provisional fix that one settled tag contradicts has nothing to vouch for it.
    if (provisional_ && group == 1 && fix < 2 && s.group.front() != *provisional_) {
      opposing = std::max<std::size_t>(opposing, 1);
    }
    // A provisional fix gives way to a group of two once its tag is no longer seen with it.
    const bool provisional_left = provisional_ && group >= 2 &&
      std::none_of(
      s.fix.begin(), s.fix.end(),
      [&](std::int64_t id) {return tags_.at(id).last_seen_ns >= mine.streak_start_ns;});
    // With no tag on another side after an odometry slip, the tags that turned take the fix
    // as soon as a streak settles: the robot drives on a fix that is wrong all the while.
    // Else the vote below decides.
    if (provisional_left || (opposing > 0 && group >= opposing + 2) || (opposing == 0 && slip)) {
      std::vector<bool> in_group(kept_.size());
      for (std::size_t i = 0; i < kept_.size(); ++i) {
        in_group[i] = challenger[i] &&
          std::find(s.group.begin(), s.group.end(), kept_[i].tag_id) != s.group.end();
      }
      return take_fix(candidate, current, robot, group_of_newest(robot, in_group), verdict);
    }
    // A lone tag is outvoted by two tags that confirmed the fix while it stood against it;
    // against tags no longer seen, nothing tells which is right.
    const std::size_t confirming = static_cast<std::size_t>(
      std::count_if(
        s.fix.begin(), s.fix.end(), [&](std::int64_t id) {
          const TagStand & tag = tags_.at(id);
          return tag.last_agreed_ns && *tag.last_agreed_ns >= mine.streak_start_ns;
        }));
    const bool outvoted = (group == 1 && confirming >= 2) || fix >= group + 2;
    if (!outvoted && opposing > 0) {
      // No side has a majority.
      std::vector<std::int64_t> against = s.group;
      against.insert(against.end(), s.others.begin(), s.others.end());
      std::sort(against.begin(), against.end());
      std::int64_t from = candidate.time_ns;
      for (std::int64_t id : against) {
        from = std::min(from, tags_.at(id).streak_start_ns);
      }
      for (const Kept & k : kept_) {
        verdict.sightings += k.mark == Mark::rejected && k.time_ns >= from &&
          std::binary_search(against.begin(), against.end(), k.tag_id);
      }
      verdict.tag_ids = against;
      verdict.fix_tag_ids = s.fix;
      if (verdict.fix_tag_ids.empty() && provisional_) {
        verdict.fix_tag_ids = {*provisional_};
      }
      verdict.span_ns = candidate.time_ns - from;
      lost_ = true;
      lost_since_ns_ = candidate.time_ns;
      verdict.outcome = Outcome::lost;
      verdict.report = count_rejection(candidate.time_ns);
      return verdict;
    }
    if (outvoted) {
      verdict.report = count_rejection(candidate.time_ns);
      return verdict;
    }
  } else {
    for (const auto & [id, tag] : tags_) {
      fix_side_seen = fix_side_seen || (recent(tag, candidate.time_ns) && tag.with_fix);
    }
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
  // A group seen alone never replaces a fix that tags still seen stand with.
  if (!fix_side_seen && wins_vote(group, support, candidate.odom_base, robot)) {
    // Tags that never stood with a fix confirmed by others move it only as far as odometry
    // could have erred, and the last tag to agree could have walked it, since another tag
    // agreed before that one. A confirmation older than the candidates kept vouches for
    // nothing, as its votes are gone: over minutes the IMU's heading drifts as well.
    const WalkStart & confirmed = walk_start(last_agreed_tag_.value_or(kNoTag));
    const double bound = walk_bound(confirmed.path_m);
    const bool stale = candidate.time_ns - confirmed.time_ns > kKeepNs;
    if (provisional_ || stale || verdict.correction.distance <= bound) {
      return take_fix(candidate, current, robot, group, verdict);
    }
    verdict.sightings = group.size();
    verdict.tag_ids = tags_of(group);
    verdict.span_ns = candidate.time_ns - kept_[group.back()].time_ns;
    verdict.beyond_odometry = bound;
    lost_ = true;
    lost_since_ns_ = candidate.time_ns;
    verdict.outcome = Outcome::lost;
    verdict.report = count_rejection(candidate.time_ns);
    return verdict;
  }
  if (lost_now(candidate, robot, verdict)) {
    lost_ = true;
    lost_since_ns_ = candidate.time_ns;
    verdict.outcome = Outcome::lost;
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
    case FixAcquisition::Outcome::ignored:
      break;
  }
  return current;
}

}  // namespace korvane_localization
