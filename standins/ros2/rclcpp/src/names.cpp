/*
 * Checks node, namespace, topic and service names, and turns a name as a node gives it into the
 * fully qualified one to use. The check functions return the first broken rule they meet with its
 * position, or nothing; the validate functions turn that into the exception for the kind of name.
 * Resolving a name runs in a fixed order: check the raw text, expand '~', fill in the curly-brace
 * substitutions, prefix the namespace if still relative, check the result, then apply remapping
 * rules. The functions keep no state between calls.
 */
#include "rclcpp/detail/names.hpp"

#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{

constexpr size_t kNodeNameMaxLength = 255;

// A name that breaks a rule: the reason and the index of the first offending character.
struct NameProblem
{
  const char * reason;
  size_t index;
};

bool
is_alnum(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool
is_digit(char c)
{
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::optional<NameProblem>
check_node_name(const std::string & name)
{
  if (name.empty()) {
    return NameProblem{"node name must not be empty", 0};
  }
  // Characters are checked before the leading digit and the length, so "9a!" is reported at index
  // 2 for the '!', not at 0 for the digit.
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_alnum(name[i]) && name[i] != '_') {
      return NameProblem{
        "node name must not contain characters other than alphanumerics or '_'", i};
    }
  }
  if (is_digit(name[0])) {
    return NameProblem{"node name must not start with a number", 0};
  }
  if (name.size() > kNodeNameMaxLength) {
    // 255 characters pass; a longer name is reported at index 254, the last position allowed.
    return NameProblem{"node name length should not exceed '255'", kNodeNameMaxLength - 1};
  }
  return std::nullopt;
}

// The rules of a fully qualified name, worded for topics or for namespaces.
struct FullNameWording
{
  const char * empty;
  const char * not_absolute;
  const char * ends_with_slash;
  const char * unallowed_characters;
  const char * repeated_slash;
  const char * token_starts_with_number;
};

const FullNameWording kTopicWording{
  "topic name must not be empty",
  "topic name must be absolute, it must lead with a '/'",
  "topic name must not end with a '/'",
  "topic name must not contain characters other than alphanumerics, '_', or '/'",
  "topic name must not contain repeated '/'",
  "topic name must not have a token that starts with a number",
};

const FullNameWording kNamespaceWording{
  "namespace must not be empty",
  "namespace must be absolute, it must lead with a '/'",
  "namespace must not end with a '/', unless only a '/'",
  "namespace must not contain characters other than alphanumerics, '_', or '/'",
  "namespace must not contain repeated '/'",
  "namespace must not have a token that starts with a number",
};

std::optional<NameProblem>
check_full_name(const std::string & name, const FullNameWording & wording)
{
  if (name.empty()) {
    return NameProblem{wording.empty, 0};
  }
  if (name[0] != '/') {
    return NameProblem{wording.not_absolute, 0};
  }
  // A lone "/" fails here, which is why check_namespace accepts it before calling this function.
  if (name.back() == '/') {
    return NameProblem{wording.ends_with_slash, name.size() - 1};
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_alnum(name[i]) && name[i] != '_' && name[i] != '/') {
      return NameProblem{wording.unallowed_characters, i};
    }
  }
  // Starts at 1 and looks back one character, which works because the name is non-empty and begins
  // with '/'. "/a/1b" is reported at index 3.
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i - 1] == '/' && name[i] == '/') {
      return NameProblem{wording.repeated_slash, i};
    }
    if (name[i - 1] == '/' && is_digit(name[i])) {
      return NameProblem{wording.token_starts_with_number, i};
    }
  }
  return std::nullopt;
}

std::optional<NameProblem>
check_namespace(const std::string & namespace_)
{
  if (namespace_ == "/") {
    return std::nullopt;
  }
  return check_full_name(namespace_, kNamespaceWording);
}

// The rules of a topic or service name as a node gives it, before expansion.
std::optional<NameProblem>
check_unexpanded_name(const std::string & name)
{
  if (name.empty()) {
    return NameProblem{"topic name must not be empty string", 0};
  }
  if (is_digit(name[0])) {
    return NameProblem{"topic name token must not start with a number", 0};
  }
  if (name.back() == '/') {
    return NameProblem{"topic name must not end with a forward slash", name.size() - 1};
  }
  // Tracks whether the scan is inside braces, and where they opened. Nested braces and a '/'
  // inside them are refused, which lets the expansion later take the next '}' as the match.
  bool in_substitution = false;
  size_t substitution_start = 0;
  const char * substitution_characters =
    "topic name must not have substitutions that contain characters other than alphanumerics "
    "or '_'";
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (is_alnum(c)) {
      // Only the first character after '{' may not be a digit: in "a/{1x}" the brace is at 2 and
      // the digit at 3, so index 3 is reported.
      if (in_substitution && is_digit(c) && substitution_start + 1 == i) {
        return NameProblem{"topic name must not have substitutions that start with a number", i};
      }
    } else if (c == '_') {
    } else if (c == '/') {
      if (in_substitution) {
        return NameProblem{substitution_characters, i};
      }
    } else if (c == '~') {
      if (i != 0) {
        return NameProblem{
          "topic name must not have tilde '~' unless it is the first character and followed by '/'",
          i};
      }
    } else if (c == '{') {
      if (in_substitution) {
        return NameProblem{substitution_characters, i};
      }
      in_substitution = true;
      substitution_start = i;
    } else if (c == '}') {
      if (!in_substitution) {
        return NameProblem{"topic name must not have unmatched (unbalanced) curly braces '{}'", i};
      }
      in_substitution = false;
    } else {
      if (in_substitution) {
        return NameProblem{substitution_characters, i};
      }
      return NameProblem{
        "topic name must not contain characters other than alphanumerics, '_', '~', '{', or '}'",
        i};
    }
  }
  if (in_substitution) {
    return NameProblem{
      "topic name must not have unmatched (unbalanced) curly braces '{}'", substitution_start};
  }
  // Looks at neighbouring pairs, so a lone "~" passes and stands for the node's own name. Repeated
  // slashes are not caught here; validate_full_name finds them after expansion.
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '/' && is_digit(name[i + 1])) {
      return NameProblem{"topic name token must not start with a number", i + 1};
    }
    if (i == 0 && name[i] == '~' && name[i + 1] != '/') {
      return NameProblem{
        "topic name must not have a tilde '~' that is not followed by a forward slash '/'", 1};
    }
  }
  return std::nullopt;
}

