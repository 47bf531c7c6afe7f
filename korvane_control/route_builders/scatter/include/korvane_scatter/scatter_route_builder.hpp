// The scatter_route_builder command: options, entry tests, the stages in order, the written
// file and its read-back, and the metric lines of a run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "korvane_scatter/random_source.hpp"

namespace korvane_scatter
{

// One whole run. `args` are the arguments after the program name. The tool's own metric
// lines go to `out`; the stages' metric lines, the usage and every ERROR / WARNING line go to
// `err`. Returns the exit status: 0 after a written and re-read route graph or the help page,
// 1 after an ERROR line (nothing is written after it), 2 after a usage error.
int run_scatter_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err,
  RandomEngine & engine);

}  // namespace korvane_scatter
