/*
 * Turns an argument list into typed values stored by destination name, or into a usage error with
 * status 2. Options are declared first through add, which checks each declaration and fills in its
 * destination and placeholder. A parse then runs in three steps: every argument is classified as a
 * token, the tokens are assigned to options in order, and the result is checked for missing
 * options and leftover words. The usage and help texts are built from the same declarations.
 * Callers read the values through typed getters, which throw when the destination or the kind does
 * not match a declaration.
 */
#include "korvane_route_builders/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "korvane_route_builders/finite_numbers.hpp"

namespace korvane_route_builders
{
namespace
{

// Page width and help column of the generated usage and help texts.
constexpr std::size_t kWidth = 78;
constexpr std::size_t kMaxHelpPosition = 24;
constexpr std::size_t kIndent = 2;

// Declared options are numbered from 0 by their place in the list, so -1 cannot clash with one.
constexpr int kHelpOption = -1;

// A mistake in the arguments given by the user. The parser catches this type alone and turns it
// into a message; the logic_error and invalid_argument thrown here for mistakes in the program
// itself pass through to the caller.
class UsageError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// The kinds left out are the flags, whose stored value follows from the kind itself.
bool takes_value(OptionKind kind)
{
  return kind == OptionKind::kText || kind == OptionKind::kReal || kind == OptionKind::kInteger;
}

// "--map-yaml" becomes "map_yaml". The name must hold a character other than "-", or substr
// throws.
std::string default_dest(const std::string & name)
{
  std::string dest = name.substr(name.find_first_not_of('-'));
  std::replace(dest.begin(), dest.end(), '-', '_');
  return dest;
}

std::string upper(std::string text)
{
  for (char & ch : text) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return text;
}

std::string joined(const std::vector<std::string> & parts, const std::string & separator)
{
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += (i ? separator : "") + parts[i];
  }
  return text;
}

// A plain decimal negative number is a value, never an option name: "-" and digits, or "-",
// digits and a point followed by digits ("-5", "-0.5", "-.5"; not "-5." or "-1e3").
bool is_negative_number(const std::string & arg)
{
  const auto is_digit = [](char c) {return c >= '0' && c <= '9';};
  // An empty range counts as no digits, which is what rejects "-5.": its point is at 2 and the
  // range from 3 to 3 holds nothing.
  const auto all_digits = [&](std::size_t from, std::size_t to) {
      return from < to && std::all_of(arg.begin() + from, arg.begin() + to, is_digit);
    };
  if (arg.size() < 2 || arg[0] != '-') {
    return false;
  }
  const std::size_t point = arg.find('.');
  if (point == std::string::npos) {
    return all_digits(1, arg.size());
  }
  // For "-.5" the point is at 1, so no digits are asked for before it, and the range from 2 to 3
  // holds the "5".
  return (point == 1 || all_digits(1, point)) && all_digits(point + 1, arg.size());
}

// Fills lines greedily and collapses runs of white space, line breaks included, to one blank. A
// text without words gives no lines. The width must be above 0, or cutting a long word would never
// end.
std::vector<std::string> wrap_words(const std::string & text, std::size_t width)
{
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word; ) {
    // A word longer than the line is cut, as no break is possible inside it otherwise.
    while (word.size() > width) {
      words.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    words.push_back(word);
  }
  std::vector<std::string> lines;
  std::string line;
  for (const std::string & word : words) {
    // The 1 is the blank that would join the word to the line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

// One argument as the parser sees it: an option (index into the options, or kHelpOption),
// perhaps with a value joined by "=", or a plain word.
struct Token
{
  std::string arg;
  bool is_option = false;
  int option = 0;
  std::optional<std::string> joined_value;
  // Looks like an option but names none: never taken as a value.
  bool unknown_option = false;
  // Came after "--": a plain word that no option takes as its value.
  bool after_marker = false;
};

std::string option_label(const OptionSpec & option)
{
  return joined(option.names, "/");
}

// The options that `name` names, each with the name it matched: an exact name alone when
// there is one, otherwise every long name that begins with `name`.
std::vector<std::pair<int, std::string>> options_named(
  const std::string & name, const std::vector<OptionSpec> & options)
{
  std::vector<std::pair<int, std::string>> matches;
  bool exact = false;
  // An exact match throws away the prefix matches collected so far and blocks later ones, so with
  // "--map" and "--map-yaml" both declared, "--map" names the first whatever their order.
  auto consider = [&](int index, const std::string & candidate) {
      if (exact) {
        return;
      }
      if (candidate == name) {
        matches.assign(1, {index, candidate});
        // The length test keeps a bare "--", as in "--=x", from matching every long name. A name
        // with a single dash is never treated as an abbreviation.
        exact = true;
      } else if (name.size() > 2 && name.compare(0, 2, "--") == 0 &&
        candidate.compare(0, name.size(), name) == 0)
      {
        matches.emplace_back(index, candidate);
      }
    };
  consider(kHelpOption, "-h");
  consider(kHelpOption, "--help");
  for (std::size_t i = 0; i < options.size(); ++i) {
    for (const std::string & candidate : options[i].names) {
      consider(static_cast<int>(i), candidate);
    }
  }
  return matches;
}

// An argument that starts with "-" and comes before any "--": the option it names, an
// unknown option, or (a negative number, or text with a blank) a plain word.
Token option_token(const std::string & arg, const std::vector<OptionSpec> & options)
{
  Token token;
  token.arg = arg;
  // Only the first "=" splits, so "--output=a=b" carries the value "a=b". Without one, npos makes
  // the substr below take the whole argument.
  const std::size_t eq = arg.find('=');
  const std::vector<std::pair<int, std::string>> matches =
    options_named(arg.substr(0, eq), options);
  // Ambiguity is counted in options, not names: two names of one option that share a prefix still
  // point to a single option.
  std::set<int> matched_options;
  std::vector<std::string> matched_names;
  for (const auto & match : matches) {
    matched_options.insert(match.first);
    matched_names.push_back(match.second);
  }
  if (matched_options.size() > 1) {
    throw UsageError(
      "ambiguous option: " + arg + " could match " + joined(matched_names, ", "));
  }
  // Matching comes before the test for blanks, so "--output=a b" is still an option. A word such
  // as "-1e3" matches nothing and is no plain negative number, so it becomes an unknown option and
  // can reach an option as its value only when joined by "=".
  if (matched_options.size() == 1) {
    token.is_option = true;
    token.option = matches.front().first;
    if (eq != std::string::npos) {
      token.joined_value = arg.substr(eq + 1);
    }
  } else if (!is_negative_number(arg) && arg.find(' ') == std::string::npos) {
    token.unknown_option = true;
  }
  return token;
}

// Every argument is classified before any is consumed, so an ambiguous prefix is reported
// even after a help option.
std::vector<Token> classify(
  const std::vector<std::string> & args, const std::vector<OptionSpec> & options)
{
  std::vector<Token> tokens;
  bool after_marker = false;
  for (const std::string & arg : args) {
    // A lone "-" and an empty argument are plain words. After the marker everything is, a second
    // "--" included.
    if (after_marker || arg.size() < 2 || arg[0] != '-') {
      Token token;
      token.arg = arg;
      token.after_marker = after_marker;
      tokens.push_back(token);
      continue;
    }
    // The marker itself leaves no token; its effect lives on in the after_marker field of the
    // words behind it.
    if (arg == "--") {
      after_marker = true;
      continue;
    }
    tokens.push_back(option_token(arg, options));
  }
  return tokens;
}

// An option's value as the destination stores it: text as given, a finite real or a whole
// number.
OptionValue converted_value(
  const OptionSpec & option, const std::string & label, const std::string & value)
{
  // The type returned has to match the getter for the option's kind: text for text(), double for
  // real(), std::int64_t for integer(). Each getter throws when it finds another type.
  if (option.kind == OptionKind::kText) {
    return value;
  }
  if (option.kind == OptionKind::kReal) {
    const std::optional<double> number = finite_real_from_text(value);
    if (!number) {
      throw UsageError("argument " + label + ": invalid float value: '" + value + "'");
    }
    return *number;
  }
  const std::optional<std::int64_t> number = whole_number_from_text(value);
  if (!number) {
    throw UsageError("argument " + label + ": invalid int value: '" + value + "'");
  }
  return *number;
}

// The value of the option at tokens[t]: joined to it by "=", or the next argument when that
// is a plain word before any "--" (then `t` moves on to it).
std::string option_value(
  const std::vector<Token> & tokens, std::size_t & t, const std::string & label)
{
  const Token & token = tokens[t];
  // An empty joined value still counts: "--output=" stores an empty text and leaves the next
  // argument alone.
  if (token.joined_value) {
    return *token.joined_value;
  }
  if (t + 1 < tokens.size() && !tokens[t + 1].is_option &&
    !tokens[t + 1].unknown_option && !tokens[t + 1].after_marker)
  {
    // The caller's index now stands on the value, so its loop steps past it and the value is not
    // seen again as a leftover word.
    ++t;
    return tokens[t].arg;
  }
  throw UsageError("argument " + label + ": expected one argument");
}

// The options' values stored in argument order, up to a help option, which ends the
// assignment.
struct Assignment
{
  ParsedOptions parsed;
  // Holds option indexes rather than destinations, so neither a default nor another option with
  // the same destination makes an option count as given.
  std::set<int> seen;  // the options given
  std::vector<std::string> extras;  // plain words no option took
  // When true, assignment stopped early, and neither the values nor the leftovers are complete.
  bool help_requested = false;
};

Assignment assign(const std::vector<Token> & tokens, const std::vector<OptionSpec> & options)
{
  Assignment assigned;
  for (const OptionSpec & option : options) {
    // The first option declared for a destination gives its default.
    assigned.parsed.values.emplace(option.dest, option.default_value);
  }
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const Token & token = tokens[t];
    if (!token.is_option) {
      // Leftover words are collected rather than reported here, so a help option further on still
      // gets its turn.
      assigned.extras.push_back(token.arg);
      continue;
    }
    if (token.option == kHelpOption) {
      if (token.joined_value) {
        throw UsageError(
          "argument -h/--help: ignored explicit argument '" + *token.joined_value + "'");
      }
      assigned.help_requested = true;
      // Arguments before the help option have been converted by now, those after it are not:
      // "--help --robot-clearance x" shows the help, while the other order reports the bad value
      // if "x" is no number.
      return assigned;
    }
    const OptionSpec & option = options[static_cast<std::size_t>(token.option)];
    assigned.seen.insert(token.option);
    const std::string label = option_label(option);
    if (!takes_value(option.kind)) {
      if (token.joined_value) {
        throw UsageError(
          "argument " + label + ": ignored explicit argument '" + *token.joined_value + "'");
      }
      // True for kSetTrue and false for kSetFalse, so two opposite flags can share a destination,
      // and the later one on the command line wins.
      assigned.parsed.values[option.dest] = option.kind == OptionKind::kSetTrue;
      continue;
    }
    const std::string value = option_value(tokens, t, label);
    // Overwrites the default or an earlier value, so the last of several repeats counts.
    assigned.parsed.values[option.dest] = converted_value(option, label, value);
  }
  return assigned;
}

// Every required option given, and no word left over.
void check_complete(const Assignment & assigned, const std::vector<OptionSpec> & options)
{
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].required && !assigned.seen.count(static_cast<int>(i))) {
      missing.push_back(option_label(options[i]));
    }
  }
  // Missing options are reported before leftovers. A misspelled required option, such as
  // "--map-yml" for "--map-yaml", therefore shows up first as the missing one.
  if (!missing.empty()) {
    throw UsageError("the following arguments are required: " + joined(missing, ", "));
  }
  if (!assigned.extras.empty()) {
    throw UsageError("unrecognized arguments: " + joined(assigned.extras, " "));
  }
}

}  // namespace

