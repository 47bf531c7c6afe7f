// One world of the site drive: a robot on a site with the follower and the localization
// beside it, driving goals one after the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "site_drive.hpp"

namespace site_drive
{

struct EpisodeSetup
{
  const Site * site = nullptr;
  PlanarPose start;  // the robot's true pose; odometry starts at its own origin
  Localization localization = Localization::tags;
  std::vector<WorldEvent> events;  // of every goal, timed from its start
  std::vector<TagMove> tag_moves;
  std::uint64_t seed = 1;
  double goal_limit_s = 400.0;
  std::string folder;  // for the tag map file
};

/// How long an operator who carried the robot waits before looking for a fix, and how long
/// more at most, seconds.
inline constexpr double kCarrySettleS = 3.0;
inline constexpr double kCarryWaitS = 12.0;
/// How close to where the robot stands the operator wants to see it on the map, metres.
inline constexpr double kCarryFoundM = 0.3;

class Episode
{
public:
  /// Creates the nodes of one world; the environment is set for them as they read it.
  explicit Episode(const EpisodeSetup & setup);
  ~Episode();
  Episode(const Episode &) = delete;
  Episode & operator=(const Episode &) = delete;

  /// Idles `prelude_s` with the goal's events running, sends the goal through the follower's
  /// navigate_to_pose action and moves the world until its result arrives.
  GoalRecord drive(const PlanarPose & goal, double prelude_s = 0.0);
  PlanarPose true_pose() const;
  /// An operator carries the robot to `pose` and sets it down with its nodes running: the
  /// wheels stand, the IMU turns with it. The operator waits kCarrySettleS, then until the
  /// localization has a tag fix again that puts the robot within kCarryFoundM of where it
  /// stands (a carried robot finds itself lost and takes a new fix from the tags in view) for
  /// at most kCarryWaitS more. True when it has one.
  bool carry_to(const PlanarPose & pose);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Counts the follower's re-plans and keeps its ERROR lines per goal; `echo` also prints
/// every line as before.
void install_log_tally(bool echo);
void uninstall_log_tally();

}  // namespace site_drive
