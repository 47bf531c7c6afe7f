/*
 * Converts between text, JSON-like values and numbers by Python's rules, and prints values in
 * Python's notation. Text passes through a strict syntax check that strips "_" before any digits
 * are converted, so partly numeric text is refused and not cut short. The throwing functions hold
 * the error wording, and their try_ counterparts give an empty result instead. Values are
 * dispatched on their type and hand strings to the text parsers. The printing functions build on
 * value_repr and quoted_text, which the error messages use too.
 */
#include "korvane_common/conversions.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "korvane_common/errors.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/text.hpp"
#include "locale_c.hpp"

namespace korvane_common
{
namespace
{

bool is_digit(char c) {return c >= '0' && c <= '9';}

// Reads digits with single "_" between two digits from `pos`, appending the digits to `out`.
// Returns false when a "_" is not between two digits. Reads nothing when no digit is there.
bool read_digits(std::string_view s, std::size_t & pos, std::string & out)
{
  if (pos >= s.size() || !is_digit(s[pos])) {
    return true;
  }
  while (pos < s.size()) {
    if (is_digit(s[pos])) {
      out.push_back(s[pos++]);
    } else if (s[pos] == '_') {
      // "1_000" gives 1000, while "1_" and "1__0" are refused. A leading "_" is not seen here:
      // nothing is read, and the caller fails on the unread text.
      if (pos + 1 >= s.size() || !is_digit(s[pos + 1])) {
        return false;
      }
      ++pos;
    } else {
      break;
    }
  }
  return true;
}

// The decimal number syntax, cleaned of "_", or nothing when the text is not one.
std::optional<std::string> clean_float_text(std::string_view s)
{
  std::string out;
  std::size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    out.push_back(s[pos++]);
  }
  // The words are matched without regard to case and written back in lower case after the sign, so
  // "-INF" becomes "-inf".
  const std::string rest = ascii_lower(s.substr(pos));
  if (rest == "inf" || rest == "infinity" || rest == "nan") {
    return out + rest;
  }
  // Counts what is already in the output, a sign perhaps, so that growth beyond it means digits
  // were read.
  std::size_t digit_count = out.size();
  if (!read_digits(s, pos, out)) {
    return std::nullopt;
  }
  bool any_digit = out.size() > digit_count;
  if (pos < s.size() && s[pos] == '.') {
    out.push_back(s[pos++]);
    digit_count = out.size();
    if (!read_digits(s, pos, out)) {
      return std::nullopt;
    }
    // One side of the point is enough: "5." and ".5" pass, but "." alone has no digit and is
    // refused.
    any_digit = any_digit || out.size() > digit_count;
  }
  if (!any_digit) {
    return std::nullopt;
  }
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    out.push_back('e');
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      out.push_back(s[pos++]);
    }
    digit_count = out.size();
    // An exponent needs at least one digit, so "1e" and "1e+" are refused.
    if (!read_digits(s, pos, out) || out.size() == digit_count) {
      return std::nullopt;
    }
  }
  // Unread text means that the whole is no number, as with "1.5x" or "1._5", where reading stops
  // at the "_".
  if (pos != s.size()) {
    return std::nullopt;
  }
  return out;
}

// The text without the white space that Python's float() and int() strip: that of strip,
// except the separators 0x1C to 0x1F, which str.strip() removes but the number readers
// refuse. A text holding one of them is no number, wherever it stands.
std::optional<std::string_view> strip_number_text(std::string_view text)
{
  for (const char c : text) {
    if (c >= '\x1c' && c <= '\x1f') {
      return std::nullopt;
    }
  }
  return strip(text);
}

// The flag tells a well-formed integer that does not fit from text that is no integer; both give
// an empty result. The syntax is checked over the full text first, so the flag is never set for
// malformed input.
std::optional<std::int64_t> parse_int_impl(std::string_view text, bool & out_of_range)
{
  out_of_range = false;
  const auto stripped = strip_number_text(text);
  if (!stripped) {
    return std::nullopt;
  }
  const std::string_view s = *stripped;
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    ++pos;
  }
  std::string digits;
  if (!read_digits(s, pos, digits) || digits.empty() || pos != s.size()) {
    return std::nullopt;
  }
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t acc = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    const int d = c - '0';
    // Tests whether acc * 10 - d would pass the minimum, without computing it. With acc at
    // -922337203685477580 a last digit of 8 reaches exactly the minimum and is allowed, while 9
    // raises the limit to -922337203685477579 and is refused.
    if (acc < (kMin + d) / 10) {
      out_of_range = true;
      return std::nullopt;
    }
    acc = acc * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign must be
    // refused before the negation overflows.
    if (acc == kMin) {
      out_of_range = true;
      return std::nullopt;
    }
    acc = -acc;
  }
  return acc;
}

