#include "rclcpp/detail/ros_arguments.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rcl/error_handling.h"
#include "rcl/types.h"
#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/allocator.h"
#include "rcutils/logging.h"

namespace rclcpp
{
namespace detail
{

namespace
{

// ---------------------------------------------------------------------------------------------
// Typing of YAML values, shared by params files and `-p` rules. rcl types plain scalars itself
// rather than by YAML 1.1 or 1.2: its own boolean words, integers as strtoll() reads them in any
// base (so 010 is 8 and 0x10 is 16), then doubles as strtod() reads them, else strings. Quoted
// scalars are always strings, and a list holds one type only.

const char * const kTrueWords[] = {
  "Y", "y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
const char * const kFalseWords[] = {
  "N", "n", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};

bool
is_one_of(const std::string & text, const char * const (&words)[11])
{
  for (const char * word : words) {
    if (text == word) {
      return true;
    }
  }
  return false;
}

std::optional<double>
special_double(const std::string & text)
{
  static const std::map<std::string, double> kSpecial{
    {".nan", std::numeric_limits<double>::quiet_NaN()},
    {".NaN", std::numeric_limits<double>::quiet_NaN()},
    {".NAN", std::numeric_limits<double>::quiet_NaN()},
    {".inf", std::numeric_limits<double>::infinity()},
    {".Inf", std::numeric_limits<double>::infinity()},
    {".INF", std::numeric_limits<double>::infinity()},
    {"+.inf", std::numeric_limits<double>::infinity()},
    {"+.Inf", std::numeric_limits<double>::infinity()},
    {"+.INF", std::numeric_limits<double>::infinity()},
    {"-.inf", -std::numeric_limits<double>::infinity()},
    {"-.Inf", -std::numeric_limits<double>::infinity()},
    {"-.INF", -std::numeric_limits<double>::infinity()},
  };
  auto it = kSpecial.find(text);
  if (it == kSpecial.end()) {
    return std::nullopt;
  }
  return it->second;
}

// The text of a scalar as written, and whether it was quoted (or tagged !!str).
struct ScalarText
{
  std::string text;
  bool is_string;
  int line;
};

// yaml-cpp reads `~` and `null` as null; rcl has no null and keeps them as the strings they are.
// An empty value is a null too, so the source at the node's mark tells which one it was.
std::string
null_text(const YAML::Node & node, const std::string & source)
{
  const auto pos = node.Mark().pos;
  if (pos < 0 || static_cast<size_t>(pos) >= source.size()) {
    return "";
  }
  for (const char * token : {"~", "null", "Null", "NULL"}) {
    const size_t length = std::strlen(token);
    if (source.compare(static_cast<size_t>(pos), length, token) != 0) {
      continue;
    }
    size_t after = static_cast<size_t>(pos) + length;
    if (after < source.size() && std::strchr(" \t\r\n,]}#", source[after]) == nullptr) {
      continue;
    }
    // A key of the next line is where an empty value's mark points.
    while (after < source.size() && (source[after] == ' ' || source[after] == '\t')) {
      ++after;
    }
    if (after < source.size() && source[after] == ':') {
      return "";
    }
    return token;
  }
  return "";
}

ScalarText
scalar_text(const YAML::Node & node, const std::string & source)
{
  const int line = node.Mark().line + 1;
  if (node.IsNull()) {
    return ScalarText{null_text(node, source), false, line};
  }
  // yaml-cpp tags plain scalars "?" and quoted ones "!".
  const std::string & tag = node.Tag();
  const bool is_string = tag == "!" || tag == "tag:yaml.org,2002:str";
  return ScalarText{node.Scalar(), is_string, line};
}

rclcpp::ParameterValue
type_scalar(const ScalarText & scalar)
{
  const std::string & text = scalar.text;
  if (scalar.is_string) {
    return rclcpp::ParameterValue(text);
  }
  if (text.empty()) {
    throw ParameterParseError("No value at line " + std::to_string(scalar.line));
  }
  if (is_one_of(text, kTrueWords)) {
    return rclcpp::ParameterValue(true);
  }
  if (is_one_of(text, kFalseWords)) {
    return rclcpp::ParameterValue(false);
  }
  char * end = nullptr;
  errno = 0;
  const long long integer = std::strtoll(text.c_str(), &end, 0);  // NOLINT(runtime/int)
  if (errno == 0 && end != text.c_str() && *end == '\0') {
    return rclcpp::ParameterValue(static_cast<int64_t>(integer));
  }
  if (auto special = special_double(text)) {
    return rclcpp::ParameterValue(*special);
  }
  end = nullptr;
  errno = 0;
  const double real = std::strtod(text.c_str(), &end);
  if (errno == 0 && end != text.c_str() && *end == '\0') {
    return rclcpp::ParameterValue(real);
  }
  return rclcpp::ParameterValue(text);
}

const char *
type_word(rclcpp::ParameterType type)
{
  switch (type) {
    case rclcpp::PARAMETER_BOOL:
      return "bool";
    case rclcpp::PARAMETER_INTEGER:
      return "integer";
    case rclcpp::PARAMETER_DOUBLE:
      return "double";
    default:
      return "string";
  }
}

// The value of one parameter: a scalar, or a list of scalars of one type (an empty list has no
// value). An empty value's mark is where the next token starts, so the caller gives its line.
ParameterOverridesByNode::Value
type_yaml_value(const YAML::Node & node, const std::string & source, int line_of_value)
{
  if (node.IsMap()) {
    throw ParameterParseError(
            "A parameter value must be a scalar or a sequence, at line " +
            std::to_string(node.Mark().line + 1));
  }
  if (!node.IsSequence()) {
    ScalarText scalar = scalar_text(node, source);
    if (node.IsNull()) {
      scalar.line = line_of_value;
    }
    return type_scalar(scalar);
  }
  if (node.size() == 0) {
    return std::nullopt;
  }
  std::vector<rclcpp::ParameterValue> items;
  items.reserve(node.size());
  for (const YAML::Node & element : node) {
    if (element.IsMap() || element.IsSequence()) {
      throw ParameterParseError(
              "Sequences can only hold scalars, at line " +
              std::to_string(element.Mark().line + 1));
    }
    items.push_back(type_scalar(scalar_text(element, source)));
    if (items.back().get_type() != items.front().get_type()) {
      throw ParameterParseError(
              std::string("Sequence should be of same type. Value type '") +
              type_word(items.back().get_type()) + "' do not belong at line_num " +
              std::to_string(element.Mark().line + 1));
    }
  }
  switch (items.front().get_type()) {
    case rclcpp::PARAMETER_BOOL: {
        std::vector<bool> values;
        for (const auto & item : items) {
          values.push_back(item.get<bool>());
        }
        return rclcpp::ParameterValue(values);
      }
    case rclcpp::PARAMETER_INTEGER: {
        std::vector<int64_t> values;
        for (const auto & item : items) {
          values.push_back(item.get<int64_t>());
        }
        return rclcpp::ParameterValue(values);
      }
    case rclcpp::PARAMETER_DOUBLE: {
        std::vector<double> values;
        for (const auto & item : items) {
          values.push_back(item.get<double>());
        }
        return rclcpp::ParameterValue(values);
      }
    default: {
        std::vector<std::string> values;
        for (const auto & item : items) {
          values.push_back(item.get<std::string>());
        }
        return rclcpp::ParameterValue(values);
      }
  }
}

// What rcl's YAML parser refuses and yaml-cpp takes, found by a walk over the events of every
// document:
// - a ',' where a block node's content should be: yaml-cpp starts an empty document at that
//   spot, again and again without reading on (so Load() takes ", a" for an empty file and
//   "a: 1\n---\n, b" for its first document alone), so a document that starts where the one
//   before it started is refused;
// - aliases, which rcl does not support (yaml-cpp even builds a node that holds itself from an
//   alias inside its own anchor).
class RclYamlCheck : public YAML::EventHandler
{
public:
  void OnDocumentStart(const YAML::Mark & mark) override
  {
    if (documents_ > 0 && mark.pos == last_start_) {
      throw ParameterParseError(
              "Error parsing a event near line " + std::to_string(mark.line + 1) +
              ": did not find expected node content");
    }
    ++documents_;
    last_start_ = mark.pos;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark &, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark & mark, YAML::anchor_t) override
  {
    throw ParameterParseError("Will not support aliasing at line " + std::to_string(mark.line + 1));
  }
  void OnScalar(
    const YAML::Mark &, const std::string &, YAML::anchor_t, const std::string &) override {}
  void OnSequenceStart(
    const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(
    const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

private:
  int documents_ = 0;
  int last_start_ = 0;
};

YAML::Node
load_yaml(const std::string & source)
{
  try {
    std::istringstream stream(source);
    YAML::Parser parser(stream);
    RclYamlCheck check;
    while (parser.HandleNextDocument(check)) {
    }
    return YAML::Load(source);
  } catch (const YAML::Exception & ex) {
    throw ParameterParseError(
            "Error parsing a event near line " + std::to_string(ex.mark.line + 1) + ": " + ex.msg);
  }
}

// ---------------------------------------------------------------------------------------------
// Node keys.

// The '/'-separated tokens of a name; a leading '/' starts no token.
std::vector<std::string>
name_tokens(const std::string & name)
{
  std::vector<std::string> tokens;
  size_t start = (!name.empty() && name[0] == '/') ? 1 : 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    tokens.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// rcl takes a node key only as node names and namespaces: tokens of letters, digits,
// underscores and the wildcards, no empty token (no "//", no trailing '/').
bool
is_node_key(const std::string & key)
{
  if (key.empty()) {
    return false;
  }
  for (const std::string & token : name_tokens(key)) {
    if (token.empty() ||
      token.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_*") != std::string::npos)
    {
      return false;
    }
  }
  return true;
}

// Whether the key's tokens match the name's: `*` stands for one token, `**` for any number of
// them, and any other token (a partial one like `no*` too) only for itself. matches[n] tells
// whether the key's tokens from the current one on match the name's tokens from n on.
bool
tokens_match(const std::vector<std::string> & key, const std::vector<std::string> & name)
{
  std::vector<char> matches(name.size() + 1, 0);
  matches[name.size()] = 1;
  for (size_t k = key.size(); k-- > 0; ) {
    std::vector<char> before(name.size() + 1, 0);
    for (size_t n = name.size() + 1; n-- > 0; ) {
      if (key[k] == "**") {
        before[n] = matches[n] || (n < name.size() && before[n + 1]);
      } else {
        before[n] = n < name.size() && (key[k] == "*" || key[k] == name[n]) && matches[n + 1];
      }
    }
    matches = std::move(before);
  }
  return matches[0];
}

// Keys without a leading '/' are taken from the root namespace.
bool
node_key_matches(const std::string & node_key, const std::string & node_fqn)
{
  return tokens_match(name_tokens(node_key), name_tokens(node_fqn));
}

std::string
with_leading_slash(const std::string & node_key)
{
  return (!node_key.empty() && node_key[0] == '/') ? node_key : "/" + node_key;
}

// ---------------------------------------------------------------------------------------------
// Rules.

// Names as rcl's lexer takes them: tokens of letters, digits and "_", joined by "." or "/",
// scanned once per character (a backtracking pattern engine recurses once per character and
// runs out of stack on an argument of a few tens of thousands of characters).
bool
is_token_char(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool
is_token(std::string_view text)
{
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// The pieces of `text` between `separator`s, every one of which `piece` takes.
template<typename Piece>
bool
joined(std::string_view text, char separator, Piece piece)
{
  for (;;) {
    const size_t end = text.find(separator);
    if (!piece(text.substr(0, end))) {
      return false;
    }
    if (end == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(end + 1);
  }
}

// A name without its leading "~/" or "/".
std::string_view
without_root(std::string_view name)
{
  if (name.substr(0, 2) == "~/") {
    return name.substr(2);
  }
  return name.substr(0, 1) == "/" ? name.substr(1) : name;
}

// A parameter or logger name: tokens joined by ".".
bool
is_dotted_name(std::string_view name)
{
  return joined(name, '.', is_token);
}

// The name a remapping rule matches: "~", or tokens joined by "/" after an optional "~/" or
// "/".
bool
is_match_name(std::string_view name)
{
  return name == "~" || joined(without_root(name), '/', is_token);
}

// A replacement name: as a match name, whose pieces may also be substitutions ("{node}").
bool
is_replacement_name(std::string_view name)
{
  const auto piece = [](std::string_view text) {
      return is_token(text) || (text.size() >= 3 && text.front() == '{' && text.back() == '}' &&
             is_token(text.substr(1, text.size() - 2)));
    };
  return name == "~" || joined(without_root(name), '/', piece);
}

// A namespace replacement: "/" or "/" and tokens joined by "/".
bool
is_namespace_replacement(std::string_view name)
{
  return name == "/" || (name.substr(0, 1) == "/" && joined(name.substr(1), '/', is_token));
}

// A rule that cannot be parsed; what() tells why.
class RuleError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Splits "[node:]rest:=value" into its node prefix, rest and value.
struct RuleParts
{
  std::optional<std::string> node_name;
  std::string name;
  std::string value;
};

RuleParts
split_rule(const std::string & rule)
{
  const size_t separator = rule.find(":=");
  if (separator == std::string::npos) {
    throw RuleError("Expected ':=' in the rule");
  }
  RuleParts parts;
  parts.name = rule.substr(0, separator);
  parts.value = rule.substr(separator + 2);
  const size_t colon = parts.name.find(':');
  if (colon != std::string::npos && parts.name.compare(colon, 3, "://") != 0) {
    const std::string prefix = parts.name.substr(0, colon);
    if (!is_token(prefix)) {
      throw RuleError("Invalid node name prefix '" + prefix + "'");
    }
    parts.node_name = prefix;
    parts.name = parts.name.substr(colon + 1);
  }
  return parts;
}

RosArguments::RemapRule
parse_remap_rule(const std::string & text)
{
  const RuleParts parts = split_rule(text);
  RosArguments::RemapRule rule;
  rule.node_name = parts.node_name;
  rule.replacement = parts.value;
  if (parts.name == "__node" || parts.name == "__name") {
    rule.kind = RosArguments::RemapRule::Kind::NodeName;
    if (!is_token(parts.value)) {
      throw RuleError("Invalid node name replacement '" + parts.value + "'");
    }
    return rule;
  }
  if (parts.name == "__ns") {
    rule.kind = RosArguments::RemapRule::Kind::Namespace;
    if (!is_namespace_replacement(parts.value)) {
      throw RuleError(
              "Namespace not remapped to a fully qualified name (found: " + parts.value + ")");
    }
    return rule;
  }
  rule.kind = RosArguments::RemapRule::Kind::Name;
  std::string match = parts.name;
  const std::string topic_scheme = "rostopic://";
  const std::string service_scheme = "rosservice://";
  if (match.rfind(topic_scheme, 0) == 0) {
    rule.applies_to_services = false;
    match = match.substr(topic_scheme.size());
  } else if (match.rfind(service_scheme, 0) == 0) {
    rule.applies_to_topics = false;
    match = match.substr(service_scheme.size());
  }
  if (!is_match_name(match)) {
    throw RuleError("Invalid name to remap '" + match + "'");
  }
  if (!is_replacement_name(parts.value)) {
    throw RuleError("Invalid replacement name '" + parts.value + "'");
  }
  rule.match = match;
  return rule;
}

int
parse_severity(const std::string & level)
{
  int severity = 0;
  if (rcutils_logging_severity_level_from_string(
      level.c_str(), rcutils_get_default_allocator(), &severity) != RCUTILS_RET_OK)
  {
    rcutils_reset_error();
    throw RuleError("Argument does not use a valid severity level: '" + level + "'");
  }
  return severity;
}

std::pair<std::string, int>
parse_log_level_rule(const std::string & text)
{
  const size_t separator = text.find(":=");
  if (separator == std::string::npos) {
    return {"", parse_severity(text)};
  }
  const std::string logger = text.substr(0, separator);
  if (!is_dotted_name(logger)) {
    throw RuleError("Invalid logger name '" + logger + "'");
  }
  return {logger, parse_severity(text.substr(separator + 2))};
}

[[noreturn]] void
throw_invalid_ros_args(const std::string & prefix, const std::string & message, int line)
{
  rcl_error_state_t state{};
  std::strncpy(state.message, message.c_str(), sizeof(state.message) - 1);
  std::strncpy(state.file, __FILE__, sizeof(state.file) - 1);
  state.line_number = static_cast<uint64_t>(line);
  throw rclcpp::exceptions::RCLInvalidROSArgsError(
          RCL_RET_INVALID_ROS_ARGS, &state, prefix.empty() ? "" : prefix + ": ");
}

bool
is_flag(const std::string & arg, const char * short_flag, const char * long_flag)
{
  return (short_flag != nullptr && arg == short_flag) || arg == long_flag;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// ParameterOverridesByNode

void
ParameterOverridesByNode::set(const std::string & node_key, const std::string & name, Value value)
{
  auto entry = std::find_if(
    entries_.begin(), entries_.end(),
    [&node_key](const Entry & e) {return e.node_key == node_key;});
  if (entry == entries_.end()) {
    entries_.push_back(Entry{node_key, {}});
    entry = std::prev(entries_.end());
  }
  auto parameter = std::find_if(
    entry->parameters.begin(), entry->parameters.end(),
    [&name](const std::pair<std::string, Value> & p) {return p.first == name;});
  if (parameter == entry->parameters.end()) {
    entry->parameters.emplace_back(name, std::move(value));
  } else {
    parameter->second = std::move(value);
  }
}

void
ParameterOverridesByNode::load_value(
  const std::string & node_key, const std::string & name, const std::string & yaml)
{
  const YAML::Node node = load_yaml(yaml);
  set(node_key, name, type_yaml_value(node, yaml, 1));
}

void
ParameterOverridesByNode::load_params_file(const std::string & path)
{
  std::ifstream file(path);
  if (!file) {
    throw ParameterParseError("Error opening YAML file");
  }
  // A folder opens but cannot be read; the stream then throws from inside the iterator.
  std::string source;
  try {
    source.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure &) {
    throw ParameterParseError("Error reading YAML file");
  }
  if (file.bad()) {
    throw ParameterParseError("Error reading YAML file");
  }
  const YAML::Node root = load_yaml(source);
  if (root.IsNull()) {
    return;
  }
  if (!root.IsMap()) {
    throw ParameterParseError("The parameters file must hold a map of node names");
  }

  ParameterOverridesByNode loaded = *this;

  // Maps above `ros__parameters` are namespaces and node names, joined with '/'; maps below it
  // are parameter name prefixes, joined with '.'.
  std::function<void(const YAML::Node &, const std::string &, const std::string &)> add_parameters =
    [&](const YAML::Node & map, const std::string & node_key, const std::string & prefix) {
      for (const auto & item : map) {
        const std::string name =
          prefix.empty() ? item.first.Scalar() : prefix + "." + item.first.Scalar();
        if (item.second.IsMap()) {
          add_parameters(item.second, node_key, name);
        } else {
          loaded.set(
            node_key, name, type_yaml_value(item.second, source, item.first.Mark().line + 1));
        }
      }
    };
  std::function<void(const YAML::Node &, const std::string &)> add_nodes =
    [&](const YAML::Node & map, const std::string & node_key) {
      for (const auto & item : map) {
        const std::string key = item.first.Scalar();
        const int line = item.first.Mark().line + 1;
        if (key == "ros__parameters") {
          if (node_key.empty()) {
            throw ParameterParseError(
                    "There are no node names before ros__parameters at line " +
                    std::to_string(line));
          }
          if (!item.second.IsMap()) {
            throw ParameterParseError(
                    "ros__parameters must hold a map of parameters, at line " +
                    std::to_string(line));
          }
          add_parameters(item.second, node_key, "");
        } else if (!is_node_key(key)) {
          throw ParameterParseError(
                  "Invalid node name or namespace '" + key + "' at line " + std::to_string(line));
        } else if (item.second.IsMap()) {
          add_nodes(item.second, node_key.empty() ? key : node_key + "/" + key);
        } else {
          throw ParameterParseError(
                  "Cannot have a value before ros__parameters at line " + std::to_string(line));
        }
      }
    };
  add_nodes(root, "");
  *this = std::move(loaded);
}

std::vector<rclcpp::Parameter>
ParameterOverridesByNode::matching_parameters(const std::string & node_fqn) const
{
  std::vector<rclcpp::Parameter> parameters;
  for (const Entry & entry : entries_) {
    if (!node_key_matches(entry.node_key, node_fqn)) {
      continue;
    }
    for (const auto & name_and_value : entry.parameters) {
      if (!name_and_value.second) {
        throw rclcpp::exceptions::InvalidParameterValueException(
                "parameter_value_from failed for parameter '" + name_and_value.first +
                "': No parameter value set");
      }
      parameters.emplace_back(name_and_value.first, *name_and_value.second);
    }
  }
  return parameters;
}

std::map<std::string, rclcpp::ParameterValue>
ParameterOverridesByNode::for_node(const std::string & node_fqn) const
{
  std::map<std::string, rclcpp::ParameterValue> values;
  for (const rclcpp::Parameter & parameter : matching_parameters(node_fqn)) {
    values[parameter.get_name()] = parameter.get_parameter_value();
  }
  return values;
}

std::vector<std::pair<std::string, std::vector<rclcpp::Parameter>>>
ParameterOverridesByNode::entries() const
{
  std::vector<std::pair<std::string, std::vector<rclcpp::Parameter>>> result;
  for (const Entry & entry : entries_) {
    std::vector<rclcpp::Parameter> parameters;
    for (const auto & name_and_value : entry.parameters) {
      if (!name_and_value.second) {
        throw rclcpp::exceptions::InvalidParameterValueException(
                "parameter_value_from failed for parameter '" + name_and_value.first +
                "': No parameter value set");
      }
      parameters.emplace_back(name_and_value.first, *name_and_value.second);
    }
    result.emplace_back(with_leading_slash(entry.node_key), std::move(parameters));
  }
  return result;
}

// -------------------------------------------------------------------------------------------------
// RosArguments

RosArguments
RosArguments::parse(const std::vector<std::string> & args, const std::string & error_prefix)
{
  RosArguments parsed;
  std::vector<std::string> unknown;
  bool in_ros_section = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string & arg = args[i];
    if (!in_ros_section) {
      if (arg == "--ros-args") {
        in_ros_section = true;
      } else {
        parsed.non_ros_arguments_.push_back(arg);
      }
      continue;
    }
    if (arg == "--ros-args") {
      continue;
    }
    if (arg == "--") {
      in_ros_section = false;
      continue;
    }
    const bool has_value = i + 1 < args.size();
    const std::string value = has_value ? args[i + 1] : "";

    if (is_flag(arg, "-r", "--remap")) {
      if (!has_value) {
        throw_invalid_ros_args(
          error_prefix, "Couldn't parse trailing remap flag: '" + arg + "'. No remap rule found.",
          __LINE__);
      }
      try {
        parsed.remap_rules_.push_back(parse_remap_rule(value));
      } catch (const RuleError & ex) {
        throw_invalid_ros_args(
          error_prefix,
          "Couldn't parse remap rule: '" + arg + " " + value + "'. Error: " + ex.what(),
          __LINE__);
      }
      ++i;
    } else if (is_flag(arg, "-p", "--param")) {
      if (!has_value) {
        throw_invalid_ros_args(
          error_prefix,
          "Couldn't parse trailing parameter flag: '" + arg + "'. No parameter rule found.",
          __LINE__);
      }
      try {
        const RuleParts parts = split_rule(value);
        if (!is_dotted_name(parts.name)) {
          throw RuleError("Invalid parameter name '" + parts.name + "'");
        }
        parsed.parameter_overrides_.load_value(
          parts.node_name ? *parts.node_name : "/**", parts.name, parts.value);
      } catch (const std::runtime_error & ex) {
        throw_invalid_ros_args(
          error_prefix,
          "Couldn't parse parameter override rule: '" + arg + " " + value + "'. Error: " +
          ex.what(),
          __LINE__);
      }
      ++i;
    } else if (arg == "--params-file") {
      if (!has_value) {
        throw_invalid_ros_args(
          error_prefix,
          "Couldn't parse trailing " + arg + " flag. No file path provided.", __LINE__);
      }
      try {
        parsed.parameter_overrides_.load_params_file(value);
      } catch (const ParameterParseError & ex) {
        throw_invalid_ros_args(
          error_prefix,
          "Couldn't parse params file: '" + arg + " " + value + "'. Error: " + ex.what(),
          __LINE__);
      }
      ++i;
    } else if (arg == "--log-level") {
      if (!has_value) {
        throw_invalid_ros_args(
          error_prefix,
          "Couldn't parse trailing log level flag: '" + arg + "'. No log level found.", __LINE__);
      }
      try {
        parsed.log_levels_.push_back(parse_log_level_rule(value));
      } catch (const RuleError & ex) {
        throw_invalid_ros_args(
          error_prefix,
          "Couldn't parse log level rule: '" + arg + " " + value + "'. Error: " + ex.what(),
          __LINE__);
      }
      ++i;
    } else if (arg == "--log-config-file" || is_flag(arg, "-e", "--enclave")) {
      // Accepted as rcl does; nothing here reads them.
      if (!has_value) {
        throw_invalid_ros_args(
          error_prefix, "Couldn't parse trailing " + arg + " flag. No value provided.", __LINE__);
      }
      ++i;
    } else if (arg == "--enable-rosout-logs" || arg == "--disable-rosout-logs" ||
      arg == "--enable-stdout-logs" || arg == "--disable-stdout-logs" ||
      arg == "--enable-external-lib-logs" || arg == "--disable-external-lib-logs")
    {
      // Accepted as rcl does; logging here always goes to the console.
    } else {
      unknown.push_back(arg);
    }
  }
  if (!unknown.empty()) {
    throw rclcpp::exceptions::UnknownROSArgsError(std::move(unknown));
  }
  return parsed;
}

std::vector<std::string>
RosArguments::non_ros_arguments() const
{
  return non_ros_arguments_;
}

std::optional<std::string>
RosArguments::node_rule_replacement(RemapRule::Kind kind, const std::string & node_name) const
{
  for (const RemapRule & rule : remap_rules_) {
    if (rule.kind == kind && (!rule.node_name || *rule.node_name == node_name)) {
      return rule.replacement;
    }
  }
  return std::nullopt;
}

std::optional<std::string>
RosArguments::node_name_remap(const std::string & node_name) const
{
  return node_rule_replacement(RemapRule::Kind::NodeName, node_name);
}

std::optional<std::string>
RosArguments::namespace_remap(const std::string & node_name) const
{
  return node_rule_replacement(RemapRule::Kind::Namespace, node_name);
}

std::optional<std::string>
RosArguments::remap_name(
  const std::string & fqn,
  const std::string & node_name,
  const std::string & node_namespace,
  bool is_service) const
{
  for (const RemapRule & rule : remap_rules_) {
    if (rule.kind != RemapRule::Kind::Name) {
      continue;
    }
    if (is_service ? !rule.applies_to_services : !rule.applies_to_topics) {
      continue;
    }
    if (rule.node_name && *rule.node_name != node_name) {
      continue;
    }
    if (expand_topic_or_service_name(rule.match, node_name, node_namespace, is_service) == fqn) {
      return expand_topic_or_service_name(
        rule.replacement, node_name, node_namespace, is_service);
    }
  }
  return std::nullopt;
}

std::map<std::string, rclcpp::ParameterValue>
RosArguments::parameter_overrides(const std::string & node_fqn) const
{
  return parameter_overrides_.for_node(node_fqn);
}

std::vector<std::pair<std::string, int>>
RosArguments::log_levels() const
{
  return log_levels_;
}

namespace
{
// The first answer of `lookup` from the local arguments, else from the global ones.
std::optional<std::string>
first_remap(
  std::optional<std::string> (RosArguments::* lookup)(const std::string &) const,
  const std::string & node_name, const RosArguments * local, const RosArguments * global)
{
  for (const RosArguments * source : {local, global}) {
    if (source) {
      if (auto remapped = (source->*lookup)(node_name)) {
        return remapped;
      }
    }
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string>
remapped_node_name(
  const std::string & node_name, const RosArguments * local, const RosArguments * global)
{
  return first_remap(&RosArguments::node_name_remap, node_name, local, global);
}

std::optional<std::string>
remapped_namespace(
  const std::string & node_name, const RosArguments * local, const RosArguments * global)
{
  return first_remap(&RosArguments::namespace_remap, node_name, local, global);
}

std::map<std::string, rclcpp::ParameterValue>
resolve_parameter_overrides(
  const std::string & node_fqn,
  const std::vector<rclcpp::Parameter> & parameter_overrides,
  const RosArguments * local,
  const RosArguments * global)
{
  std::map<std::string, rclcpp::ParameterValue> result;
  // Global before local, so that local arguments override global ones.
  for (const RosArguments * source : {global, local}) {
    if (!source) {
      continue;
    }
    for (auto & name_and_value : source->parameter_overrides(node_fqn)) {
      result[name_and_value.first] = name_and_value.second;
    }
  }
  for (const rclcpp::Parameter & parameter : parameter_overrides) {
    result[parameter.get_name()] = parameter.get_parameter_value();
  }
  return result;
}

}  // namespace detail
}  // namespace rclcpp
