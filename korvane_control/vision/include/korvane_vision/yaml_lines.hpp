// A line-based reader for the two keys the vision node takes from the tag map. It looks keys
// up line by line instead of parsing the YAML, so that a tag map with stray content still gives
// its size and family.
#pragma once

#include <optional>
#include <string>

namespace korvane_control
{

/// The trimmed text after `key:` on the first line whose trimmed text starts with `key:` (any
/// indentation), as written; nothing when no line matches.
std::optional<std::string> readYamlValue(const std::string & text, const std::string & key);

/// The number after `key:` on the first line whose trimmed text starts with `key:` (any
/// indentation), read as std::stod reads it (anything after the number is ignored). The
/// fallback when no line matches or the first matching line holds no number.
double readYamlDouble(const std::string & text, const std::string & key, double fallback);

/// The trimmed text after `key:` on the first matching line, without one pair of enclosing
/// double or single quotes. The fallback when no line matches or the value is empty. Comments
/// are part of the value.
std::string readYamlString(
  const std::string & text, const std::string & key, const std::string & fallback);

}  // namespace korvane_control
