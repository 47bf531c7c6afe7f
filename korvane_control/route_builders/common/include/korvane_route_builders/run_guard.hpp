// The outermost guard of a builder's run: a failure that no stage reports itself ends the run
// with one ERROR line and status 1, never as success.
#pragma once

#include <functional>
#include <ostream>

namespace korvane_route_builders
{

// The stage a run is in, for the line that reports running out of memory; `hint` says what
// makes the stage need less.
struct RunProgress
{
  const char * stage = "reading the options";
  const char * hint = "";

  void enter(const char * name, const char * what_helps = "")
  {
    stage = name;
    hint = what_helps;
  }
};

// Returns what `stages` returns. When it runs out of memory: the line of print_out_of_memory
// for `progress` on `err` (everything the stages held is released by then, so the line can be
// written); when it throws anything else: "ERROR: <what>" (an origin without two numbers, a
// folder that cannot be made). Both give status 1.
int run_reporting_failures(
  std::ostream & err, const RunProgress & progress, const std::function<int()> & stages);

}  // namespace korvane_route_builders