// The base of the other option makers, which change the kind afterwards. The destination is left
// for add to derive from the name.
OptionSpec text_option(std::string name, std::string metavar, std::string help, bool required)
{
  OptionSpec option;
  option.names = {std::move(name)};
  option.kind = OptionKind::kText;
  option.metavar = std::move(metavar);
  option.help = std::move(help);
  option.required = required;
  return option;
}

OptionSpec real_option(
  std::string name, std::string metavar, std::string help, std::optional<double> default_value)
{
  OptionSpec option = text_option(std::move(name), std::move(metavar), std::move(help));
  option.kind = OptionKind::kReal;
  // Unwrapped first, so that the stored default is a plain double, the type real() looks for.
  if (default_value) {
    option.default_value = *default_value;
  }
  return option;
}

OptionSpec integer_option(
  std::string name, std::string metavar, std::string help,
  std::optional<std::int64_t> default_value)
{
  OptionSpec option = text_option(std::move(name), std::move(metavar), std::move(help));
  option.kind = OptionKind::kInteger;
  if (default_value) {
    option.default_value = *default_value;
  }
  return option;
}

// The destination is given explicitly so that a flag setting true and one setting false can share
// it. When they do, the default of the one added first applies. The empty placeholder is never
// printed, since flags take no value.
OptionSpec flag_option(
  std::string name, std::string dest, bool sets, bool default_value, std::string help)
{
  OptionSpec option = text_option(std::move(name), "", std::move(help));
  option.kind = sets ? OptionKind::kSetTrue : OptionKind::kSetFalse;
  option.dest = std::move(dest);
  option.default_value = default_value;
  return option;
}

