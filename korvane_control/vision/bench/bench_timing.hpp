// Timing of one piece of work against a reference in the same run, for the vision benchmarks,
// in the processor time of the calling thread (processor_clock.hpp).
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "processor_clock.hpp"

namespace korvane_control::bench
{

// The mean time of `repeats` calls, in microseconds.
inline double meanMicros(const std::function<void()> & work, int repeats)
{
  return korvane_bench::processor_seconds([&] {
             for (int i = 0; i < repeats; ++i) {
               work();
             }
           }) * 1e6 / repeats;
}

// The median over `rounds` of the mean time of `repeats` calls, in microseconds.
inline double medianMicros(const std::function<void()> & work, int rounds = 7, int repeats = 20)
{
  work();  // warm caches and lazily built tables
  std::vector<double> means;
  for (int r = 0; r < rounds; ++r) {
    means.push_back(meanMicros(work, repeats));
  }
  std::nth_element(means.begin(), means.begin() + means.size() / 2, means.end());
  return means[means.size() / 2];
}

// The shortest mean time of `repeats` calls over `rounds` rounds of each work, in microseconds,
// the two taking turns round by round after one warm-up call each: the machine's other load
// only ever adds time, and a spell of it falls on both alike. Prints one line
// "<label>: ours X us, reference Y us, ratio R" and returns R.
inline double compare(
  const char * label, const std::function<void()> & ours, const std::function<void()> & reference,
  int rounds = 21, int repeats = 20)
{
  ours();  // warm caches and lazily built tables
  reference();
  double oursBest = meanMicros(ours, repeats);
  double referenceBest = meanMicros(reference, repeats);
  for (int r = 1; r < rounds; ++r) {
    oursBest = std::min(oursBest, meanMicros(ours, repeats));
    referenceBest = std::min(referenceBest, meanMicros(reference, repeats));
  }
  const double ratio = oursBest / referenceBest;
  std::printf(
    "%s: ours %.1f us, reference %.1f us, ratio %.3f\n", label, oursBest, referenceBest, ratio);
  return ratio;
}

struct BestOfTurns
{
  double ours = 0;       // microseconds per call, the best run
  double reference = 0;  // likewise
  double ratio = 0;      // ours / reference
};

// `turns` runs of `repeats` calls each, ours and the reference taking turns, and the best run
// of each: on a loaded machine some of the runs get the cores to themselves, and taking turns
// lets a change of load hit both alike. `prepare`, when given, runs before the warm-up call
// and before each turn, off the clock, for work that uses up what it works on. Prints
// "<label>: ours X us, reference Y us, ratio R (best of N turns)".
inline BestOfTurns compareBestOfTurns(
  const char * label, const std::function<void()> & ours, const std::function<void()> & reference,
  int turns = 9, int repeats = 10, const std::function<void()> & prepare = {})
{
  if (prepare) {
    prepare();
  }
  ours();  // warm caches and lazily built tables
  reference();
  BestOfTurns best;
  for (int turn = 0; turn < turns; ++turn) {
    if (prepare) {
      prepare();
    }
    const double o = meanMicros(ours, repeats);
    const double r = meanMicros(reference, repeats);
    best.ours = turn == 0 ? o : std::min(best.ours, o);
    best.reference = turn == 0 ? r : std::min(best.reference, r);
  }
  best.ratio = best.ours / best.reference;
  std::printf(
    "%s: ours %.1f us, reference %.1f us, ratio %.3f (best of %d turns)\n", label, best.ours,
    best.reference, best.ratio, turns);
  return best;
}

}  // namespace korvane_control::bench
