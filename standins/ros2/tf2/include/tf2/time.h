#ifndef TF2__TIME_H_
#define TF2__TIME_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace tf2
{
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;
using IDuration = std::chrono::duration<int, std::nano>;

/// The zero time point; as a lookup time it asks for the latest common time.
static const TimePoint TimePointZero = TimePoint(IDuration::zero());

inline TimePoint get_now() {return std::chrono::system_clock::now();}

inline Duration durationFromSec(double t_sec)
{
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(t_sec));
}

inline TimePoint timeFromSec(double t_sec) {return TimePoint(durationFromSec(t_sec));}

inline double durationToSec(const tf2::Duration & input)
{
  return std::chrono::duration_cast<std::chrono::duration<double>>(input).count();
}

inline double timeToSec(const TimePoint & timepoint)
{
  return durationToSec(Duration(timepoint.time_since_epoch()));
}

/// The time point in seconds with six decimals, as the error texts print it.
std::string displayTimePoint(const TimePoint & stamp);

}  // namespace tf2

#endif  // TF2__TIME_H_
