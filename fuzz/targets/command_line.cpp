// The builders' command-line parser, with options of every kind: the input, split at NUL
// bytes, is the argument list. A run either goes on with finite reals and whole integers, or
// ends with status 0 after the help page or 2 after one usage error.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "korvane_route_builders/command_line.hpp"

namespace kr = korvane_route_builders;

namespace
{

// Each input becomes one argument list, parsed by a single parser that make_parser builds with
// text, real, integer, flag and hidden options. The parser writes to two string streams, so the
// target can compare what it printed with the parser's own help and usage text. An outcome without
// options is judged by its exit status and those streams; one with options must have left both
// streams empty, and its values are then looked up by destination name.
kr::CommandLineParser make_parser()
{
  kr::CommandLineParser parser("fuzz_route_builder", "Builds a route graph.", "Example: ...");
  parser.add(kr::text_option("--map-yaml", "PATH", "Path to map YAML file", true));
  parser.add(kr::text_option("--waypoints", "PATH", "Path to the waypoint file"));
  parser.add(kr::text_option("--output", "PATH", "Output file"));
  parser.add(kr::real_option("--spacing", "M", "Node spacing", 0.5));
  parser.add(kr::real_option("--connect-range", "M", "Waypoint link range"));
  // The second name goes in before add is called, so the parser is handed the option with both
  // spellings.
  auto seed = kr::integer_option("--seed", "N", "Random seed", 7);
  seed.names.push_back("--random-seed");
  parser.add(seed);
  parser.add(kr::integer_option("--max-nodes", "N", "Node limit"));
  // Both flags name the destination clear_frame, one with true and one with false, so the single
  // lookup of clear_frame below covers the pair.
  parser.add(kr::flag_option("--clear-frame", "clear_frame", true, false, "Clear the frame"));
  parser.add(kr::flag_option("--no-clear-frame", "clear_frame", false, false, "Keep it"));
  auto hidden = kr::flag_option("--debug", "debug", true, false, "Debug output");
  hidden.hidden = true;
  parser.add(hidden);
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  static const kr::CommandLineParser parser = make_parser();
  const auto args = korvane_fuzz::split_at_nul(korvane_fuzz::as_text(data, size));
  std::ostringstream out;
  std::ostringstream err;
  const kr::ParseOutcome outcome = parser.parse(args, out, err);
  if (!outcome.options) {
    if (outcome.exit_status == 0) {
      FUZZ_CHECK(out.str() == parser.help() && err.str().empty(), "help page expected");
    } else {
      FUZZ_CHECK(outcome.exit_status == 2, "exit status " + std::to_string(outcome.exit_status));
      // rfind from position 0 only tests the start of the text, so the wording after "error: " is
      // free.
      FUZZ_CHECK(err.str().rfind(parser.usage() + "fuzz_route_builder: error: ", 0) == 0,
        "usage error without usage line: " + err.str());
    }
    return 0;
  }
  FUZZ_CHECK(out.str().empty() && err.str().empty(), "a run that goes on wrote output");
  const auto & options = *outcome.options;
  FUZZ_CHECK(options.text("map_yaml").has_value(), "the required option is missing");
  // No default is given for connect_range, so it may hold no value; a real that is present must be
  // finite, so an accepted "nan" would fail here.
  for (const char * dest : {"spacing", "connect_range"}) {
    if (const auto value = options.real(dest)) {
      FUZZ_CHECK(std::isfinite(*value), std::string(dest) + " not finite");
    }
  }
  (void)options.integer("seed");
  (void)options.integer("max_nodes");
  FUZZ_CHECK(options.flag("clear_frame").has_value(), "a flag without its default");
  return 0;
}
