#include "korvane_localization/fix_acquisition.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace korvane_localization
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

// Bounds the work of one document whatever the camera's frame rate: the cluster search
// compares every kept candidate with the cluster found so far.
constexpr std::size_t kMaxKept = 512;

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

FixAcquisition::Kept FixAcquisition::keep(const FixCandidate & candidate) noexcept
{
  return Kept{
    candidate.tag_id, candidate.time_ns,
    map_odom_from_robot_pose(candidate.robot_map, candidate.odom_base)};
}

bool FixAcquisition::agree(const Pose2D & a, const Pose2D & b) const noexcept
{
  return jump_excess(limits_, correction_between(a, b)) == JumpExcess::none;
}

FixAcquisition::Verdict FixAcquisition::consider(
  const FixCandidate & candidate, const Pose2D & current, bool have_fix)
{
  Verdict verdict;
  verdict.correction = correction_between(current, candidate.robot_map);

  if (!have_fix) {
    rejected_.clear();
    if (held_ &&
      agree(robot_pose_from_map_odom(held_->map_odom, candidate.odom_base), candidate.robot_map))
    {
      held_.reset();
      verdict.outcome = Outcome::first_fix;
    } else {
      // A lone candidate may be a misread id: the next one must confirm it.
      held_ = keep(candidate);
      verdict.outcome = Outcome::held;
    }
    return verdict;
  }
  held_.reset();

  verdict.excess = jump_excess(limits_, verdict.correction);
  if (verdict.excess == JumpExcess::none) {
    rejected_.clear();
    verdict.outcome = Outcome::accepted;
    return verdict;
  }

  // Kept candidates too old for a span are dropped, and so are those from after a clock that
  // went back (simulated time started again).
  while (!rejected_.empty() && rejected_.back().time_ns > candidate.time_ns) {
    rejected_.pop_back();
  }
  while (!rejected_.empty() && candidate.time_ns - rejected_.front().time_ns > kKeepRejectedNs) {
    rejected_.pop_front();
  }
  if (rejected_.size() >= kMaxKept) {
    rejected_.pop_front();
  }
  rejected_.push_back(keep(candidate));
  if (find_cluster(candidate.odom_base, verdict)) {
    rejected_.clear();
    verdict.outcome = Outcome::reacquired;
    verdict.excess = JumpExcess::none;
    return verdict;
  }
  verdict.outcome = Outcome::rejected;
  verdict.report = count_rejection(candidate.time_ns);
  return verdict;
}

bool FixAcquisition::find_cluster(const Pose2D & odom_base, Verdict & verdict) const
{
  if (rejected_.size() < kReacquireSightings) {
    return false;
  }
  // Where each kept transform puts the robot now.
  std::vector<Pose2D> robot;
  robot.reserve(rejected_.size());
  for (const Kept & kept : rejected_) {
    robot.push_back(robot_pose_from_map_odom(kept.map_odom, odom_base));
  }
  // From the newest back, a candidate joins when it agrees with every member so far.
  std::vector<std::size_t> members = {rejected_.size() - 1};
  for (std::size_t i = rejected_.size() - 1; i-- > 0; ) {
    const bool agrees_with_all = std::all_of(
      members.begin(), members.end(), [&](std::size_t m) {return agree(robot[m], robot[i]);});
    if (agrees_with_all) {
      members.push_back(i);
    }
  }
  if (members.size() < kReacquireSightings) {
    return false;
  }
  std::set<std::int64_t> tags;
  for (std::size_t m : members) {
    tags.insert(rejected_[m].tag_id);
  }
  // members.back() is the oldest member.
  const std::int64_t span = rejected_.back().time_ns - rejected_[members.back()].time_ns;
  if (tags.size() < kReacquireTags || span < kReacquireSpanNs) {
    return false;
  }
  verdict.sightings = members.size();
  verdict.tag_ids.assign(tags.begin(), tags.end());
  return true;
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
      break;
  }
  return current;
}

}  // namespace korvane_localization
