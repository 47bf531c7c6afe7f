#pragma once

// Collects the lines logged through rcutils while an instance is alive, as formatted text with
// their severity and logger name, so tests can compare log lines exactly.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "rcutils/logging.h"

namespace korvane_control::testing {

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
    lines().clear();
    previous_ = rcutils_logging_get_output_handler();
    rcutils_logging_set_output_handler(&LogCapture::handler);
  }
  ~LogCapture() { rcutils_logging_set_output_handler(previous_); }

  LogCapture(const LogCapture &) = delete;
  LogCapture & operator=(const LogCapture &) = delete;

  std::vector<Line> lines_of(const std::string & logger) const
  {
    std::vector<Line> out;
    for (const Line & line : all()) {
      if (line.logger == logger) {
        out.push_back(line);
      }
    }
    return out;
  }

  // The texts of one logger at one severity, in the order they were logged.
  std::vector<std::string> texts(const std::string & logger, int severity) const
  {
    std::vector<std::string> out;
    for (const Line & line : lines_of(logger)) {
      if (line.severity == severity) {
        out.push_back(line.text);
      }
    }
    return out;
  }

  std::vector<Line> all() const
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
  static void handler(
    const rcutils_log_location_t *, int severity, const char * name, rcutils_time_point_value_t,
    const char * format, va_list * args)
  {
    char buffer[2048];
    va_list copy;
    va_copy(copy, *args);
    std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back({severity, name ? name : "", buffer});
  }

  rcutils_logging_output_handler_t previous_;
};

}  // namespace korvane_control::testing
