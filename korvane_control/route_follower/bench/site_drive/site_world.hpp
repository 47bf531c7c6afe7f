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

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Counts the follower's re-plans and keeps its ERROR lines per goal; `echo` also prints
/// every line as before.
void install_log_tally(bool echo);
void uninstall_log_tally();

}  // namespace site_drive
