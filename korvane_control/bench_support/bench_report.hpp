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

// "  <what>: yes", or "NO" marked FAILED; whether it held.
inline bool report_check(const char * what, bool held)
{
  std::printf("  %s: %s\n", what, held ? "yes" : "NO  FAILED");
  return held;
}

}  // namespace korvane_bench
