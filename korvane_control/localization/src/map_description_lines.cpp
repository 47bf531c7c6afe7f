#include "korvane_localization/map_description_lines.hpp"

#include <fstream>
#include <regex>
#include <string_view>

#include "korvane_common/conversions.hpp"
#include "korvane_common/text.hpp"
#include "text_lines.hpp"

namespace korvane_localization
{

MapScalars read_scalar_yaml(const std::string & path)
{
  MapScalars result;
  const auto lines = read_text_lines(path);
  if (!lines) {
    return result;
  }
  static const std::regex number_pattern(R"([-+]?(?:\d*\.\d+|\d+)(?:[eE][-+]?\d+)?)");
  for (const std::string & raw : *lines) {
    const auto setting = setting_line(raw);
    if (!setting) {
      continue;
    }
    const std::string_view line = setting->line;
    const std::size_t colon = setting->colon;
    // The key is not stripped again: "resolution :" is not the resolution key.
    const std::string_view key = line.substr(0, colon);
    const std::string value(korvane_common::strip(line.substr(colon + 1)));
    if (key == "resolution") {
      const auto resolution = korvane_common::try_parse_float(value);
      if (!resolution) {
        return result;
      }
      result.resolution = resolution;
    } else if (key == "origin") {
      std::vector<double> numbers;
      for (auto it = std::sregex_iterator(value.begin(), value.end(), number_pattern);
        it != std::sregex_iterator() && numbers.size() < 3; ++it)
      {
        numbers.push_back(korvane_common::parse_float(it->str()));
      }
      result.origin = std::move(numbers);
    }
  }
  return result;
}

namespace
{

std::optional<std::string> image_path_of(const std::string & map_yaml)
{
  const auto lines = read_text_lines(map_yaml);
  if (!lines) {
    return std::nullopt;
  }
  for (const std::string & raw : *lines) {
    const std::string_view line = korvane_common::strip(raw);
    if (line.substr(0, 6) != "image:") {
      continue;
    }
    const std::string image(
      strip_double_quotes(korvane_common::strip(line.substr(line.find(':') + 1))));
    if (image.empty()) {
      return std::nullopt;
    }
    if (image.front() == '/') {
      return image;
    }
    const std::size_t slash = map_yaml.rfind('/');
    if (slash == std::string::npos) {
      return image;
    }
    return map_yaml.substr(0, slash + 1) + image;
  }
  return std::nullopt;
}

bool is_ascii_space(char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::int64_t> pgm_height_from_yaml(const std::string & map_yaml)
{
  const auto image_path = image_path_of(map_yaml);
  if (!image_path) {
    return std::nullopt;
  }
  std::ifstream image(*image_path, std::ios::binary);
  if (!image) {
    return std::nullopt;
  }
  std::vector<std::string> tokens;
  std::string line;
  while (tokens.size() < 3 && std::getline(image, line)) {
    line = line.substr(0, line.find('#'));
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_ascii_space(line[i])) {
        ++i;
      }
      std::size_t end = i;
      while (end < line.size() && !is_ascii_space(line[end])) {
        ++end;
      }
      if (end > i) {
        tokens.push_back(line.substr(i, end - i));
      }
      i = end;
    }
  }
  if (tokens.size() < 3) {
    return std::nullopt;
  }
  return korvane_common::try_parse_int(tokens[2]);
}

}  // namespace korvane_localization
