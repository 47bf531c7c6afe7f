// The frame of a builder's command: parse the options, run, and report what escapes the run.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "korvane_route_builders/command_line.hpp"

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

// One run on parsed options, writing to `out` and `err`; returns the exit status.
using CommandRun =
  std::function<int (const ParsedOptions &, std::ostream & out, std::ostream & err, RunProgress &)>;

// Parses `args` with `parser`: the help page and a usage error end there with their status.
// Otherwise calls `run` and turns what escapes it into one ERROR line and status 1: running out
// of memory as "ERROR: out of memory while <stage> (<hint>)", any other failure that no stage
// reports itself (an origin without two numbers, a folder that cannot be made) by its text.
int run_command(
  const CommandLineParser & parser, const std::vector<std::string> & args, std::ostream & out,
  std::ostream & err, const CommandRun & run);

// The main() of a builder program: `run` with the arguments after the program name. The run
// reports its own failures; what escapes before or around it (memory for the argument list,
// a builder's own set-up) becomes one ERROR line on standard error and status 1.
int run_program(
  int argc, char ** argv, const std::function<int (const std::vector<std::string> &)> & run);

}  // namespace korvane_route_builders
