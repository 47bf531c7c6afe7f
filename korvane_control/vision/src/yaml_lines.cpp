/*
 * Looks up single values in YAML text line by line, without parsing its structure. The first line
 * that starts with the key and a colon wins, whatever its indentation. The number and string
 * readers share this lookup and add their own fallback rules.
 */
#include "korvane_vision/yaml_lines.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "korvane_common/leading_number.hpp"
#include "korvane_common/text.hpp"

namespace korvane_control
{
namespace
{

// The views point into `text`, which must outlive them. Text that ends in a newline yields a last
// empty line, and empty text yields one empty line.
std::vector<std::string_view> splitLines(const std::string & text)
{
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.emplace_back(text.data() + from, end - from);
    from = end + 1;
  }
  return lines;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> readYamlValue(const std::string & text, const std::string & key)
{
  const std::string keyColon = key + ":";
  for (const std::string_view line : splitLines(text)) {
    const std::string_view trimmed = korvane_common::strip(line);
    if (startsWith(trimmed, keyColon)) {
      return std::string(korvane_common::strip(trimmed.substr(keyColon.size())));
    }
  }
  return std::nullopt;
}

double readYamlDouble(const std::string & text, const std::string & key, double fallback)
{
  const std::optional<std::string> value = readYamlValue(text, key);
  return value ? korvane_common::leading_double(*value).value_or(fallback) : fallback;
}

std::string readYamlString(
  const std::string & text, const std::string & key, const std::string & fallback)
{
  std::optional<std::string> value = readYamlValue(text, key);
  if (!value || value->empty()) {
    return fallback;
  }
  const char first = value->front();
  // The size check keeps a lone quote from serving as both ends. A quoted empty value has size 2
  // and gives an empty string, not the fallback.
  if (value->size() >= 2 && (first == '"' || first == '\'') && value->back() == first) {
    return value->substr(1, value->size() - 2);
  }
  return *value;
}

}  // namespace korvane_control
