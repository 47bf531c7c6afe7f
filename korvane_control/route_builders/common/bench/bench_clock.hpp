// Timing for the route builders' benchmark programs, in the processor time of the calling
// thread (processor_clock.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "processor_clock.hpp"

namespace korvane_route_builders::bench
{

// A best time not measured yet.
inline constexpr double kUnmeasured = std::numeric_limits<double>::infinity();

// Times not measured yet, one per stage.
template<std::size_t N>
std::array<double, N> unmeasured()
{
  std::array<double, N> times;
  times.fill(kUnmeasured);
  return times;
}

// Keeps the shorter of the best time so far and a new run's.
inline void keep_least(double & best, double ms)
{
  best = std::min(best, ms);
}

// The milliseconds of processor time `work` takes.
template<typename Work>
double milliseconds(Work && work)
{
  return korvane_bench::processor_seconds(work) * 1e3;
}

// Reads every cache line of a buffer larger than any processor's caches, so that the work timed
// next finds none of its data there. A copy of a stage's input made just before its clock
// starts stays in the cache when the input is small and not when it is large; without this a
// size ratio measures the cache's size as much as the stage.
inline void evict_caches()
{
  constexpr std::size_t kBytes = std::size_t{256} << 20;
  static std::vector<std::uint64_t> buffer(kBytes / sizeof(std::uint64_t), 1);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < buffer.size(); i += 64 / sizeof(std::uint64_t)) {
    sum += buffer[i];
  }
  static volatile std::uint64_t sink = 0;
  sink = sink + sum;
}

// The milliseconds of `work()`, whose result goes to `slot`. The slot's previous value is freed
// before the clock starts and the new one is kept, so that a run pays neither for freeing the
// run before it nor for freeing its own result.
template<typename T, typename Work>
double milliseconds_into(T & slot, Work && work)
{
  slot = T{};
  return milliseconds([&] {slot = work();});
}

// milliseconds_into from cold caches, for work on a copy of its input made just before.
template<typename T, typename Work>
double cold_milliseconds_into(T & slot, Work && work)
{
  slot = T{};
  evict_caches();
  return milliseconds([&] {slot = work();});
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
// spells of machine load, and none is timed cold. Each work returns its own milliseconds, so
// that it can leave out preparing its input.
inline std::vector<double> best_of_timed_in_turns(
  int runs, const std::vector<std::function<double()>> & works)
{
  for (const auto & work : works) {
    work();
  }
  std::vector<double> best(works.size(), std::numeric_limits<double>::infinity());
  for (int k = 0; k < runs; ++k) {
    for (std::size_t w = 0; w < works.size(); ++w) {
      best[w] = std::min(best[w], works[w]());
    }
  }
  return best;
}

// The same for works timed whole.
inline std::vector<double> best_of_in_turns(
  int runs, const std::vector<std::function<void()>> & works)
{
  std::vector<std::function<double()>> timed;
  for (const auto & work : works) {
    timed.push_back([&work] {return milliseconds(work);});
  }
  return best_of_timed_in_turns(runs, timed);
}

}  // namespace korvane_route_builders::bench