// An empty result means that the option has neither a value nor a default. An unknown destination
// or one of another kind is a mistake in the calling code and throws std::logic_error. The test
// for "no value" comes before the type test because an unset option of any kind looks the same.
std::optional<std::string> ParsedOptions::text(const std::string & dest) const
{
  const auto it = values.find(dest);
  if (it == values.end()) {
    throw std::logic_error("no option stores into " + dest);
  }
  if (std::holds_alternative<std::monostate>(it->second)) {
    return std::nullopt;
  }
  if (!std::holds_alternative<std::string>(it->second)) {
    throw std::logic_error(dest + " does not hold text");
  }
  return std::get<std::string>(it->second);
}

// Works as text() does. Whole numbers are not widened: reading an integer option through this
// getter throws.
std::optional<double> ParsedOptions::real(const std::string & dest) const
{
  const auto it = values.find(dest);
  if (it == values.end()) {
    throw std::logic_error("no option stores into " + dest);
  }
  if (std::holds_alternative<std::monostate>(it->second)) {
    return std::nullopt;
  }
  if (!std::holds_alternative<double>(it->second)) {
    throw std::logic_error(dest + " does not hold a real");
  }
  return std::get<double>(it->second);
}

// Works as text() does, and does not round: a destination that holds a real throws.
std::optional<std::int64_t> ParsedOptions::integer(const std::string & dest) const
{
  const auto it = values.find(dest);
  if (it == values.end()) {
    throw std::logic_error("no option stores into " + dest);
  }
  if (std::holds_alternative<std::monostate>(it->second)) {
    return std::nullopt;
  }
  if (!std::holds_alternative<std::int64_t>(it->second)) {
    throw std::logic_error(dest + " does not hold an integer");
  }
  return std::get<std::int64_t>(it->second);
}

