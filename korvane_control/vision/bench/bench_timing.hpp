// Timing of one piece of work against a reference in the same run, for the vision benchmarks.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace korvane_control::bench
{

// Makes the heap keep what is freed: frame-sized buffers then come back from the heap as
// warm memory, call after call. Left to glibc's defaults, trimming and the moving mmap
// threshold decide from whatever ran before whether each of them is fresh pages from the
// kernel, and the page faults, not the work, set the figures: a stage list measured ten times
// slower than the same list with tag detection added. Call once at the start of main.
inline void keepFreedMemory()
{
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts; also fixes it in place
  mallopt(M_TRIM_THRESHOLD, -1);        // never give memory back
}

// The median over `rounds` of the mean time of `repeats` calls, in microseconds.
inline double medianMicros(const std::function<void()> & work, int rounds = 7, int repeats = 20)
{
  work();  // warm caches and lazily built tables
  std::vector<double> means;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
      work();
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    means.push_back(took.count() / repeats);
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
  const auto meanMicros = [repeats](const std::function<void()> & work) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < repeats; ++i) {
        work();
      }
      const std::chrono::duration<double, std::micro> took =
        std::chrono::steady_clock::now() - start;
      return took.count() / repeats;
    };
  ours();  // warm caches and lazily built tables
  reference();
  double oursBest = meanMicros(ours);
  double referenceBest = meanMicros(reference);
  for (int r = 1; r < rounds; ++r) {
    oursBest = std::min(oursBest, meanMicros(ours));
    referenceBest = std::min(referenceBest, meanMicros(reference));
  }
  const double ratio = oursBest / referenceBest;
  std::printf(
    "%s: ours %.1f us, reference %.1f us, ratio %.3f\n", label, oursBest, referenceBest, ratio);
  return ratio;
}

// The mean time of `repeats` calls, in microseconds.
inline double meanMicros(const std::function<void()> & work, int repeats)
{
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) {
    work();
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / repeats;
}

struct BestOfTurns
{
  double ours = 0;       // microseconds per call, the best run
  double reference = 0;  // likewise
  double ratio = 0;      // ours / reference
};

// `turns` runs of `repeats` calls each, ours and the reference taking turns, and the best run
// of each: on a loaded machine some of the runs get the cores to themselves, and taking turns
// lets a change of load hit both alike. Prints "<label>: ours X us, reference Y us, ratio R
// (best of N turns)".
inline BestOfTurns compareBestOfTurns(
  const char * label, const std::function<void()> & ours, const std::function<void()> & reference,
  int turns = 9, int repeats = 10)
{
  ours();  // warm caches and lazily built tables
  reference();
  BestOfTurns best;
  for (int turn = 0; turn < turns; ++turn) {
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
