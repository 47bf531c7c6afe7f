/*
 * Runs the stages and returns their exit code, or prints an error line and returns 1 if they
 * throw.
 */
#include "korvane_route_builders/run_guard.hpp"

#include <exception>
#include <new>

#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{

int run_reporting_failures(
  std::ostream & err, const RunProgress & progress, const std::function<int()> & stages)
{
  try {
    return stages();
  } catch (const std::bad_alloc &) {
    // bad_alloc must be caught before its base std::exception for the stage to be named.
    print_out_of_memory(err, progress.stage, progress.hint);
    return 1;
  } catch (const std::exception & error) {
    print_error(err, error.what());
    return 1;
  }
}

}  // namespace korvane_route_builders
