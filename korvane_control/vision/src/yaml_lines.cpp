#include "korvane_vision/yaml_lines.hpp"

#include <optional>
#include <sstream>
#include <string_view>

#include "korvane_common/leading_number.hpp"
#include "korvane_common/text.hpp"

namespace korvane_control
{
namespace
{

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

int indentation(std::string_view line)
{
  int spaces = 0;
  while (static_cast<std::size_t>(spaces) < line.size() && line[spaces] == ' ') {
    ++spaces;
  }
  return spaces;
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
  if (value->size() >= 2 && (first == '"' || first == '\'') && value->back() == first) {
    return value->substr(1, value->size() - 2);
  }
  return *value;
}

void splitListWords(const std::string & list, std::vector<std::string> & words)
{
  std::string blanked = list;
  for (char & c : blanked) {
    if (c == '[' || c == ']' || c == ',') {
      c = ' ';
    }
  }
  std::istringstream stream(blanked);
  std::string word;
  while (stream >> word) {
    words.push_back(word);
  }
}

void parseNumberList(const std::string & list, std::vector<double> & numbers)
{
  std::vector<std::string> words;
  splitListWords(list, words);
  for (const std::string & word : words) {
    if (const auto number = korvane_common::leading_double(word)) {
      numbers.push_back(*number);
    }
  }
}

std::vector<std::string> readYamlMatrixWords(const std::string & text, const std::string & key)
{
  std::vector<std::string> words;
  const std::string keyColon = key + ":";
  bool inBlock = false;
  bool inData = false;
  int keyIndent = 0;
  int dataIndent = 0;
  const auto afterDash = [](std::string_view trimmed) {
      return std::string(trimmed.substr(1));
    };
  for (const std::string_view line : splitLines(text)) {
    const std::string_view trimmed = korvane_common::strip(line);
    if (trimmed.empty()) {
      continue;
    }
    const int indent = indentation(line);
    if (!inBlock) {
      if (startsWith(trimmed, keyColon)) {
        inBlock = true;
        keyIndent = indent;
      }
      continue;
    }
    if (indent <= keyIndent) {
      break;
    }
    if (!inData) {
      if (startsWith(trimmed, "data:")) {
        splitListWords(std::string(trimmed.substr(5)), words);
        dataIndent = indent;
        inData = true;
      }
      continue;
    }
    // A block-list dash is followed by a blank, as in YAML; "-0.3" on a continued bracket list
    // is a negative number and keeps its sign.
    const bool dash = trimmed.front() == '-' &&
      (trimmed.size() == 1 || trimmed[1] == ' ' || trimmed[1] == '\t');
    if (indent > dataIndent) {
      splitListWords(dash ? afterDash(trimmed) : std::string(trimmed), words);
    } else if (dash) {
      splitListWords(afterDash(trimmed), words);
    } else {
      break;
    }
  }
  return words;
}

std::vector<double> readYamlMatrixData(const std::string & text, const std::string & key)
{
  std::vector<double> numbers;
  for (const std::string & word : readYamlMatrixWords(text, key)) {
    if (const auto number = korvane_common::leading_double(word)) {
      numbers.push_back(*number);
    }
  }
  return numbers;
}

}  // namespace korvane_control