[[noreturn]] void
throw_name_error(const std::string & name, const NameProblem & problem, bool is_service)
{
  if (is_service) {
    throw rclcpp::exceptions::InvalidServiceNameError(name.c_str(), problem.reason, problem.index);
  }
  throw rclcpp::exceptions::InvalidTopicNameError(name.c_str(), problem.reason, problem.index);
}

void
validate_full_name(const std::string & name, bool is_service)
{
  if (auto problem = check_full_name(name, kTopicWording)) {
    throw_name_error(name, *problem, is_service);
  }
}

}  // namespace

void
validate_node_name(const std::string & node_name)
{
  if (auto problem = check_node_name(node_name)) {
    throw rclcpp::exceptions::InvalidNodeNameError(
            node_name.c_str(), problem->reason, problem->index);
  }
}

void
validate_namespace(const std::string & namespace_)
{
  if (auto problem = check_namespace(namespace_)) {
    throw rclcpp::exceptions::InvalidNamespaceError(
            namespace_.c_str(), problem->reason, problem->index);
  }
}

// Empty becomes "/" and "ns" becomes "/ns"; a name that is already absolute is kept as it is and
// must pass the check.
std::string
normalize_namespace(const std::string & namespace_)
{
  std::string normalized = namespace_;
  if (normalized.empty()) {
    normalized = "/";
  } else if (normalized[0] != '/') {
    normalized = "/" + normalized;
  }
  if (check_namespace(normalized)) {
    // Reported against the namespace the caller gave, which for a relative one is its missing
    // leading '/'.
    validate_namespace(namespace_);
    throw std::runtime_error("valid rmw node namespace but invalid rcl node namespace");
  }
  return normalized;
}

// The root namespace is special because it already ends in '/': plain joining would give "//node".
std::string
fully_qualified_name(const std::string & node_name, const std::string & node_namespace)
{
  if (node_namespace == "/") {
    return "/" + node_name;
  }
  return node_namespace + "/" + node_name;
}

std::string
expand_topic_or_service_name(
  const std::string & name,
  const std::string & node_name,
  const std::string & node_namespace,
  bool is_service)
{
  if (auto problem = check_unexpanded_name(name)) {
    throw_name_error(name, *problem, is_service);
  }
  // The node name and namespace are pasted into the result below, so they are checked first; this
  // also ensures that neither brings in a brace.
  validate_node_name(node_name);
  validate_namespace(node_namespace);

  std::string expanded = name;
  if (expanded[0] == '~') {
    // The '~' is replaced by the node's full name and the rest is appended: "~/x" for node "n" in
    // "/ns" becomes "/ns/n/x".
    expanded = fully_qualified_name(node_name, node_namespace) + expanded.substr(1);
  }

  const std::map<std::string, std::string> substitutions{
    {"node", node_name}, {"ns", node_namespace}, {"namespace", node_namespace}};
  std::string substituted;
  for (size_t i = 0; i < expanded.size(); ++i) {
    if (expanded[i] != '{') {
      substituted += expanded[i];
      continue;
    }
    // check_unexpanded_name has ensured that each '{' has its '}', so find succeeds. For
    // "{node}/x" close is 5 and the key is the 4 characters from index 1; i then moves to the
    // closing brace and the loop steps past it.
    const size_t close = expanded.find('}', i);
    const std::string key = expanded.substr(i + 1, close - i - 1);
    auto it = substitutions.find(key);
    if (it == substitutions.end()) {
      // rclcpp reports an unknown substitution only through the validity of the name, which
      // has none to report.
      throw std::runtime_error("topic name unexpectedly valid");
    }
    substituted += it->second;
    i = close;
  }
  expanded = substituted;

  // Tested after substitution, because "{ns}/x" only turns absolute once the value is filled in. A
  // relative "x" becomes "/ns/x", or "/x" in the root namespace.
  if (expanded[0] != '/') {
    expanded = (node_namespace == "/" ? "/" : node_namespace + "/") + expanded;
  }
  // Errors from here quote the expanded name, so the index refers to that text and not to what the
  // caller passed.
  validate_full_name(expanded, is_service);
  return expanded;
}

// Local rules win: the global ones are consulted only if the local ones are absent or give no
// match. Either pointer may be null. Rules see the expanded name, and a remapped result is
// returned without another check here.
std::string
resolve_name(
  const std::string & name,
  const std::string & node_name,
  const std::string & node_namespace,
  const RosArguments * local,
  const RosArguments * global,
  bool is_service)
{
  const std::string expanded =
    expand_topic_or_service_name(name, node_name, node_namespace, is_service);
  std::optional<std::string> remapped;
  if (local) {
    remapped = local->remap_name(expanded, node_name, node_namespace, is_service);
  }
  if (!remapped && global) {
    remapped = global->remap_name(expanded, node_name, node_namespace, is_service);
  }
  return remapped ? *remapped : expanded;
}

}  // namespace detail
}  // namespace rclcpp
