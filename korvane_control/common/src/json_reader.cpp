#include "korvane_common/json_reader.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"

namespace korvane_common
{
namespace
{

// nlohmann's parser knows no NaN/Infinity literals, which other writers of our documents
// (and our own writer, when asked) produce. Outside of strings each such literal is replaced
// by null, and the parser callback turns the matching null back into the double; genuine
// nulls are counted so that every null of the text maps to its own entry.
struct Prescan
{
  std::string text;
  std::vector<std::optional<double>> nulls;  // one entry per null of `text`, in text order
  bool any_non_finite = false;
};

bool starts_with(std::string_view s, std::size_t pos, std::string_view word)
{
  return s.substr(pos, word.size()) == word;
}

Prescan prescan(std::string_view in)
{
  Prescan out;
  out.text.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      // Copy the string through, escapes and all.
      out.text.push_back(c);
      ++i;
      while (i < in.size() && in[i] != '"') {
        if (in[i] == '\\' && i + 1 < in.size()) {
          out.text.push_back(in[i++]);
        }
        out.text.push_back(in[i++]);
      }
      if (i < in.size()) {
        out.text.push_back(in[i++]);
      }
      continue;
    }
    std::optional<double> replacement;
    std::size_t length = 0;
    if (starts_with(in, i, "NaN")) {
      replacement = std::numeric_limits<double>::quiet_NaN();
      length = 3;
    } else if (starts_with(in, i, "Infinity")) {
      replacement = std::numeric_limits<double>::infinity();
      length = 8;
    } else if (starts_with(in, i, "-Infinity")) {
      replacement = -std::numeric_limits<double>::infinity();
      length = 9;
    } else if (starts_with(in, i, "null")) {
      length = 4;
    }
    if (length > 0) {
      out.nulls.push_back(replacement);
      out.any_non_finite = out.any_non_finite || replacement.has_value();
      out.text += "null";
      i += length;
      continue;
    }
    out.text.push_back(c);
    ++i;
  }
  return out;
}

std::string parser_message(const std::exception & e)
{
  // Drop nlohmann's "[json.exception.parse_error.101] " tag; keep its description.
  std::string message = e.what();
  if (message.rfind("[json.exception.", 0) == 0) {
    const std::size_t end = message.find("] ");
    if (end != std::string::npos) {
      message.erase(0, end + 2);
    }
  }
  return message;
}

}  // namespace

Value parse_json(std::string_view text)
{
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
  }
  try {
    Prescan scanned = prescan(text);
    if (!scanned.any_non_finite) {
      return Value::parse(scanned.text);
    }
    std::size_t null_index = 0;
    const auto callback = [&scanned, &null_index](int, Value::parse_event_t event, Value & parsed) {
        if (event == Value::parse_event_t::value && parsed.is_null()) {
          if (null_index < scanned.nulls.size() && scanned.nulls[null_index]) {
            parsed = *scanned.nulls[null_index];
          }
          ++null_index;
        }
        return true;
      };
    return Value::parse(scanned.text, callback);
  } catch (const nlohmann::json::exception & e) {
    throw ValueError(parser_message(e));
  }
}

Value read_json_file(const std::string & path)
{
  return parse_json(read_file(path));
}

}  // namespace korvane_common