// Options made by flag_option carry a default, so for them the result is not empty after a
// successful parse.
std::optional<bool> ParsedOptions::flag(const std::string & dest) const
{
  const auto it = values.find(dest);
  if (it == values.end()) {
    throw std::logic_error("no option stores into " + dest);
  }
  if (std::holds_alternative<std::monostate>(it->second)) {
    return std::nullopt;
  }
  if (!std::holds_alternative<bool>(it->second)) {
    throw std::logic_error(dest + " does not hold a flag");
  }
  return std::get<bool>(it->second);
}

// Does not throw for an unknown destination but returns false. A default counts as a value, so
// true does not prove that the user gave the option.
bool ParsedOptions::has(const std::string & dest) const
{
  const auto it = values.find(dest);
  return it != values.end() && !std::holds_alternative<std::monostate>(it->second);
}

CommandLineParser::CommandLineParser(
  std::string program, std::string description, std::string epilog)
: program_(std::move(program)), description_(std::move(description)),
  epilog_(std::move(epilog)) {}

// The option is stored only after every check has passed, so a refused declaration leaves the
// parser as it was. Returning the parser lets calls be chained.
CommandLineParser & CommandLineParser::add(OptionSpec option)
{
  if (option.names.empty()) {
    throw std::invalid_argument("an option needs a name");
  }
  for (const std::string & name : option.names) {
    // Prefix matching and the derived destination both build on the two dashes, and the length
    // test refuses a bare "--", which is the end-of-options marker.
    if (name.size() < 3 || name.compare(0, 2, "--") != 0) {
      throw std::invalid_argument("option names start with --: " + name);
    }
    if (name == "--help") {
      throw std::invalid_argument("--help is the parser's own option");
    }
    for (const OptionSpec & other : options_) {
      if (std::find(other.names.begin(), other.names.end(), name) != other.names.end()) {
        throw std::invalid_argument("option declared twice: " + name);
      }
    }
  }
  // The destination must be settled first, since the placeholder and the kind check below use it:
  // "--map-yaml" gives "map_yaml" and then "MAP_YAML".
  if (option.dest.empty()) {
    option.dest = default_dest(option.names.front());
  }
  if (option.metavar.empty()) {
    option.metavar = upper(option.dest);
  }
  // Both flag kinds store a bool and may share a destination. Other kinds may not mix, because the
  // type found there would then depend on which option was given.
  const bool is_flag = !takes_value(option.kind);
  for (const OptionSpec & other : options_) {
    const bool same_kind = other.kind == option.kind ||
      (is_flag && !takes_value(other.kind));
    if (other.dest == option.dest && !same_kind) {
      throw std::invalid_argument("options of different kinds store into " + option.dest);
    }
  }
  options_.push_back(std::move(option));
  return *this;
}

