// Polling for a condition that another thread makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace korvane_control::testing {

// Polls condition until it holds or the time-out passes; returns its last value.
inline bool wait_until(
  const std::function<bool()> & condition,
  std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace korvane_control::testing
