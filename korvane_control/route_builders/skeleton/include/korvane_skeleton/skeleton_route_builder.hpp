// The skeleton_route_builder command: options, entry tests, the stages in order, the output
// path, the written file and the progress and summary lines of a run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvane_skeleton
{

// One whole run. `args` are the arguments after the program name. Progress and summary lines
// go to `out`; the stages' diagnostic lines, the usage and every ERROR / WARNING line go to
// `err`. Returns the exit status: 0 after a written route graph or the help page, 1 after an
// ERROR line (nothing is written after it), 2 after a usage error.
int run_skeleton_route_builder(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err);

}  // namespace korvane_skeleton
