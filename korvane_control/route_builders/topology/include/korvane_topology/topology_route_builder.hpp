// The topology_route_builder command: options and their tests, the stages in order, the route
// graph file and the metric and summary lines of a run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvane_topology
{

// One whole run. `args` are the arguments after the program name. Metric lines and the
// summary line go to `out`; the help page too. The usage, every ERROR and WARNING line go to
// `err`. Returns the exit status: 0 after a written route graph or the help page, 1 after an
// ERROR line (lines printed before it stay), 2 after a usage error.
int run_topology_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err);

}  // namespace korvane_topology
