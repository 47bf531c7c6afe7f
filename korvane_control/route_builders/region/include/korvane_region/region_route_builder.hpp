// The region_route_builder command: options and their checks, the stages in order, the
// output path, the written file and the closing lines of a run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvane_region
{

// One whole run. `args` are the arguments after the program name. The run's own metric
// lines, those of the graph stages and the closing line go to `out`; the pixel stages'
// metric lines, the usage and every ERROR / WARNING line go to `err`. Returns the exit
// status: 0 after a written route graph or the help page, 1 after an ERROR line (nothing is
// written after it), 2 after a usage error.
int run_region_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err);

}  // namespace korvane_region
