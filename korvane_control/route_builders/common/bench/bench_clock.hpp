// Wall-clock timing for the route builders' benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <vector>

namespace korvane_route_builders::bench
{

template<typename Work>
double milliseconds(Work && work)
{
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
         .count();
}

// The shortest of several runs: the machine's other load only ever adds time.
template<typename Work>
double best_of(int runs, Work && work)
{
  double best = milliseconds(work);
  for (int k = 1; k < runs; ++k) {
    best = std::min(best, milliseconds(work));
  }
  return best;
}

// The shortest of `runs` runs of each work, the works run in turns (first, second, ...,
// first, second, ...) after one untimed warm-up run of each: every work then sees the same
// spells of machine load, and none is timed cold.
inline std::vector<double> best_of_in_turns(
  int runs, const std::vector<std::function<void()>> & works)
{
  for (const auto & work : works) {
    work();
  }
  std::vector<double> best(works.size(), std::numeric_limits<double>::infinity());
  for (int k = 0; k < runs; ++k) {
    for (std::size_t w = 0; w < works.size(); ++w) {
      best[w] = std::min(best[w], milliseconds(works[w]));
    }
  }
  return best;
}

}  // namespace korvane_route_builders::bench
