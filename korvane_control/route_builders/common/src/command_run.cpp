#include "korvane_route_builders/command_run.hpp"

#include <exception>
#include <iostream>
#include <new>

#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{

int run_command(
  const CommandLineParser & parser, const std::vector<std::string> & args, std::ostream & out,
  std::ostream & err, const CommandRun & run)
{
  const ParseOutcome parsed = parser.parse(args, out, err);
  if (!parsed.options) {
    return parsed.exit_status;
  }
  RunProgress progress;
  try {
    return run(*parsed.options, out, err, progress);
  } catch (const std::bad_alloc &) {
    // Everything the run held is released by now, so the line can be written.
    print_out_of_memory(err, progress.stage, progress.hint);
    return 1;
  } catch (const std::exception & error) {
    // Reported, never passed off as success; lines already written stay.
    print_error(err, error.what());
    return 1;
  }
}

int run_program(
  int argc, char ** argv, const std::function<int (const std::vector<std::string> &)> & run)
{
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return run(args);
  } catch (const std::exception & error) {
    print_error(std::cerr, error.what());
  } catch (...) {
    print_error(std::cerr, "unknown exception");
  }
  return 1;
}

}  // namespace korvane_route_builders
