/*
 * Reads the few values localization needs from a map's YAML description and from the header of its
 * PGM image. The YAML is scanned line by line rather than parsed as a document, so only flat "key:
 * value" lines are understood. The image height is found in two steps, first the image's path from
 * the YAML, then the header's third token. A file that cannot be read yields a default or empty
 * result instead of an exception.
 */
#include "korvane_localization/map_description_lines.hpp"

#include <fstream>
#include <string_view>

#include "korvane_common/conversions.hpp"
#include "korvane_common/text.hpp"
#include "text_lines.hpp"

namespace korvane_localization
{
namespace
{

bool is_digit(char c) noexcept {return c >= '0' && c <= '9';}

std::size_t digits_from(std::string_view text, std::size_t at) noexcept
{
  while (at < text.size() && is_digit(text[at])) {
    ++at;
  }
  return at;
}

// The length of the number that starts at `at`, 0 for none: [-+]?(\d*\.\d+|\d+) and an
// optional [eE][-+]?\d+, each part as long as it goes.
std::size_t number_length(std::string_view text, std::size_t at) noexcept
{
  std::size_t end = at;
  if (end < text.size() && (text[end] == '-' || text[end] == '+')) {
    ++end;
  }
  const std::size_t whole = end;
  end = digits_from(text, end);
  // A point joins the number only with a digit after it: "5." is read as 5, ".5" as 0.5.
  if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
    end = digits_from(text, end + 1);
  } else if (end == whole) {
    return 0;
  }
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+')) {
      ++exponent;
    }
    // Without a digit the exponent is left out and the number ends before it: "2e" has length 1,
    // "2e-3" length 4.
    if (exponent < text.size() && is_digit(text[exponent])) {
      end = digits_from(text, exponent);
    }
  }
  return end - at;
}

// The first `limit` numbers of a text, left to right, each search going on after the number
// found before it. One pass over the text, which may be a line of any length.
std::vector<double> leading_numbers(std::string_view text, std::size_t limit)
{
  std::vector<double> numbers;
  std::size_t at = 0;
  while (at < text.size() && numbers.size() < limit) {
    const std::size_t length = number_length(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    numbers.push_back(korvane_common::parse_float(text.substr(at, length)));
    at += length;
  }
  return numbers;
}

}  // namespace

// Later lines override earlier ones with the same key. Callers must check both values, as the
// origin may hold fewer than three numbers.
MapScalars read_scalar_yaml(const std::string & path)
{
  MapScalars result;
  const auto lines = read_text_lines(path);
  if (!lines) {
    return result;
  }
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
        // A resolution that does not parse ends the reading; an origin found on an earlier line is
        // kept, one on a later line is not seen.
        return result;
      }
      result.resolution = resolution;
    } else if (key == "origin") {
      result.origin = leading_numbers(value, 3);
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
    // The first image line decides: if its value is empty, later ones are not tried.
    if (image.empty()) {
      return std::nullopt;
    }
    if (image.front() == '/') {
      return image;
    }
    // A relative image path is taken from the YAML's own directory: "maps/a.yaml" with "a.pgm"
    // gives "maps/a.pgm".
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

// The header's tokens are format, width and height, and may share lines. "P5", a comment line and
// "640 480" give the tokens P5, 640, 480 and the result 480.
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
    // Without a '#', find returns npos and substr keeps the whole line.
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
