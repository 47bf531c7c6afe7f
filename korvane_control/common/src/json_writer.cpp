/*
 * Turns a Value into JSON text by walking it depth first and appending each piece to one output
 * string. Scalars are written directly, while arrays and objects call back into the walk for their
 * children, one level deeper. A JsonLayout decides line breaks, separators and how non-ASCII text
 * and non-finite numbers are treated. Both the string and the file entry points end in
 * append_json; a value that cannot be written raises ValueError from within the walk.
 */
#include "korvane_common/json_writer.hpp"

#include <cmath>
#include <cstdio>

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/text.hpp"

namespace korvane_common
{
namespace
{

// nlohmann's own dump() cannot give this layout (its separators and its float text differ,
// and it escapes in upper-case hex), so the writer walks the Value itself.
class Writer
{
public:
  Writer(const JsonLayout & layout, std::string & out)
  : layout_(layout), out_(out) {}

  // `level` is the nesting depth of the value itself: its children are indented at level + 1 and
  // its closing bracket at `level`. The opening text is never indented here, because the caller
  // has already placed the cursor.
  void value(const Value & v, int level)
  {
    switch (v.type()) {
      case Value::value_t::null:
        out_ += "null";
        break;
      case Value::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case Value::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        break;
      // Kept apart from the signed case: 18446744073709551615 read as std::int64_t would come out
      // as -1.
      case Value::value_t::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        break;
      case Value::value_t::number_float:
        number(v.get<double>());
        break;
      case Value::value_t::string:
        text(v.get_ref<const std::string &>());
        break;
      case Value::value_t::array:
        container(v, level, '[', ']');
        break;
      case Value::value_t::object:
        container(v, level, '{', '}');
        break;
      case Value::value_t::binary:
        // Big integers travel as binary values and are written as their digits, without quotes;
        // other binary values are refused.
        if (is_big_integer(v)) {
          out_ += big_integer_text(v);
          break;
        }
        throw ValueError("value of this kind is not JSON serializable");
      default:
        throw ValueError("value of this kind is not JSON serializable");
    }
  }

private:
  void newline(int level)
  {
    // A negative indent keeps everything on one line, while 0 still breaks lines but adds no
    // spaces. With indent 2, level 3 gives six spaces.
    if (layout_.indent >= 0) {
      out_.push_back('\n');
      out_.append(static_cast<std::size_t>(layout_.indent) * static_cast<std::size_t>(level), ' ');
    }
  }

  void container(const Value & v, int level, char open, char close)
  {
    // Returning early keeps an empty container as [] or {} even in an indented layout, with no
    // line break between the brackets.
    if (v.empty()) {
      out_.push_back(open);
      out_.push_back(close);
      return;
    }
    out_.push_back(open);
    bool first = true;
    if (v.is_object()) {
      for (const auto & item : v.items()) {
        if (!first) {
          out_ += layout_.item_separator;
        }
        first = false;
        newline(level + 1);
        text(item.key());
        out_ += layout_.key_separator;
        value(item.value(), level + 1);
      }
    } else {
      for (const auto & item : v) {
        if (!first) {
          out_ += layout_.item_separator;
        }
        first = false;
        newline(level + 1);
        value(item, level + 1);
      }
    }
    newline(level);
    out_.push_back(close);
  }

  void number(double d)
  {
    if (std::isfinite(d)) {
      out_ += double_text(d);
      return;
    }
    if (!layout_.allow_non_finite) {
      throw ValueError("Out of range float values are not JSON compliant: " + double_text(d));
    }
    // NaN is tested first, since d > 0 is false for it and it would otherwise be written as
    // -Infinity.
    out_ += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
  }

  void escape_unit(unsigned unit)
  {
    char buf[16];  // "\\u" and four hex digits: escape units are at most 0xFFFF
    std::snprintf(buf, sizeof(buf), "\\u%04x", unit & 0xFFFFu);
    out_ += buf;
  }

  void text(const std::string & s)
  {
    if (!is_valid_utf8(s)) {
      throw ValueError("text is not valid UTF-8 and cannot be written as JSON");
    }
    out_.push_back('"');
    for (char32_t c : decode_utf8(s)) {
      switch (c) {
        // `continue` moves on to the next character of the loop, so the general rules below the
        // switch never see these.
        case '"': out_ += "\\\""; continue;
        case '\\': out_ += "\\\\"; continue;
        case '\n': out_ += "\\n"; continue;
        case '\r': out_ += "\\r"; continue;
        case '\t': out_ += "\\t"; continue;
        case '\b': out_ += "\\b"; continue;
        case '\f': out_ += "\\f"; continue;
        default: break;
      }
      if (c < 0x20) {
        escape_unit(static_cast<unsigned>(c));
      } else if (c <= 0x7E || !layout_.ensure_ascii) {
        append_utf8(out_, c);
      } else if (c < 0x10000) {
        escape_unit(static_cast<unsigned>(c));
      } else {
        const unsigned v = static_cast<unsigned>(c) - 0x10000;
        escape_unit(0xD800 + (v >> 10));
        escape_unit(0xDC00 + (v & 0x3FF));
      }
    }
    out_.push_back('"');
  }

  // Both are references, so the layout and the string must outlive the Writer.
  const JsonLayout & layout_;
  std::string & out_;
};

}  // namespace

JsonLayout indented_layout() {return JsonLayout{};}

JsonLayout compact_layout()
{
  JsonLayout layout;
  layout.indent = -1;
  layout.item_separator = ",";
  layout.key_separator = ":";
  return layout;
}

JsonLayout spaced_layout()
{
  JsonLayout layout;
  layout.indent = -1;
  layout.item_separator = ", ";
  layout.key_separator = ": ";
  return layout;
}

std::string write_json(const Value & doc, const JsonLayout & layout)
{
  std::string out;
  append_json(out, doc, layout, 0);
  return out;
}

// Appends after whatever `out` already holds, so a document can be built in parts. If the value is
// refused midway, the text written up to then stays in `out`.
void append_json(std::string & out, const Value & value, const JsonLayout & layout, int level)
{
  Writer(layout, out).value(value, level);
}

void write_json_file(const std::string & path, const Value & doc, const JsonLayout & layout)
{
  // The whole text is made before the file is touched, so a value that cannot be written
  // leaves an existing file as it was.
  write_file(path, write_json(doc, layout));
}

}  // namespace korvane_common
