// Command-line option parser shared by the route graph builders.
//
// Long options with one value each (or flags without one), in the manner operators know from
// the builders' earlier scripts:
// - an option is its full name or any prefix of a long name that names only that option
//   (an exact name always wins); an ambiguous prefix is a usage error;
// - a value follows as the next argument or joined by "=" (`--output=x`, also `--output=`);
// - a negative number in plain decimal form (-1, -0.5, -.5) after an option is its value;
//   anything else that starts with "-" is taken as an option, so `--output -x` lacks a value;
// - a repeated option keeps its last value; several options may share one destination
//   (aliases, flag pairs), and the last one given wins;
// - real options read a number the way the builders read numbers everywhere (blanks around
//   it, "_" between digits, an exponent) and refuse one that is not finite, so that no NaN or
//   infinity reaches a route graph file; integer options read a whole decimal number only;
// - "-h" / "--help" writes the help page to the output stream and ends the run with status 0;
// - a missing required option, an unknown option or stray argument, an option without its
//   value and a value that does not convert are usage errors: the usage line and
//   "<program>: error: <message>" go to the error stream and the run ends with status 2.
// parse() never exits the process: it hands back the options or the exit status.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace korvane_route_builders
{

enum class OptionKind
{
  kText,     // one value, kept as given
  kReal,     // one value, a finite double
  kInteger,  // one value, a whole number in 64 bits
  kSetTrue,  // no value; stores true
  kSetFalse  // no value; stores false
};

// Absent (std::monostate), text, real, integer or flag value of one destination.
using OptionValue = std::variant<std::monostate, std::string, double, std::int64_t, bool>;

struct OptionSpec
{
  // Option names, each starting with "--"; the first is the one the usage line shows.
  std::vector<std::string> names;
  OptionKind kind = OptionKind::kText;
  // Where the value is stored; empty means the first name without its dashes, with "-"
  // turned into "_" (`--map-yaml` stores into `map_yaml`).
  std::string dest;
  // Shown after the option in the usage line and the help; empty means dest in upper case.
  std::string metavar;
  std::string help;
  bool required = false;
  // Left out of the usage line and the help page; still parsed.
  bool hidden = false;
  // The destination's value when no option for it is given. When several options share a
  // destination, the first declared one's default applies.
  OptionValue default_value;
};

// Specs of the usual forms; change further fields (more names, dest, hidden) on the result.
// A text option is absent when not given; a real or integer option without a default too.
OptionSpec text_option(
  std::string name, std::string metavar, std::string help, bool required = false);
OptionSpec real_option(
  std::string name, std::string metavar, std::string help,
  std::optional<double> default_value = std::nullopt);
OptionSpec integer_option(
  std::string name, std::string metavar, std::string help,
  std::optional<std::int64_t> default_value = std::nullopt);
// A flag storing true (`sets` true) or false into `dest`, whose default is `default_value`.
OptionSpec flag_option(
  std::string name, std::string dest, bool sets, bool default_value, std::string help);

class ParsedOptions
{
public:
  // The destination's value; std::nullopt when it is absent. Throws std::logic_error for a
  // destination that no option declares or that holds another kind of value.
  std::optional<std::string> text(const std::string & dest) const;
  std::optional<double> real(const std::string & dest) const;
  std::optional<std::int64_t> integer(const std::string & dest) const;
  std::optional<bool> flag(const std::string & dest) const;

  bool has(const std::string & dest) const;

  std::map<std::string, OptionValue> values;
};

struct ParseOutcome
{
  // Present when the run goes on.
  std::optional<ParsedOptions> options;
  // When `options` is absent: 0 after the help page, 2 after a usage error.
  int exit_status = 0;
};

class CommandLineParser
{
public:
  // `description` and `epilog` are printed as written (line breaks kept, nothing re-wrapped)
  // before and after the option list of the help page; empty ones are left out.
  explicit CommandLineParser(
    std::string program, std::string description = "", std::string epilog = "");

  // Throws std::invalid_argument for a name that does not start with "--", a name declared
  // twice, or options of different kinds sharing one destination.
  CommandLineParser & add(OptionSpec option);

  // `args` are the arguments after the program name.
  ParseOutcome parse(
    const std::vector<std::string> & args, std::ostream & out, std::ostream & err) const;
  // The same for main()'s arguments.
  ParseOutcome parse(int argc, const char * const * argv, std::ostream & out, std::ostream & err)
  const;

  // "usage: <program> [-h] --map-yaml PATH ...", wrapped at 78 columns, with a line break.
  std::string usage() const;
  // The whole help page, ending with a line break.
  std::string help() const;

private:
  std::string program_;
  std::string description_;
  std::string epilog_;
  std::vector<OptionSpec> options_;
};

}  // namespace korvane_route_builders