bool is_printable(char32_t c)
{
  // The characters a quoted text shows as escapes: controls, separators other than the
  // plain space, format characters, surrogates, private use and non-characters. Letters,
  // marks, symbols and punctuation of every script are shown as they are.
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
    return false;
  }
  // The rest of ASCII is settled here, so the range tests below concern only code points above
  // 0xA0.
  if (c < 0x7F) {
    return true;
  }
  if (c == 0x061C || c == 0x070F || c == 0x1680 || c == 0x180E || c == 0x3000 || c == 0xFEFF) {
    return false;
  }
  if ((c >= 0x0600 && c <= 0x0605) || c == 0x06DD || c == 0x08E2) {
    return false;
  }
  if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
    (c >= 0x205F && c <= 0x206F))
  {
    return false;
  }
  if ((c >= 0xD800 && c <= 0xF8FF) || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE ||
    c == 0xFFFF)
  {
    return false;
  }
  // The mask matches the last two code points of each plane, such as 0x1FFFE and 0x1FFFF.
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF) || c >= 0xF0000 ||
    (c >= 0xE0000 && c <= 0xE0FFF) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
    (c >= 0x1D173 && c <= 0x1D17A) || c == 0x110BD || c == 0x110CD)
  {
    return false;
  }
  return true;
}

}  // namespace

// Adds the error to try_parse_float, so both functions accept exactly the same texts.
double parse_float(std::string_view text)
{
  const auto value = try_parse_float(text);
  if (!value) {
    throw ValueError("could not convert string to float: " + quoted_text(text));
  }
  return *value;
}

// Being noexcept, it must catch whatever the string work throws; a failed allocation therefore
// looks the same as a text that is no number.
std::optional<double> try_parse_float(std::string_view text) noexcept
{
  try {
    const auto stripped = strip_number_text(text);
    const auto clean = stripped ? clean_float_text(*stripped) : std::nullopt;
    if (!clean) {
      return std::nullopt;
    }
    // strtod under the C locale: correctly rounded, overflow to an infinity, underflow to
    // zero or a subnormal, and the words inf, infinity and nan.
    return detail::strtod_c(clean->c_str(), nullptr);
  } catch (...) {
    return std::nullopt;
  }
}

std::int64_t parse_int(std::string_view text)
{
  bool out_of_range = false;
  const auto value = parse_int_impl(text, out_of_range);
  if (!value) {
    if (out_of_range) {
      throw ValueError("integer out of range: " + quoted_text(text));
    }
    throw ValueError("invalid literal for int() with base 10: " + quoted_text(text));
  }
  return *value;
}

std::optional<std::int64_t> try_parse_int(std::string_view text) noexcept
{
  try {
    bool out_of_range = false;
    // The flag is dropped, so callers cannot tell an integer that is too large from malformed
    // text.
    return parse_int_impl(text, out_of_range);
  } catch (...) {
    return std::nullopt;
  }
}

// Follows Python's truth test: zero and empty values are false. A text counts by its length and
// not its meaning, so "false" and "0" are true.
bool truth_value(const Value & value) noexcept
{
  switch (value.type()) {
    case Value::value_t::null:
      return false;
    case Value::value_t::boolean:
      return value.get<bool>();
    case Value::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
      return value.get<double>() != 0.0;  // NaN is true
    case Value::value_t::string:
      return !value.get_ref<const std::string &>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
    case Value::value_t::binary:
      // The JSON library reports a binary value as not empty, so it counts as true here whatever
      // it holds.
      return !value.empty();
    case Value::value_t::discarded:
    default:
      return false;
  }
}

double to_number(const Value & value)
{
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Value::value_t::number_integer:
      // Beyond 2^53 not every integer has its own double, so large values are rounded to a
      // neighbouring one.
      return static_cast<double>(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return value.get<double>();
    case Value::value_t::string:
      return parse_float(value.get_ref<const std::string &>());
    case Value::value_t::binary:
      // An integer kept as binary can still fit a double, although to_integer refuses it. Other
      // binary values fall through to the kind error, as do null, arrays and objects.
      if (is_big_integer(value)) {
        // Correctly rounded, as Python's float() of an int.
        const double d = detail::strtod_c(big_integer_text(value).c_str(), nullptr);
        // Overflow shows as an infinity after the conversion, and is turned into an error so that
        // a finite integer never becomes infinite.
        if (std::isinf(d)) {
          throw ValueError("int too large to convert to float");
        }
        return d;
      }
      [[fallthrough]];
    default:
      throw number_kind_error(value_repr(value));
  }
}

// Builds the error without throwing it; the caller throws, and passes in the value already
// printed.
ValueError number_kind_error(std::string_view printed)
{
  return ValueError(
    "float() argument must be a string or a real number, not " + std::string(printed));
}

ValueError integer_kind_error(std::string_view printed)
{
  return ValueError(
    "int() argument must be a string or a real number, not " + std::string(printed));
}

std::optional<double> try_to_number(const Value & value) noexcept
{
  try {
    return to_number(value);
  } catch (...) {
    return std::nullopt;
  }
}