std::string CommandLineParser::usage() const
{
  std::vector<std::string> parts = {"[-h]"};
  for (const OptionSpec & option : options_) {
    // Hidden options are missing from the texts only; they are parsed like the others.
    if (option.hidden) {
      continue;
    }
    std::string part = option.names.front();
    if (takes_value(option.kind)) {
      part += " " + option.metavar;
    }
    parts.push_back(option.required ? part : "[" + part + "]");
  }
  const std::string prefix = "usage: ";
  const std::string one_line = prefix + program_ + " " + joined(parts, " ");
  if (one_line.size() <= kWidth) {
    return one_line + "\n";
  }
  // Continuation lines start under the first option; a long program name gets a line of
  // its own and the options go under it. `fill` puts words on lines of kWidth columns: the
  // first line has `used` columns taken already, the others start after `indent` spaces
  // (not included in the returned lines).
  auto fill = [](const std::vector<std::string> & words, std::size_t indent, std::size_t used) {
      std::vector<std::string> lines(1);
      // One less than the columns taken, because the loop adds a blank for every word and the
      // first has none. With 7 columns used, a word of 5 gives 6 + 5 + 1 = 12, the true length.
      // The column counts passed in must be at least 1, or this would wrap around.
      std::size_t length = used - 1;
      for (const std::string & word : words) {
        // A line without words takes the next word whatever its length, so no line stays empty.
        if (!lines.back().empty() && length + 1 + word.size() > kWidth) {
          lines.emplace_back();
          length = indent - 1;
        }
        lines.back() += (lines.back().empty() ? "" : " ") + word;
        length += word.size() + 1;
      }
      return lines;
    };
  std::vector<std::string> lines;
  std::size_t indent = prefix.size();
  // The limit is 58 columns, 7 of them for the prefix, so program names of up to 51 characters
  // share their line with options.
  if (prefix.size() + program_.size() <= kWidth * 3 / 4) {
    std::vector<std::string> words = {program_};
    words.insert(words.end(), parts.begin(), parts.end());
    indent = prefix.size() + program_.size() + 1;
    lines = fill(words, indent, prefix.size());
  } else {
    // The first line of options is a continuation line here too, so its indent counts as already
    // used.
    lines = fill(parts, indent, indent);
    lines.insert(lines.begin(), program_);
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    lines[i] = std::string(indent, ' ') + lines[i];
  }
  return prefix + joined(lines, "\n") + "\n";
}

