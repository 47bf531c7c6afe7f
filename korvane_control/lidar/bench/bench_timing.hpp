// Timing of the lidar benchmarks: the best of several rounds, each long enough to measure.
#pragma once

#include <algorithm>
#include <chrono>

namespace lidar_bench
{

// Seconds per call of `work`, the best of seven rounds of at least 50 ms.
template<typename Work>
double seconds_per_call(Work && work)
{
  using Clock = std::chrono::steady_clock;
  int calls = 1;
  for (;;) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      work();
    }
    if (Clock::now() - start > std::chrono::milliseconds(50)) {
      break;
    }
    calls *= 2;
  }
  double best = 1e9;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      work();
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / calls);
  }
  return best;
}

}  // namespace lidar_bench
