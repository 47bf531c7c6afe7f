// The route builders' per-stage table of two floor sizes, with each stage's size ratio against
// its bound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "bench_report.hpp"

namespace korvane_route_builders::bench
{

// Milliseconds per stage on the small and the large floor with their ratio, then each ratio
// against `bound`; whether all held.
template<std::size_t N>
bool report_stage_scaling(
  const std::array<const char *, N> & names, const std::array<double, N> & small,
  const std::array<double, N> & large, int small_side, int large_side, double bound)
{
  std::printf("  %-18s %7d px %7d px %8s\n", "stage", small_side, large_side, "ratio");
  for (std::size_t s = 0; s < N; ++s) {
    std::printf("  %-18s %7.1f ms %7.1f ms %8.2f\n", names[s], small[s], large[s],
      large[s] / small[s]);
  }
  std::printf("%d px over %d px\n", large_side, small_side);
  bool ok = true;
  for (std::size_t s = 0; s < N; ++s) {
    ok &= korvane_bench::report_ratio(names[s], large[s] / small[s], bound);
  }
  return ok;
}

}  // namespace korvane_route_builders::bench
