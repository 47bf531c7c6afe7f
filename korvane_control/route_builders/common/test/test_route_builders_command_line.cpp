/*
 * Checks the command line parser from the outside: what it accepts, the exact text of its usage
 * errors, its help page and the exceptions for wrong declarations or reads. Two helper parsers
 * declare the options, and parse_with runs one of them on an argument list while catching both
 * output streams. The tests are mostly tables of cases, each an argument list with the values or
 * the message it must give. The expected messages name options in the order in which the helper
 * parsers add them, so reordering those calls breaks tests.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvane_route_builders/command_line.hpp"

namespace kr = korvane_route_builders;

namespace
{

// The free-space builder's own options: two required paths, an optional path and three reals.
kr::CommandLineParser scatter_parser()
{
  // The names are part of the tests: --map-yaml, --min-node-distance and --max-edge-length share
  // the prefix --m, which the ambiguity cases need, and the help test repeats the help texts word
  // for word.
  kr::CommandLineParser parser("scatter_route_builder");
  parser.add(kr::text_option("--map-yaml", "PATH", "Path to map YAML file", true));
  parser.add(kr::text_option("--waypoints", "PATH", "Path to .points.yaml file with waypoints", true));
  parser.add(
    kr::text_option(
      "--output", "PATH", "Output GeoJSON path (default: <mapdir>/<mapname>.geojson)"));
  parser.add(
    kr::real_option(
      "--min-node-distance", "M", "Minimum distance between nodes in meters (default: 0.2m)",
      0.2));
  parser.add(
    kr::real_option(
      "--robot-clearance", "M", "Robot safety clearance in meters (default: 0.26m)", 0.26));
  parser.add(
    kr::real_option(
      "--max-edge-length", "M",
      "Max distance to connect waypoints to graph nodes (default: 1.0m)", 1.0));
  return parser;
}

// Integer options, flag pairs, two names of one option and hidden aliases, as the other
// builders declare them.
kr::CommandLineParser mixed_parser()
{
  // The line break and the three blanks in the second text, and the break in the third, are there
  // for the help test, which expects both unchanged.
  kr::CommandLineParser parser("mixed", "Line one\n   kept as written", "EXAMPLES:\n  mixed --n 1");
  parser.add(kr::integer_option("--n", "N", "a count", 3));
  // Neither this option nor the next has a default, so has() can tell that it was not given. Their
  // common prefix --sample serves the ambiguity case.
  parser.add(kr::real_option("--sample-spacing", "M", "spacing"));
  parser.add(kr::real_option("--sample-min-node-spacing", "M", "min spacing"));
  kr::OptionSpec range = kr::real_option("--waypoint-connect-range", "M", "range", 1.0);
  // The value is still read as waypoint_connect_range, whichever of the two names was used.
  range.names.push_back("--max-edge-length");
  parser.add(range);
  // Both flags write to the same destination, one true and the other false, so the last one on the
  // command line decides. Their defaults agree on false.
  parser.add(kr::flag_option("--prune-leaves", "prune_leaves", true, false, "trim"));
  parser.add(kr::flag_option("--no-prune-leaves", "prune_leaves", false, false, "keep"));
  parser.add(kr::text_option("--debug-dump", "DIR", "debug folder"));
  kr::OptionSpec hidden = kr::text_option("--debug_dump", "", "");
  // Sharing the destination of --debug-dump makes this a second spelling of that option rather
  // than an option of its own.
  hidden.dest = "debug_dump";
  hidden.hidden = true;
  parser.add(hidden);
  // This name is a prefix of the next one on purpose: an exact match must win over prefix
  // matching.
  parser.add(kr::text_option("--out", "PATH", "short name"));
  parser.add(kr::text_option("--output", "PATH", "long name"));
  return parser;
}

// The outcome of one parse together with everything it wrote to the two streams.
struct ParseRun
{
  kr::ParseOutcome outcome;
  std::string out;
  std::string err;
};

ParseRun parse_with(
  const kr::CommandLineParser & parser, const std::vector<std::string> & args)
{
  std::ostringstream out;
  std::ostringstream err;
  // The texts start empty because the streams can only be read once parse has returned.
  ParseRun result{parser.parse(args, out, err), "", ""};
  result.out = out.str();
  result.err = err.str();
  return result;
}

// Joins the words of a text with single blanks, so "  a\n   b " becomes "a b". Comparisons then do
// not depend on column widths or on where the help page wraps.
std::string squeeze_blanks(const std::string & text)
{
  std::istringstream in(text);
  std::string word;
  std::string squeezed;
  while (in >> word) {
    squeezed += (squeezed.empty() ? "" : " ") + word;
  }
  return squeezed;
}

}  // namespace

TEST(CommandLine, AcceptedCommandLines)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> args;
    // Unset when the option was not given, which differs from the empty text that --output=
    // stores.
    std::optional<std::string> output;
    double min_node_distance;
    double robot_clearance;
    double max_edge_length;
  };
  // Prefixes need only be long enough to be unique: --mi leaves just --min-node-distance, as the
  // other --m names go on with --ma. The number forms show that blanks around a number, a leading
  // plus and an underscore between digits are accepted, so "+1_0" reads as 10.
  const std::vector<Case> cases = {
    {"defaults", {"--map-yaml", "m.yaml", "--waypoints", "w.yaml"}, std::nullopt, 0.2, 0.26, 1.0},
    {"joined values, empty output", {"--map-yaml=m.yaml", "--waypoints=w.yaml", "--output="},
      std::string(), 0.2, 0.26, 1.0},
    {"value holding =", {"--map-yaml", "m.yaml", "--waypoints", "w.yaml", "--output=a=b"},
      std::string("a=b"), 0.2, 0.26, 1.0},
    {"unique prefixes", {"--map", "m.yaml", "--way", "w.yaml", "--out", "o", "--mi", "0.5",
        "--rob=0.3", "--max-e", "2"}, std::string("o"), 0.5, 0.3, 2.0},
    {"any order, last repeat wins", {"--min-node-distance", "1", "--waypoints", "x",
        "--map-yaml", "m.yaml", "--min-node-distance", "2", "--waypoints", "w.yaml"},
      std::nullopt, 2.0, 0.26, 1.0},
    {"negative values", {"--map-yaml", "m", "--waypoints", "w", "--min-node-distance", "-1",
        "--robot-clearance", "-0.5", "--max-edge-length", "-.25"}, std::nullopt, -1.0, -0.5,
      -0.25},
    {"number forms", {"--map-yaml", "m", "--waypoints", "w", "--min-node-distance", " 0.5 ",
        "--robot-clearance", "1e-3", "--max-edge-length", "+1_0"}, std::nullopt, 0.5, 0.001,
      10.0},
    {"a value starting with - that holds a blank", {"--map-yaml", "m", "--waypoints", "w",
        "--output", "-my graph"}, std::string("-my graph"), 0.2, 0.26, 1.0},
  };
  const kr::CommandLineParser parser = scatter_parser();
  for (const Case & tc : cases) {
    const ParseRun r = parse_with(parser, tc.args);
    // ASSERT rather than EXPECT, since the options are dereferenced next.
    ASSERT_TRUE(r.outcome.options) << tc.what << ": " << r.err;
    const kr::ParsedOptions & o = *r.outcome.options;
    // The first letter is enough: the paths in the cases start with m and w, and the repeat case
    // gives "x" first, so a parser that kept the first value would fail. The "?" makes a missing
    // value fail too.
    EXPECT_EQ(o.text("map_yaml").value_or("?").substr(0, 1), "m") << tc.what;
    EXPECT_EQ(o.text("waypoints").value_or("?").substr(0, 1), "w") << tc.what;
    EXPECT_EQ(o.text("output"), tc.output) << tc.what;
    // Reals are compared exactly: the parsed text must give the same double as the literal in the
    // table.
    EXPECT_EQ(o.real("min_node_distance"), tc.min_node_distance) << tc.what;
    EXPECT_EQ(o.real("robot_clearance"), tc.robot_clearance) << tc.what;
    EXPECT_EQ(o.real("max_edge_length"), tc.max_edge_length) << tc.what;
    EXPECT_EQ(r.out, "") << tc.what;
    EXPECT_EQ(r.err, "") << tc.what;
  }
}

TEST(CommandLine, UsageErrorsEndWithStatusTwoAndTheUsageLine)
{
  struct Case
  {
    std::vector<std::string> args;
    const char * message;
  };
  // Satisfies both required options, so that the message of a case comes from the arguments added
  // behind it and not from a missing path.
  const std::vector<std::string> required = {"--map-yaml", "m", "--waypoints", "w"};
  auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> args = required;
      args.insert(args.end(), more.begin(), more.end());
      return args;
    };
  // Whether a value is rejected as a number or not taken as a value at all depends on its first
  // character: "inf" gives an invalid float, while "-inf" looks like an option and leaves
  // --min-node-distance without its argument. An ambiguous option is quoted as typed, including
  // "=x".
  const std::vector<Case> cases = {
    {{"--map-yaml", "m"}, "the following arguments are required: --waypoints"},
    {{}, "the following arguments are required: --map-yaml, --waypoints"},
    {with({"--robot-clearance", "abc"}), "argument --robot-clearance: invalid float value: 'abc'"},
    // Not finite: such a value would end up as NaN or infinity in the route graph file.
    {with({"--robot-clearance", "nan"}), "argument --robot-clearance: invalid float value: 'nan'"},
    {with({"--max-edge-length=inf"}), "argument --max-edge-length: invalid float value: 'inf'"},
    {with({"--min-node-distance", "-inf"}), "argument --min-node-distance: expected one argument"},
    {with({"--min-node-distance", ""}), "argument --min-node-distance: invalid float value: ''"},
    {with({"--min-node-distance", "0x10"}),
      "argument --min-node-distance: invalid float value: '0x10'"},
    // Only plain decimal negatives are values; -1e3 reads as an option name.
    {with({"--min-node-distance", "-1e3"}), "argument --min-node-distance: expected one argument"},
    {with({"--output"}), "argument --output: expected one argument"},
    {{"--output", "--map-yaml", "m", "--waypoints", "w"}, "argument --output: expected one argument"},
    {with({"--bogus", "1"}), "unrecognized arguments: --bogus 1"},
    {with({"stray"}), "unrecognized arguments: stray"},
    {with({"-x"}), "unrecognized arguments: -x"},
    {with({"--", "--output", "o"}), "unrecognized arguments: --output o"},
    {with({"--m", "x"}),
      "ambiguous option: --m could match --map-yaml, --min-node-distance, --max-edge-length"},
    {with({"--m=x"}),
      "ambiguous option: --m=x could match --map-yaml, --min-node-distance, --max-edge-length"},
    // A missing required option is reported before stray arguments.
    {{"--map-yaml", "m", "stray"}, "the following arguments are required: --waypoints"},
  };
  const kr::CommandLineParser parser = scatter_parser();
  for (const Case & tc : cases) {
    const ParseRun r = parse_with(parser, tc.args);
    EXPECT_FALSE(r.outcome.options) << tc.message;
    EXPECT_EQ(r.outcome.exit_status, 2) << tc.message;
    EXPECT_EQ(r.out, "") << tc.message;
    // The whole error stream is compared, so anything written besides the usage text and this one
    // line fails the case.
    EXPECT_EQ(r.err, parser.usage() + "scatter_route_builder: error: " + tc.message + "\n");
  }
}

TEST(CommandLine, HelpWritesTheOptionListAndEndsWithStatusZero)
{
  const kr::CommandLineParser parser = scatter_parser();
  // The last list lacks --waypoints and holds an unknown option after --help: help ends the parse
  // before either is reported.
  for (const std::vector<std::string> & args : std::vector<std::vector<std::string>>{
      {"--help"}, {"-h"}, {"--he"}, {"--map-yaml", "m", "--help", "--bogus"}})
  {
    const ParseRun r = parse_with(parser, args);
    EXPECT_FALSE(r.outcome.options);
    EXPECT_EQ(r.outcome.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, parser.help());
  }
  // A bad value before the help option is still a usage error.
  EXPECT_EQ(parse_with(parser, {"--robot-clearance", "abc", "--help"}).outcome.exit_status, 2);
  // Every argument is classified before any value is read: an ambiguous prefix after the help
  // option is still a usage error, a bad value after it is never read.
  EXPECT_EQ(parse_with(parser, {"--help", "--m"}).outcome.exit_status, 2);
  EXPECT_EQ(parse_with(parser, {"--help", "--robot-clearance", "abc"}).outcome.exit_status, 0);

  const std::string page = parser.help();
  // Searching backwards from position 0 can only match at the start, so this tests that the page
  // begins with the usage text.
  EXPECT_EQ(page.rfind(parser.usage(), 0), 0u) << page;
  // No description before the list and nothing after it.
  EXPECT_EQ(page.substr(parser.usage().size(), 10), "\noptions:\n");
  // The entries are looked up in the flattened page, which leaves column alignment and line breaks
  // free to change.
  const std::string flat = squeeze_blanks(page);
  for (const char * entry : {
      "-h, --help show this help message and exit",
      "--map-yaml PATH Path to map YAML file",
      "--waypoints PATH Path to .points.yaml file with waypoints",
      "--output PATH Output GeoJSON path (default: <mapdir>/<mapname>.geojson)",
      "--min-node-distance M Minimum distance between nodes in meters (default: 0.2m)",
      "--robot-clearance M Robot safety clearance in meters (default: 0.26m)",
      "--max-edge-length M Max distance to connect waypoints to graph nodes (default: 1.0m)"})
  {
    EXPECT_NE(flat.find(entry), std::string::npos) << entry << "\n" << page;
  }
  // Required options stand without brackets, optional ones in brackets, all in the order they were
  // added.
  EXPECT_EQ(
    squeeze_blanks(parser.usage()),
    "usage: scatter_route_builder [-h] --map-yaml PATH --waypoints PATH [--output PATH] "
    "[--min-node-distance M] [--robot-clearance M] [--max-edge-length M]");
  // Wrapping is checked on the unflattened page, where no line may exceed 78 characters.
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line); ) {
    EXPECT_LE(line.size(), 78u) << line;
  }
}

TEST(CommandLine, IntegersFlagsAliasesAndExactNames)
{
  const kr::CommandLineParser parser = mixed_parser();
  struct Case
  {
    const char * what;
    std::vector<std::string> args;
    std::int64_t n;
    bool prune_leaves;
    double range;
    std::optional<std::string> debug_dump;
    std::optional<std::string> out;
  };
  // Wherever two arguments write to one destination, whether opposite flags, two names or a hidden
  // alias, the later one must win. Each row lists the full expected state, so an option that
  // disturbs another one shows up as well.
  const std::vector<Case> cases = {
    {"defaults", {}, 3, false, 1.0, std::nullopt, std::nullopt},
    {"integer forms", {"--n", " 7 "}, 7, false, 1.0, std::nullopt, std::nullopt},
    {"negative integer", {"--n", "-3"}, -3, false, 1.0, std::nullopt, std::nullopt},
    {"flag then its opposite", {"--prune-leaves", "--no-prune-leaves"}, 3, false, 1.0,
      std::nullopt, std::nullopt},
    {"opposite then flag", {"--no-prune-leaves", "--prune-leaves"}, 3, true, 1.0, std::nullopt,
      std::nullopt},
    {"second name of one option", {"--waypoint-connect-range", "2", "--max-edge-length", "3"},
      3, false, 3.0, std::nullopt, std::nullopt},
    {"hidden alias, last wins", {"--debug-dump", "a", "--debug_dump", "b"}, 3, false, 1.0,
      std::string("b"), std::nullopt},
    {"an exact name beats a longer one", {"--out", "x"}, 3, false, 1.0, std::nullopt,
      std::string("x")},
  };
  for (const Case & tc : cases) {
    const ParseRun r = parse_with(parser, tc.args);
    ASSERT_TRUE(r.outcome.options) << tc.what << ": " << r.err;
    const kr::ParsedOptions & o = *r.outcome.options;
    EXPECT_EQ(o.integer("n"), tc.n) << tc.what;
    EXPECT_EQ(o.flag("prune_leaves"), tc.prune_leaves) << tc.what;
    EXPECT_EQ(o.real("waypoint_connect_range"), tc.range) << tc.what;
    EXPECT_EQ(o.text("debug_dump"), tc.debug_dump) << tc.what;
    EXPECT_EQ(o.text("out"), tc.out) << tc.what;
    // Holds for the --out case too: the exact name must not also set the longer --output.
    EXPECT_FALSE(o.has("output")) << tc.what;
    // Without a default and without an argument the option counts as absent, rather than as zero.
    EXPECT_FALSE(o.has("sample_spacing")) << tc.what;
  }

  struct Bad
  {
    std::vector<std::string> args;
    const char * message;
  };
  // The twenty nines exceed the 64-bit range, whose upper end is about 9.2e18, and must be refused
  // rather than wrapped or clamped. --outp can only mean --output, because --out is shorter than
  // what was typed. Messages use the full declared names, joined by a slash where an option has
  // two, even if a prefix was typed.
  const std::vector<Bad> bad = {
    {{"--n", "2.5"}, "argument --n: invalid int value: '2.5'"},
    {{"--n", "0x10"}, "argument --n: invalid int value: '0x10'"},
    {{"--n", "99999999999999999999"}, "argument --n: invalid int value: '99999999999999999999'"},
    {{"--prune-leaves=1"}, "argument --prune-leaves: ignored explicit argument '1'"},
    {{"--sample", "1"},
      "ambiguous option: --sample could match --sample-spacing, --sample-min-node-spacing"},
    {{"--outp"}, "argument --output: expected one argument"},
    {{"--max", "x"}, "argument --waypoint-connect-range/--max-edge-length: invalid float "
      "value: 'x'"},
  };
  for (const Bad & tc : bad) {
    const ParseRun r = parse_with(parser, tc.args);
    EXPECT_EQ(r.outcome.exit_status, 2) << tc.message;
    EXPECT_EQ(r.err, parser.usage() + "mixed: error: " + tc.message + "\n");
  }

  const std::string page = parser.help();
  // The leading and trailing line breaks in the pattern show that the text stands on lines of its
  // own, with its inner blanks kept.
  EXPECT_NE(page.find("\nLine one\n   kept as written\n"), std::string::npos) << page;
  EXPECT_NE(page.find("\nEXAMPLES:\n  mixed --n 1\n"), std::string::npos) << page;
  EXPECT_NE(page.find("--waypoint-connect-range M, --max-edge-length M"), std::string::npos);
  // A hidden option still parses, as the alias case above shows, but must appear neither on the
  // help page nor in the usage line.
  EXPECT_EQ(page.find("--debug_dump"), std::string::npos) << "hidden alias shown";
  EXPECT_EQ(parser.usage().find("--debug_dump"), std::string::npos);
}

TEST(CommandLine, DeclarationAndAccessMistakesThrow)
{
  kr::CommandLineParser parser("p");
  parser.add(kr::integer_option("--count", "", ""));
  // Refused declarations: a name with a single dash, a name already added, and --help, which the
  // parser provides itself.
  EXPECT_THROW(parser.add(kr::text_option("-c", "", "")), std::invalid_argument);
  EXPECT_THROW(parser.add(kr::text_option("--count", "", "")), std::invalid_argument);
  EXPECT_THROW(parser.add(kr::text_option("--help", "", "")), std::invalid_argument);
  kr::OptionSpec other_kind = kr::text_option("--total", "", "");
  // Options may share a destination, as the flag pair in mixed_parser does, but not with different
  // kinds: here a text option would write where an integer is stored.
  other_kind.dest = "count";
  EXPECT_THROW(parser.add(other_kind), std::invalid_argument);

  // Also shows that the refused declarations left the parser usable and --count intact.
  const ParseRun r = parse_with(parser, {"--count", "4"});
  ASSERT_TRUE(r.outcome.options);
  EXPECT_EQ(r.outcome.options->integer("count"), 4);
  // Reading an option as another kind, or under an undeclared name, throws instead of returning a
  // default.
  EXPECT_THROW(r.outcome.options->real("count"), std::logic_error);
  EXPECT_THROW(r.outcome.options->text("nothing"), std::logic_error);
}

// Which arguments after an option are its negative value: the pattern the parser once matched
// them with, kept here as the reference on short arguments, against the parser's scan.
TEST(CommandLine, NegativeNumbersAreTheArgumentsThePatternTakes)
{
  // Accepts a minus followed by digits, or by optional digits, a point and at least one digit:
  // "-5", "-1.5" and "-.5" match, while "-5.", "-1e5" and "-" do not.
  const std::regex negative_number("^-\\d+$|^-\\d*\\.\\d+$");
  const kr::CommandLineParser parser = scatter_parser();
  // Few characters, chosen so that short random strings are often numbers or near misses such as
  // "-1.", "-+5" or "-1e5".
  const std::string alphabet = "-.15e+x";
  // The fixed seed yields the same arguments on each run, so a failure can be repeated.
  std::mt19937 rng(62);
  for (int i = 0; i < 4000; ++i) {
    std::string arg = "-";
    // Adds up to five characters, so arguments are one to six characters long, the bare minus
    // included.
    for (std::size_t n = rng() % 6; n > 0; --n) {
      arg += alphabet[rng() % alphabet.size()];
    }
    const ParseRun r =
      parse_with(parser, {"--map-yaml", "m", "--waypoints", "w", "--robot-clearance", arg});
    // Must hold in both directions: an argument the pattern takes has to parse, and one it does
    // not take has to fail.
    ASSERT_EQ(r.outcome.options.has_value(), std::regex_match(arg, negative_number))
      << arg << ": " << r.err;
  }
  // A negative number of a million digits is read as any other.
  const std::string digits(std::size_t{1} << 20, '5');
  const ParseRun r =
    parse_with(parser, {"--map-yaml", "m", "--waypoints", "w", "--robot-clearance", "-." + digits});
  // Only the start of the error text is shown, as it could quote the million digits.
  ASSERT_TRUE(r.outcome.options) << r.err.substr(0, 200);
  // A point followed by 1048576 fives differs from 5/9 by far less than a double can resolve, so
  // both round to the same value and exact comparison works.
  EXPECT_EQ(r.outcome.options->real("robot_clearance"), -5.0 / 9.0);
}
