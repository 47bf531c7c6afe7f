// The periods and service waits of the device example programs; an unset value takes the
// program's own.
#pragma once

#include <chrono>
#include <optional>

struct ProbeTiming
{
  std::optional<std::chrono::milliseconds> period;        // the wall timer's period
  std::optional<std::chrono::milliseconds> service_wait;  // the longest wait for the service
};
