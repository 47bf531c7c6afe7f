// Timing of the lidar benchmarks: the best of several rounds, each long enough to measure, the
// works taking turns, in the processor time of the calling thread (processor_clock.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "processor_clock.hpp"

namespace lidar_bench
{

// Seconds per call of each work: the best of seven rounds of at least 50 ms, the works taking
// turns round by round, so that a change in the machine's load falls on all of them alike.
inline std::vector<double> seconds_per_call_in_turns(
  const std::vector<std::function<void()>> & works)
{
  const auto seconds_of = [](const std::function<void()> & work, int calls) {
      return korvane_bench::processor_seconds([&] {
               for (int i = 0; i < calls; ++i) {
                 work();
               }
             });
    };
  // Calls per round, doubled until a round lasts 50 ms; this also warms each work up.
  std::vector<int> calls(works.size(), 1);
  for (std::size_t w = 0; w < works.size(); ++w) {
    while (seconds_of(works[w], calls[w]) < 0.05) {
      calls[w] *= 2;
    }
  }
  std::vector<double> best(works.size(), 1e9);
  for (int round = 0; round < 7; ++round) {
    for (std::size_t w = 0; w < works.size(); ++w) {
      best[w] = std::min(best[w], seconds_of(works[w], calls[w]) / calls[w]);
    }
  }
  return best;
}

}  // namespace lidar_bench
