/*
 * Measures how long something has been missing over repeated calls: present() clears the span,
 * while missing() starts or continues it and returns its length in seconds when a warning is due.
 */
#include "korvane_common/absence_watch.hpp"

#include "korvane_common/number_text.hpp"

namespace korvane_common
{

AbsenceWatch::AbsenceWatch(std::int64_t warn_after_ns, std::int64_t warn_every_ns)
: warn_after_ns_(warn_after_ns), warn_every_ns_(warn_every_ns)
{
}

void AbsenceWatch::present()
{
  since_ns_.reset();
  warned_ns_.reset();
}

std::optional<double> AbsenceWatch::missing(std::int64_t now_ns)
{
  if (now_ns <= 0) {
    return std::nullopt;
  }
  // A clock that jumps back starts a new span; otherwise the differences below would turn negative
  // and hold warnings back until time caught up.
  if (!since_ns_ || now_ns < *since_ns_ || (warned_ns_ && now_ns < *warned_ns_)) {
    since_ns_ = now_ns;
    warned_ns_.reset();
  }
  if (now_ns - *since_ns_ <= warn_after_ns_ ||
    (warned_ns_ && now_ns - *warned_ns_ < warn_every_ns_))
  {
    return std::nullopt;
  }
  warned_ns_ = now_ns;
  return static_cast<double>(now_ns - *since_ns_) * 1e-9;
}

std::string missing_odometry_link_warning(
  const std::string & odom_frame, const std::string & base_frame, double seconds,
  const std::string & what_waits)
{
  return "no " + odom_frame + " -> " + base_frame + " transform for " +
         format_fixed(seconds, 1) + " s; " + what_waits + " (odometry publishes it with " +
         "publish_tf true and base_frame " + base_frame + ", or a state estimator does)";
}

}  // namespace korvane_common
