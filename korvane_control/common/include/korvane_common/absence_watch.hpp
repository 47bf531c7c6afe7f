// How long something a node waits for has been missing, and when to say so. A node that waits
// in silence (for a topic that never delivers, a transform no one publishes) would leave an
// integrator guessing; with this it warns once the wait is longer than a set time, and again
// at most once per period while the wait lasts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane_common
{

class AbsenceWatch
{
public:
  // Warns once the absence is longer than `warn_after_ns`, then at most every `warn_every_ns`.
  AbsenceWatch(std::int64_t warn_after_ns, std::int64_t warn_every_ns);

  // It is there: a later absence counts from its own start.
  void present();

  // It is missing at `now_ns`; the absence starts at the first such call. Returns the seconds
  // it has been missing when a warning is due now, else nothing. A clock at 0 (simulated time
  // before its first message) counts nothing, and a clock that went back starts the count
  // again.
  std::optional<double> missing(std::int64_t now_ns);

private:
  std::int64_t warn_after_ns_;
  std::int64_t warn_every_ns_;
  std::optional<std::int64_t> since_ns_;
  std::optional<std::int64_t> warned_ns_;
};

// The warning of a node whose odometry link, `odom_frame` to `base_frame`, has been missing for
// `seconds`, with what waits for it: "no odom -> base_footprint transform for 1.2 s; tag fixes
// wait for it (odometry publishes it with publish_tf true and base_frame base_footprint, or a
// state estimator does)".
std::string missing_odometry_link_warning(
  const std::string & odom_frame, const std::string & base_frame, double seconds,
  const std::string & what_waits);

}  // namespace korvane_common
