// How the lidar classes log without ROS types: the node hands them a sink for their lines and
// its clock, and per-scan warnings are thinned on that clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvane_lidar
{

enum class LogLevel { Info, Warn };
using LogSink = std::function<void(LogLevel, const std::string &)>;
// The node clock in nanoseconds (ROS time: simulated time when the node uses it).
using ClockNs = std::function<std::int64_t()>;

// Lets one line through per period: the first at once, each later one once a whole period
// has passed since the last line let through.
class LogThrottle
{
public:
  explicit LogThrottle(std::int64_t period_ns)
  : period_ns_(period_ns) {}

  bool admit(std::int64_t now_ns)
  {
    if (last_ns_ && now_ns - *last_ns_ < period_ns_) {
      return false;
    }
    last_ns_ = now_ns;
    return true;
  }

private:
  std::int64_t period_ns_;
  std::optional<std::int64_t> last_ns_;
};

}  // namespace korvane_lidar
