#include "korvane_common/yaml_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/text.hpp"

namespace korvane_common
{
namespace
{

// Words some YAML reader takes for a boolean, a null or a number (YAML 1.1, YAML 1.2 and the
// ROS 2 parameter reader between them), compared in lower case.
bool is_reserved_word(const std::string & lower)
{
  static const char * const words[] = {
    "y", "n", "yes", "no", "true", "false", "on", "off", "null", "nan", "inf", "infinity",
  };
  return std::any_of(std::begin(words), std::end(words), [&](const char * w) {return lower == w;});
}

// A text may stand unquoted only when no reader could take it for anything else: it starts
// with a letter, "_" or "/", holds only letters, digits and "_", "-", ".", "/", and is no
// reserved word. Everything else is quoted, which costs nothing in readability for the rare
// texts concerned.
bool plain_safe(const std::string & s)
{
  if (s.empty()) {
    return false;
  }
  const auto is_letter = [](char c) {return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');};
  if (!(is_letter(s[0]) || s[0] == '_' || s[0] == '/')) {
    return false;
  }
  for (char c : s) {
    if (!(is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/')) {
      return false;
    }
  }
  return !is_reserved_word(ascii_lower(s));
}

std::string text_scalar(const std::string & s)
{
  if (!is_valid_utf8(s)) {
    throw ValueError("text is not valid UTF-8 and cannot be written as YAML");
  }
  if (plain_safe(s)) {
    return s;
  }
  const std::u32string cps = decode_utf8(s);
  const bool needs_escapes = std::any_of(cps.begin(), cps.end(), [](char32_t c) {
        return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
               c == 0xFEFF;
      });
  if (!needs_escapes) {
    std::string out = "'";
    for (char c : s) {
      out += c;
      if (c == '\'') {
        out += '\'';
      }
    }
    return out + "'";
  }
  std::string out = "\"";
  char buf[16];
  for (char32_t c : cps) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      std::snprintf(buf, sizeof(buf), "\\x%02X", static_cast<unsigned>(c));
      out += buf;
    } else if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
      std::snprintf(buf, sizeof(buf), "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      append_utf8(out, c);
    }
  }
  return out + "\"";
}

std::string double_scalar(double d)
{
  if (std::isnan(d)) {
    return ".nan";
  }
  if (std::isinf(d)) {
    return d > 0 ? ".inf" : "-.inf";
  }
  // YAML 1.1 reads a double only with a point in it: 1e+16 is written 1.0e+16.
  std::string t = double_text(d);
  if (t.find('.') == std::string::npos) {
    const std::size_t e = t.find('e');
    if (e != std::string::npos) {
      t.insert(e, ".0");
    }
  }
  return t;
}

std::string scalar(const Value & v)
{
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Value::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return double_scalar(v.get<double>());
    case Value::value_t::string:
      return text_scalar(v.get_ref<const std::string &>());
    case Value::value_t::array:
      return "[]";  // only reached for an empty list
    case Value::value_t::object:
      return "{}";  // only reached for an empty mapping
    case Value::value_t::binary:
      if (is_big_integer(v)) {
        return big_integer_text(v);
      }
      throw ValueError("value of this kind cannot be written as YAML");
    default:
      throw ValueError("value of this kind cannot be written as YAML");
  }
}

// YAML reads a key without "?" of at most 1024 characters (yaml-cpp counts bytes); a longer
// one is written after "? ", its ":" and value on the next line.
constexpr std::size_t kMaxImplicitKeyLength = 1024;

bool is_block(const Value & v) {return (v.is_array() || v.is_object()) && !v.empty();}

// Writes a non-empty list or mapping whose first line starts at column `indent`; with
// `inline_start` the cursor already stands there (after a list item's "- ").
void emit(const Value & v, std::size_t indent, bool inline_start, std::string & out)
{
  const std::string pad(indent, ' ');
  bool first = true;
  if (v.is_object()) {
    std::vector<const std::string *> keys;
    for (const auto & item : v.items()) {
      keys.push_back(&item.key());
    }
    // Byte order of UTF-8 is code point order.
    std::sort(keys.begin(), keys.end(), [](const std::string * a, const std::string * b) {
        return *a < *b;
      });
    for (const std::string * key : keys) {
      if (!(first && inline_start)) {
        out += pad;
      }
      first = false;
      const std::string written_key = text_scalar(*key);
      if (written_key.size() <= kMaxImplicitKeyLength) {
        out += written_key + ":";
      } else {
        out += "? " + written_key + "\n" + pad + ":";
      }
      const Value & child = v.at(*key);
      if (!is_block(child)) {
        out += " " + scalar(child) + "\n";
      } else if (child.is_object()) {
        out += "\n";
        emit(child, indent + 2, false, out);
      } else {
        // List items at their key's own indentation, as ROS parameter files write them.
        out += "\n";
        emit(child, indent, false, out);
      }
    }
    return;
  }
  for (const auto & item : v) {
    if (!(first && inline_start)) {
      out += pad;
    }
    first = false;
    out += "- ";
    if (is_block(item)) {
      emit(item, indent + 2, true, out);
    } else {
      out += scalar(item) + "\n";
    }
  }
}

}  // namespace

std::string write_yaml(const Value & doc)
{
  std::string out;
  if (is_block(doc)) {
    emit(doc, 0, false, out);
  } else {
    out = scalar(doc) + "\n";
  }
  return out;
}

void write_yaml_file(const std::string & path, const Value & doc)
{
  write_file(path, write_yaml(doc));
}

}  // namespace korvane_common