std::string CommandLineParser::help() const
{
  struct Entry
  {
    std::string invocation;
    std::string help;
  };
  std::vector<Entry> entries = {{"-h, --help", "show this help message and exit"}};
  for (const OptionSpec & option : options_) {
    if (option.hidden) {
      continue;
    }
    std::vector<std::string> forms;
    for (const std::string & name : option.names) {
      forms.push_back(takes_value(option.kind) ? name + " " + option.metavar : name);
    }
    entries.push_back({joined(forms, ", "), option.help});
  }
  std::size_t longest = 0;
  for (const Entry & entry : entries) {
    longest = std::max(longest, entry.invocation.size() + kIndent);
  }
  // Two blanks separate the longest invocation from the help column, up to the limit. With "-h,
  // --help" alone the column is 10 + 2 + 2 = 14. The built-in help entry keeps it at 14 or more,
  // so the subtractions below cannot wrap around.
  const std::size_t help_position = std::min(longest + 2, kMaxHelpPosition);
  const std::size_t help_width = std::max<std::size_t>(kWidth - help_position, 11);
  // At the largest help column, 24, this is 20. "--min-voronoi-clearance M" has 25 characters, so
  // its help starts on the next line.
  const std::size_t invocation_width = help_position - kIndent - 2;

  std::string text = usage() + "\n";
  if (!description_.empty()) {
    text += description_ + (description_.back() == '\n' ? "" : "\n") + "\n";
  }
  text += "options:\n";
  for (const Entry & entry : entries) {
    const std::vector<std::string> lines = wrap_words(entry.help, help_width);
    std::string line = std::string(kIndent, ' ') + entry.invocation;
    std::size_t first = 0;
    // An option without help text is listed by its invocation alone; lines[0] below needs at least
    // one line.
    if (lines.empty()) {
      text += line + "\n";
      continue;
    }
    if (entry.invocation.size() <= invocation_width) {
      // Pads the invocation with blanks so that the help text starts in its column.
      line.resize(help_position, ' ');
      text += line + lines[0] + "\n";
      first = 1;
    } else {
      text += line + "\n";
    }
    for (std::size_t i = first; i < lines.size(); ++i) {
      text += std::string(help_position, ' ') + lines[i] + "\n";
    }
  }
  if (!epilog_.empty()) {
    text += "\n" + epilog_ + (epilog_.back() == '\n' ? "" : "\n");
  }
  return text;
}

ParseOutcome CommandLineParser::parse(
  int argc, const char * const * argv, std::ostream & out, std::ostream & err) const
{
  std::vector<std::string> args;
  // Skips argv[0], the program's own name; the name shown in messages is the one given to the
  // constructor.
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return parse(args, out, err);
}

// Gives the values with status 0, no values with status 0 after printing the help, or no values
// with status 2 after a usage error. The status alone does not tell whether there are values to
// run with.
ParseOutcome CommandLineParser::parse(
  const std::vector<std::string> & args, std::ostream & out, std::ostream & err) const
{
  try {
    const std::vector<Token> tokens = classify(args, options_);
    Assignment assigned = assign(tokens, options_);
    // Comes before the completeness check, so asking for help works without the required options.
    if (assigned.help_requested) {
      out << help();
      return ParseOutcome{std::nullopt, 0};
    }
    check_complete(assigned, options_);
    return ParseOutcome{std::move(assigned.parsed), 0};
  } catch (const UsageError & e) {
    err << usage() << program_ << ": error: " << e.what() << "\n";
    return ParseOutcome{std::nullopt, 2};
  }
}

}  // namespace korvane_route_builders
