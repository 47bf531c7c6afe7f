// The route builders' per-stage table of two floor sizes, with each stage's size ratio against
// its bound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bench_report.hpp"

namespace korvane_route_builders::bench
{

// The bound of a stage's size ratio, 2000 px floor over 1000 px, four times the pixels. A
// stage whose work is linear in the pixels measures 3.08 to 5.95 beside other benchmark runs on
// a loaded machine: the larger floor's grids (16 to 64 MB) live in memory where the smaller
// floor's stay in the caches, and the others' load slows memory the more. A stage at twice its
// time on the larger floor reads twice its ratio, 6.16 and more; one whose work grew as n^1.5
// would read 8, a quadratic one 16.
inline constexpr double kLinearScalingBound = 6.0;

// A stage held to a bound of its own instead of the table's, for work that grows faster than
// the floor's area by nature; the caller says why beside it.
struct StageBound
{
  const char * stage;
  double bound;
};

// Milliseconds per stage on the small and the large floor with their ratio, then each ratio of
// a stage of at least korvane_bench::kMinBoundedMs on the small floor against its bound
// (`bound`, or its entry in `own_bounds`); whether all held.
template<std::size_t N>
bool report_stage_scaling(
  const std::array<const char *, N> & names, const std::array<double, N> & small,
  const std::array<double, N> & large, int small_side, int large_side, double bound,
  std::initializer_list<StageBound> own_bounds = {})
{
  std::printf("  %-18s %7d px %7d px %8s\n", "stage", small_side, large_side, "ratio");
  for (std::size_t s = 0; s < N; ++s) {
    std::printf("  %-18s %7.1f ms %7.1f ms %8.2f\n", names[s], small[s], large[s],
      large[s] / small[s]);
  }
  std::printf("%d px over %d px (stages under %g ms on %d px: figures only)\n", large_side,
    small_side, korvane_bench::kMinBoundedMs, small_side);
  bool ok = true;
  for (std::size_t s = 0; s < N; ++s) {
    const double ratio = large[s] / small[s];
    double stage_bound = bound;
    for (const StageBound & own : own_bounds) {
      if (std::strcmp(own.stage, names[s]) == 0) {
        stage_bound = own.bound;
      }
    }
    ok &= korvane_bench::report_growth(names[s], ratio, stage_bound, small[s]);
  }
  return ok;
}

}  // namespace korvane_route_builders::bench
