// The report lines every benchmark program prints: a title, each ratio against its bound (or
// as a figure where no bound holds it) and each check that the timed work happened and gave
// the right answer. A program collects what these return and exits with status 1 when any of
// them is false.
#pragma once

#include <cstdio>

namespace korvane_bench
{

// Makes standard output line-buffered, so that each figure shows as soon as it is measured even
// through a pipe, and prints the title line "<program>: <what it times>".
inline void report_title(const char * program, const char * what)
{
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%s: %s\n", program, what);
}

// "  <what>  <ratio> (bound <bound>)", marked MISSED above the bound; whether it held.
inline bool report_ratio(const char * what, double ratio, double bound)
{
  const bool ok = ratio <= bound;
  std::printf("  %-56s %6.2f (bound %g)%s\n", what, ratio, bound, ok ? "" : "  MISSED");
  return ok;
}

// The same for a ratio that must reach its bound: "(bound >= <bound>)", MISSED below it.
inline bool report_ratio_at_least(const char * what, double ratio, double bound)
{
  const bool ok = ratio >= bound;
  std::printf("  %-56s %6.2f (bound >= %g)%s\n", what, ratio, bound, ok ? "" : "  MISSED");
  return ok;
}

// "  <what>  <value> (figure only: <why>)": a value printed beside the bounded ones that no
// bound holds, and why not.
inline void report_figure(const char * what, double value, const char * why)
{
  std::printf("  %-56s %6.2f (figure only: %s)\n", what, value, why);
}

// The shortest time, in milliseconds, of the smaller side of a growth ratio (a stage on the
// smaller floor, a reader on the shorter text) for which the ratio is held to a bound. Below
// it a cache miss, the timer's step or a moment of the machine's other load moves the ratio
// more than a real change in the growth would (stages of 0.2 to 0.9 ms read anywhere from 3
// to 6 for four times the pixels), so such ratios are printed as figures only.
inline constexpr double kMinBoundedMs = 2.0;

// A growth ratio whose smaller side took `base_ms`: against its bound, or as a figure when
// that side was shorter than kMinBoundedMs; whether it held.
inline bool report_growth(const char * what, double ratio, double bound, double base_ms)
{
  if (base_ms < kMinBoundedMs) {
    report_figure(what, ratio, "under 2 ms");
    return true;
  }
  return report_ratio(what, ratio, bound);
}

// "  <what>: yes", or "NO" marked FAILED; whether it held.
inline bool report_check(const char * what, bool held)
{
  std::printf("  %s: %s\n", what, held ? "yes" : "NO  FAILED");
  return held;
}

}  // namespace korvane_bench
