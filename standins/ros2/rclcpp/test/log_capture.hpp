// Collects the log lines written through rcutils while an instance is alive.
#ifndef LOG_CAPTURE_HPP_
#define LOG_CAPTURE_HPP_

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "rcutils/logging.h"

class LogCapture
{
public:
  struct Line
  {
    int severity;
    std::string logger;
    std::string text;
  };

  LogCapture()
  {
    std::lock_guard<std::mutex> lock(mutex());
    // The lines are static and outlive an instance, so a new capture first drops what an earlier
    // one left.
    lines().clear();
    previous_ = rcutils_logging_get_output_handler();
    rcutils_logging_set_output_handler(&LogCapture::handler);
  }
  ~LogCapture() {rcutils_logging_set_output_handler(previous_);}

  // Returns a copy made under the lock. The stored lines stay, so a second call gives them again.
  std::vector<Line> take()
  {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }

private:
  static std::mutex & mutex()
  {
    static std::mutex m;
    return m;
  }
  static std::vector<Line> & lines()
  {
    static std::vector<Line> l;
    return l;
  }
  // Static because the plain function pointer given to rcutils carries no instance.
  static void handler(
    const rcutils_log_location_t *, int severity, const char * name,
    rcutils_time_point_value_t, const char * format, va_list * args)
  {
    char buffer[2048];
    va_list copy;
    // Formatting uses up a va_list, so it works on a copy and leaves the caller's usable.
    va_copy(copy, *args);
    // Text longer than 2047 characters is cut to fit the buffer with its final null.
    std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back({severity, name ? name : "", buffer});
  }

  rcutils_logging_output_handler_t previous_;
};

#endif  // LOG_CAPTURE_HPP_