// A float is cut to its whole part but a string must be an integer literal, so 1.5 gives 1 while
// the text "1.5" throws.
std::int64_t to_integer(const Value & value)
{
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer:
      return value.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          throw ValueError("integer out of range: " + std::to_string(u));
        }
        return static_cast<std::int64_t>(u);
      }
    case Value::value_t::number_float: {
        const double d = value.get<double>();
        if (std::isnan(d)) {
          throw ValueError("cannot convert float NaN to integer");
        }
        if (std::isinf(d)) {
          throw ValueError("cannot convert float infinity to integer");
        }
        // Cuts towards zero, so -2.9 becomes -2.
        const double t = std::trunc(d);
        // Both limits are powers of two and exact as doubles. The upper one is 2^63, one more than
        // the largest integer, hence >=; the lower one still fits, hence <. A cast outside these
        // limits would be undefined, and NaN and the infinities have been dealt with above.
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
          throw ValueError("integer out of range: " + double_text(d));
        }
        return static_cast<std::int64_t>(t);
      }
    case Value::value_t::string:
      return parse_int(value.get_ref<const std::string &>());
    case Value::value_t::binary:
      if (is_big_integer(value)) {
        throw ValueError("integer out of range: " + big_integer_text(value));
      }
      [[fallthrough]];
    default:
      throw integer_kind_error(value_repr(value));
  }
}

std::optional<std::int64_t> try_to_integer(const Value & value) noexcept
{
  try {
    return to_integer(value);
  } catch (...) {
    return std::nullopt;
  }
}

// Only a string at the top level appears without quotes; strings inside an array or object are
// printed by value_repr and keep theirs.
std::string to_text(const Value & value)
{
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return value_repr(value);
}

// Calls itself for nested values, so a list holding the text a and a null prints as ['a', None].
std::string value_repr(const Value & value)
{
  switch (value.type()) {
    case Value::value_t::null:
      return "None";
    case Value::value_t::boolean:
      return bool_text(value.get<bool>());
    case Value::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return double_text(value.get<double>());
    case Value::value_t::string:
      return quoted_text(value.get_ref<const std::string &>());
    case Value::value_t::array: {
        std::string out = "[";
        bool first = true;
        for (const auto & item : value) {
          out += first ? "" : ", ";
          first = false;
          out += value_repr(item);
        }
        return out + "]";
      }
    case Value::value_t::object: {
        std::string out = "{";
        bool first = true;
        for (const auto & item : value.items()) {
          out += first ? "" : ", ";
          first = false;
          out += quoted_text(item.key()) + ": " + value_repr(item.value());
        }
        return out + "}";
      }
    case Value::value_t::binary:
      if (is_big_integer(value)) {
        return big_integer_text(value);
      }
      return "None";
    default:
      return "None";
  }
}

std::string quoted_text(std::string_view text)
{
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are used only when they avoid escaping, as in "it's". A text with both kinds is
  // put in single quotes, and its single quotes are escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  std::size_t pos = 0;
  char hex[16];
  while (pos < text.size()) {
    // Decode one code point by hand so that an ill-formed byte can be shown on its own.
    const std::u32string one = decode_utf8(text.substr(pos, 4));
    char32_t cp = one.empty() ? 0xFFFD : one[0];
    std::size_t len = 1;
    // U+FFFD marks a failed decoding but can also stand in the text itself; its own three bytes
    // tell the two apart.
    if (cp != 0xFFFD || text.substr(pos, 3) == "\xEF\xBF\xBD") {
      std::string enc;
      append_utf8(enc, cp);
      // The encoded length tells how many input bytes this character took, and pos moves on by
      // that much at the end of the loop.
      len = enc.size();
    } else {
      // A byte that is not part of a well-formed character: shown as its escaped surrogate.
      std::snprintf(hex, sizeof(hex), "\\udc%02x", static_cast<unsigned char>(text[pos]));
      out += hex;
      ++pos;
      continue;
    }
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (is_printable(cp)) {
      out.append(text.substr(pos, len));
    } else if (cp < 0x100) {
      std::snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned>(cp));
      out += hex;
    } else if (cp < 0x10000) {
      std::snprintf(hex, sizeof(hex), "\\u%04x", static_cast<unsigned>(cp));
      out += hex;
    } else {
      std::snprintf(hex, sizeof(hex), "\\U%08x", static_cast<unsigned>(cp));
      out += hex;
    }
    pos += len;
  }
  out.push_back(quote);
  return out;
}

// The separator goes before each item but the first, so an empty list prints as [].
std::string list_text(const std::vector<std::int64_t> & items)
{
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(items[i]);
  }
  return out + "]";
}

std::string list_text(const std::vector<double> & items)
{
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + double_text(items[i]);
  }
  return out + "]";
}

// Items are quoted, so a comma inside one cannot be mistaken for a separator.
std::string list_text(const std::vector<std::string> & items)
{
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + quoted_text(items[i]);
  }
  return out + "]";
}

}  // namespace korvane_common
