// Wall-clock timing for the route builders' benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>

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

}  // namespace korvane_route_builders::bench
