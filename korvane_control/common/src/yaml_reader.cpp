#include "korvane_common/yaml_reader.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/text.hpp"
#include "locale_c.hpp"

namespace korvane_common
{
namespace
{

// yaml-cpp parses the syntax; it types nothing, so the typing of plain scalars below follows
// YAML 1.1, which is what every file of ours written by hand is read with elsewhere too.
//
// The forms are those of YAML 1.1's resolver patterns, matched by a scanner that reads each
// character once: a regular expression engine that backtracks recurses once per character and
// runs out of stack on a number tens of thousands of digits long.
//   bool:  yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF
//   float: [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)?
//          \.[0-9][0-9_]*([eE][-+][0-9]+)?
//          [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
//          [-+]?\.(inf|Inf|INF)      \.(nan|NaN|NAN)
//   int:   [-+]?0b[0-1_]+    [-+]?0[0-7_]+    [-+]?(0|[1-9][0-9_]*)    [-+]?0x[0-9a-fA-F_]+
//          [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+

// A cursor over a scalar's text; each step takes characters of one class.
class Scan
{
public:
  explicit Scan(std::string_view text) : text_(text) {}

  bool done() const {return at_ == text_.size();}

  bool take(char c)
  {
    if (!done() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool take_sign() {return take('-') || take('+');}

  // The longest run of characters for which `in_class` holds; its length.
  template<typename Class>
  std::size_t take_run(Class in_class)
  {
    const std::size_t from = at_;
    while (!done() && in_class(text_[at_])) {
      ++at_;
    }
    return at_ - from;
  }

  // One or more base-60 parts, each ":" and one digit or two with the first below 6. Every
  // part is followed by a character that is no digit, so a part is its whole run of digits.
  bool take_sexagesimal_parts()
  {
    std::size_t parts = 0;
    while (take(':')) {
      const std::size_t from = at_;
      const std::size_t n = take_run(is_digit);
      if (n == 0 || n > 2 || (n == 2 && text_[from] > '5')) {
        return false;
      }
      ++parts;
    }
    return parts > 0;
  }

  // An optional exponent: [eE][-+][0-9]+.
  bool take_optional_exponent()
  {
    if (!take('e') && !take('E')) {
      return true;
    }
    return take_sign() && take_run(is_digit) > 0;
  }

  // The rest of the text, when it is one of the words.
  bool rest_is_one_of(std::initializer_list<std::string_view> words) const
  {
    const std::string_view rest = text_.substr(at_);
    return std::find(words.begin(), words.end(), rest) != words.end();
  }

  static bool is_digit(char c) {return c >= '0' && c <= '9';}
  static bool is_digit_or_underscore(char c) {return is_digit(c) || c == '_';}
  static bool is_binary_or_underscore(char c) {return c == '0' || c == '1' || c == '_';}
  static bool is_octal_or_underscore(char c) {return (c >= '0' && c <= '7') || c == '_';}
  static bool is_hex_or_underscore(char c)
  {
    return is_digit_or_underscore(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool is_bool_text(std::string_view s)
{
  return Scan(s).rest_is_one_of({"yes", "Yes", "YES", "no", "No", "NO", "true", "True", "TRUE",
    "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"});
}

bool is_float_text(std::string_view s)
{
  {
    // [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)? and the base-60 form, which share their
    // start: digits and underscores, then a point or the first ":".
    Scan scan(s);
    scan.take_sign();
    if (scan.take_run(Scan::is_digit) > 0) {
      scan.take_run(Scan::is_digit_or_underscore);
      Scan sexagesimal = scan;
      if (scan.take('.')) {
        scan.take_run(Scan::is_digit_or_underscore);
        return scan.take_optional_exponent() && scan.done();
      }
      if (sexagesimal.take_sexagesimal_parts() && sexagesimal.take('.')) {
        sexagesimal.take_run(Scan::is_digit_or_underscore);
        return sexagesimal.done();
      }
      return false;
    }
  }
  {
    // \.[0-9][0-9_]*([eE][-+][0-9]+)?
    Scan scan(s);
    if (scan.take('.') && scan.take_run(Scan::is_digit) > 0) {
      scan.take_run(Scan::is_digit_or_underscore);
      if (scan.take_optional_exponent() && scan.done()) {
        return true;
      }
    }
  }
  {
    // [-+]?\.(inf|Inf|INF)
    Scan scan(s);
    scan.take_sign();
    if (scan.rest_is_one_of({".inf", ".Inf", ".INF"})) {
      return true;
    }
  }
  // \.(nan|NaN|NAN)
  return Scan(s).rest_is_one_of({".nan", ".NaN", ".NAN"});
}

bool is_int_text(std::string_view s)
{
  Scan start(s);
  start.take_sign();
  {
    // [-+]?0b[0-1_]+ and [-+]?0x[0-9a-fA-F_]+
    Scan scan = start;
    if (scan.take('0') && scan.take('b')) {
      return scan.take_run(Scan::is_binary_or_underscore) > 0 && scan.done();
    }
    scan = start;
    if (scan.take('0') && scan.take('x')) {
      return scan.take_run(Scan::is_hex_or_underscore) > 0 && scan.done();
    }
  }
  {
    // [-+]?0[0-7_]+ and [-+]?0
    Scan scan = start;
    if (scan.take('0')) {
      scan.take_run(Scan::is_octal_or_underscore);
      return scan.done();
    }
  }
  // [-+]?[1-9][0-9_]* and the base-60 form [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+
  Scan scan = start;
  if (scan.take_run(Scan::is_digit) == 0) {
    return false;
  }
  scan.take_run(Scan::is_digit_or_underscore);
  return scan.done() || (scan.take_sexagesimal_parts() && scan.done());
}

std::string without_underscores(std::string_view s)
{
  std::string out;
  for (char c : s) {
    if (c != '_') {
      out.push_back(c);
    }
  }
  return out;
}

// A non-negative integer of any size, in base 10^9 limbs, least significant first. Integer
// texts are read into it, so that one beyond 64 bits is kept instead of refused.
class Magnitude
{
public:
  void mul_add(std::uint32_t factor, std::uint32_t addend)
  {
    std::uint64_t carry = addend;
    for (std::uint32_t & limb : limbs_) {
      const std::uint64_t v = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(v % kLimb);
      carry = v / kLimb;
    }
    while (carry > 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry % kLimb));
      carry /= kLimb;
    }
  }

  // The value when it fits in 64 bits.
  std::optional<std::uint64_t> small() const
  {
    std::uint64_t acc = 0;
    for (auto it = limbs_.rbegin(); it != limbs_.rend(); ++it) {
      if (acc > (std::numeric_limits<std::uint64_t>::max() - *it) / kLimb) {
        return std::nullopt;
      }
      acc = acc * kLimb + *it;
    }
    return acc;
  }

  std::string decimal() const
  {
    if (limbs_.empty()) {
      return "0";
    }
    std::string out = std::to_string(limbs_.back());
    char buf[16];
    for (auto it = limbs_.rbegin() + 1; it != limbs_.rend(); ++it) {
      std::snprintf(buf, sizeof(buf), "%09u", static_cast<unsigned>(*it));
      out += buf;
    }
    return out;
  }

private:
  static constexpr std::uint64_t kLimb = 1000000000;
  std::vector<std::uint32_t> limbs_;
};

// Longest integer text read, as Python's limit on integer string conversion.
constexpr std::size_t kMaxIntegerDigits = 4300;

// Digits of `digits` in `base`, added to `acc` (acc = acc * base + digit for each); throws on
// an empty text, a digit outside the base or a text longer than kMaxIntegerDigits.
void add_digits(Magnitude & acc, std::string_view digits, unsigned base, std::string_view original)
{
  if (digits.empty()) {
    throw ValueError("invalid literal for int() with base " + std::to_string(base) + ": ''");
  }
  if (original.size() > kMaxIntegerDigits) {
    throw ValueError("integer out of range: " + quoted_text(original));
  }
  for (char c : digits) {
    unsigned d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      d = 99;
    }
    if (d >= base) {
      throw ValueError("invalid literal for int() with base " + std::to_string(base) + ": " +
              quoted_text(digits));
    }
    acc.mul_add(base, d);
  }
}

Magnitude digits_value(std::string_view digits, unsigned base, std::string_view original)
{
  Magnitude acc;
  add_digits(acc, digits, base, original);
  return acc;
}

// A 64-bit integer where it fits, else a big integer. A big integer of more than
// kMaxIntegerDigits decimal digits is refused as its text is: a hexadecimal text within the
// limit can hold one, and its decimal form, which the writers use, would not read back.
Value signed_integer(bool negative, const Magnitude & magnitude, std::string_view original)
{
  constexpr std::uint64_t kMaxNeg = 9223372036854775808ULL;
  const std::optional<std::uint64_t> small = magnitude.small();
  if (!small || (negative && *small > kMaxNeg)) {
    std::string decimal = magnitude.decimal();
    if (decimal.size() > kMaxIntegerDigits) {
      throw ValueError("integer out of range: " + quoted_text(original));
    }
    return big_integer((negative ? "-" : "") + decimal);
  }
  if (negative) {
    if (*small == kMaxNeg) {
      return Value(std::numeric_limits<std::int64_t>::min());
    }
    return Value(-static_cast<std::int64_t>(*small));
  }
  if (*small > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Value(*small);
  }
  return Value(static_cast<std::int64_t>(*small));
}

std::vector<std::string> split_colons(const std::string & s)
{
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = s.find(':', start);
    parts.push_back(s.substr(start, colon - start));
    if (colon == std::string::npos) {
      return parts;
    }
    start = colon + 1;
  }
}

// The integer constructor of YAML 1.1: "_" dropped, then 0, 0b, 0x, leading-zero octal,
// base 60 or decimal. It is also what an explicit !!int tag applies, without the pattern test.
Value construct_int(std::string_view original)
{
  std::string v = without_underscores(original);
  bool negative = false;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    negative = v[0] == '-';
    v.erase(0, 1);
  }
  if (v == "0") {
    return Value(0);
  }
  if (v.rfind("0b", 0) == 0) {
    return signed_integer(negative, digits_value(v.substr(2), 2, original), original);
  }
  if (v.rfind("0x", 0) == 0) {
    return signed_integer(negative, digits_value(v.substr(2), 16, original), original);
  }
  if (!v.empty() && v[0] == '0') {
    return signed_integer(negative, digits_value(v, 8, original), original);
  }
  if (v.find(':') != std::string::npos) {
    // Base 60: every part after the first is below 60 (the pattern holds at most two digits).
    Magnitude acc;
    bool first = true;
    for (const std::string & part : split_colons(v)) {
      if (first) {
        add_digits(acc, part, 10, original);
        first = false;
        continue;
      }
      const std::optional<std::uint64_t> d = digits_value(part, 10, original).small();
      if (!d || *d > 0xFFFFFFFFu) {
        throw ValueError("integer out of range: " + quoted_text(original));
      }
      acc.mul_add(60, static_cast<std::uint32_t>(*d));
    }
    return signed_integer(negative, acc, original);
  }
  return signed_integer(negative, digits_value(v, 10, original), original);
}

// The float constructor of YAML 1.1 (also for an explicit !!float tag).
Value construct_float(std::string_view original)
{
  std::string v = ascii_lower(without_underscores(original));
  double sign = 1.0;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    sign = v[0] == '-' ? -1.0 : 1.0;
    v.erase(0, 1);
  }
  if (v == ".inf") {
    return Value(sign * std::numeric_limits<double>::infinity());
  }
  if (v == ".nan") {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  if (v.find(':') != std::string::npos) {
    const std::vector<std::string> parts = split_colons(v);
    double value = 0.0;
    double base = 1.0;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      value += parse_float(*it) * base;
      base *= 60.0;
    }
    return Value(sign * value);
  }
  return Value(sign * parse_float(v));
}

Value construct_bool(std::string_view text)
{
  const std::string v = ascii_lower(text);
  if (v == "yes" || v == "true" || v == "on") {
    return Value(true);
  }
  if (v == "no" || v == "false" || v == "off") {
    return Value(false);
  }
  throw ValueError("not a boolean: " + quoted_text(text));
}

// Characters a YAML stream may hold: tab, line feed, carriage return, printable ASCII, NEL
// and the printable planes. Checked on the raw text before yaml-cpp, which checks nothing.
void check_stream_characters(std::string_view text)
{
  std::size_t pos = 0;
  std::size_t index = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if ((byte >= 0x20 && byte <= 0x7E) || byte == 0x09 || byte == 0x0A || byte == 0x0D) {
      ++pos;
      ++index;
      continue;
    }
    const std::string_view rest = text.substr(pos, 4);
    const std::u32string one = decode_utf8(rest);
    const char32_t c = one[0];
    std::string encoded;
    append_utf8(encoded, c);
    if (c == 0xFFFD && rest.substr(0, 3) != "\xEF\xBF\xBD") {
      char buf[96];
      std::snprintf(buf, sizeof(buf), "'utf-8' codec can't decode byte 0x%02x in position %zu",
        static_cast<unsigned char>(text[pos]), pos);
      throw ValueError(buf);
    }
    const bool allowed = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) ||
      c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
      (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed) {
      char buf[96];
      std::snprintf(buf, sizeof(buf),
        "unacceptable character #x%04x: special characters are not allowed (position %zu)",
        static_cast<unsigned>(c), index);
      throw ValueError(buf);
    }
    pos += encoded.size();
    ++index;
  }
}

// The scan of check_tabs below: the state of the token syntax at each character, taken one
// line break or one other character at a time.
class TabScan
{
public:
  explicit TabScan(std::string_view text)
  : text_(text) {}

  // Throws ValueError at the first tab that cannot start a token.
  void run()
  {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\n') {
        line_break();
        continue;
      }
      if (!character(c)) {
        continue;  // read again in the state it led to
      }
      if (at_indent_) {
        if (c == ' ') {
          ++line_indent_;
        } else {
          at_indent_ = false;
        }
      }
      ++i_;
    }
  }

private:
  enum class State {Normal, Plain, Single, Double, Comment, BlockHeader, BlockBody};

  static bool is_break(char c) {return c == '\n' || c == '\r';}

  bool ends_token(std::size_t i) const
  {
    return i >= text_.size() || text_[i] == ' ' || text_[i] == '\t' || is_break(text_[i]);
  }

  [[noreturn]] void refuse(std::size_t i) const
  {
    throw ValueError(
            "found character '\\t' that cannot start any token (line " + std::to_string(line_) +
            ", column " + std::to_string(i - line_start_ + 1) + ")");
  }

  // The line feed at i_: a new line starts, and in a block scalar its content is passed over.
  void line_break()
  {
    ++line_;
    line_start_ = i_ + 1;
    line_indent_ = 0;
    at_indent_ = true;
    if (state_ == State::Comment || state_ == State::Plain || state_ == State::Normal) {
      state_ = State::Normal;
    } else if (state_ == State::BlockHeader) {
      state_ = State::BlockBody;
      block_leading_ = 0;
      block_indent_ = block_explicit_ > 0 ? block_parent_ + block_explicit_ : 0;
    }
    ++i_;
    if (state_ == State::BlockBody) {
      block_line();
    }
  }

  // One line of the block scalar: blank, content, or the first line after it.
  void block_line()
  {
    std::size_t n = 0;
    while (i_ + n < text_.size() && text_[i_ + n] == ' ') {
      ++n;
    }
    const bool blank = i_ + n >= text_.size() || is_break(text_[i_ + n]);
    if (block_indent_ == 0 && !blank) {
      block_indent_ = std::max({block_parent_ + 1, block_leading_, n});
    }
    if (blank) {
      block_leading_ = std::max(block_leading_, n);
      i_ += n;
      return;
    }
    if (n >= block_indent_) {
      while (i_ < text_.size() && text_[i_] != '\n') {
        ++i_;
      }
      return;
    }
    state_ = State::Normal;
  }

  // The character c at i_, not a line feed; false when it is to be read again.
  bool character(char c)
  {
    switch (state_) {
      case State::Comment:
        break;
      case State::Single:
        single_quoted(c);
        break;
      case State::Double:
        double_quoted(c);
        break;
      case State::BlockHeader:
        block_header(c);
        break;
      case State::Plain:
        return plain(c);
      case State::Normal:
      case State::BlockBody:
        token_start(c);
        break;
    }
    return true;
  }

  void single_quoted(char c)
  {
    if (c == '\'') {
      if (i_ + 1 < text_.size() && text_[i_ + 1] == '\'') {
        ++i_;
      } else {
        state_ = State::Normal;
      }
    }
  }

  void double_quoted(char c)
  {
    if (c == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n') {
      ++i_;  // an escaped character, the quote included
    } else if (c == '"') {
      state_ = State::Normal;
    }
  }

  void block_header(char c)
  {
    if (c == '\t') {
      refuse(i_);
    } else if (c == '#') {
      // The comment ends at the line break, which still opens the block's content.
      while (i_ + 1 < text_.size() && text_[i_ + 1] != '\n') {
        ++i_;
      }
    } else if (c >= '1' && c <= '9') {
      block_explicit_ = static_cast<std::size_t>(c - '0');
    }
  }

  // False at a flow indicator that ends the scalar: it is handled as a token.
  bool plain(char c)
  {
    if (c == '\t') {
      refuse(i_);
    } else if (c == ' ' && i_ + 1 < text_.size() && text_[i_ + 1] == '#') {
      state_ = State::Comment;
    } else if (c == ':' && (ends_token(i_ + 1) ||
      (flow_level_ > 0 && std::string_view(",[]{}").find(text_[i_ + 1]) != std::string_view::npos)))
    {
      state_ = State::Normal;
    } else if (flow_level_ > 0 && std::string_view(",[]{}").find(c) != std::string_view::npos) {
      state_ = State::Normal;
      return false;
    }
    return true;
  }

  // Between tokens, or in the content of a block scalar's line: what token c starts.
  void token_start(char c)
  {
    if (c == ' ' || c == '\r') {
      return;
    }
    if (c == '\t') {
      refuse(i_);
    }
    if (i_ == line_start_ &&
      (text_.compare(i_, 3, "---") == 0 || text_.compare(i_, 3, "...") == 0) && ends_token(i_ + 3))
    {
      i_ += 2;  // a document marker; what follows it is a token of its own
    } else if (c == '#') {
      state_ = State::Comment;
    } else if (c == '\'') {
      state_ = State::Single;
    } else if (c == '"') {
      state_ = State::Double;
    } else if (c == '[' || c == '{') {
      ++flow_level_;
    } else if (c == ']' || c == '}') {
      flow_level_ = std::max(0, flow_level_ - 1);
    } else if (c == ',' && flow_level_ > 0) {
    } else if ((c == '-' || c == '?' || c == ':') && ends_token(i_ + 1)) {
    } else if ((c == '|' || c == '>') && flow_level_ == 0) {
      state_ = State::BlockHeader;
      block_parent_ = line_indent_;
      block_explicit_ = 0;
    } else if (c == '&' || c == '*' || c == '!') {
      while (i_ + 1 < text_.size() && !ends_token(i_ + 1) &&
        std::string_view(",[]{}").find(text_[i_ + 1]) == std::string_view::npos)
      {
        ++i_;
      }
    } else {
      state_ = State::Plain;
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  State state_ = State::Normal;
  int flow_level_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t line_indent_ = 0;    // leading spaces of the current line
  bool at_indent_ = true;          // only spaces so far on this line
  std::size_t block_parent_ = 0;   // indentation of the line that opened a block scalar
  std::size_t block_indent_ = 0;   // content indentation; 0 while not yet known
  std::size_t block_explicit_ = 0;
  std::size_t block_leading_ = 0;  // deepest blank line before the first content line
};

// A YAML 1.1 scanner takes a tab only inside a quoted scalar, a comment or the content of a
// block scalar; anywhere else (indentation, between tokens, after a plain or quoted scalar, in
// a plain scalar) it cannot start a token. yaml-cpp takes tabs as blanks, so a file with one
// would read here and fail in every other reader of our files: checked on the raw text.
// The scan knows just enough of the token syntax to find those three places.
void check_tabs(std::string_view text)
{
  TabScan(text).run();
}

// yaml-cpp turns the double-quoted escapes \N and \_ into the single bytes 0x85 and 0xA0,
// where YAML means the code points U+0085 (next line) and U+00A0 (no-break space); \L and \P
// it already gives as UTF-8. The stream was checked to be UTF-8 before parsing and every other
// escape comes out as UTF-8, so a byte that stands alone as an ill-formed part of a scalar is
// one of those two escapes, and becomes its code point's UTF-8 form.
std::string with_utf8_escapes(const std::string & scalar)
{
  if (is_valid_utf8(scalar)) {
    return scalar;
  }
  std::string out;
  out.reserve(scalar.size() + 16);
  std::size_t pos = 0;
  while (pos < scalar.size()) {
    const std::string_view rest = std::string_view(scalar).substr(pos, 4);
    const char32_t c = decode_utf8(rest)[0];
    const bool ill_formed = c == 0xFFFD && rest.substr(0, 3) != "\xEF\xBF\xBD";
    if (!ill_formed) {
      const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      out.append(rest.substr(0, length));
      pos += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(scalar[pos]);
    if (byte == 0x85 || byte == 0xA0) {
      append_utf8(out, byte);
    } else {
      out.push_back(scalar[pos]);
    }
    ++pos;
  }
  return out;
}

constexpr const char * kTagPrefix = "tag:yaml.org,2002:";

// A nesting this deep only comes from an alias inside its own anchor.
constexpr int kMaxDepth = 512;

Value convert(const YAML::Node & node, int depth);

std::string key_text(const YAML::Node & key, int depth)
{
  const Value k = convert(key, depth + 1);
  if (k.is_array() || k.is_object()) {
    throw ValueError("found unhashable key (a list or mapping used as a mapping key)");
  }
  return to_text(k);
}

Value convert(const YAML::Node & node, int depth)
{
  if (depth > kMaxDepth) {
    throw ValueError("YAML nesting too deep (an alias inside its own anchor?)");
  }
  const std::string & tag = node.Tag();
  const bool core_tag = tag.rfind(kTagPrefix, 0) == 0;
  const std::string core = core_tag ? tag.substr(std::char_traits<char>::length(kTagPrefix)) : "";
  if (!tag.empty() && tag != "?" && tag != "!" &&
    !(core_tag && (core == "str" || core == "int" || core == "float" || core == "bool" ||
    core == "null" || core == "seq" || core == "map")))
  {
    throw ValueError("could not determine a constructor for the tag " + quoted_text(tag));
  }
  switch (node.Type()) {
    case YAML::NodeType::Null:
      if (core == "str") {
        return Value("");
      }
      return Value(nullptr);
    case YAML::NodeType::Scalar: {
        const std::string text = with_utf8_escapes(node.Scalar());
        if (core == "seq" || core == "map") {
          throw ValueError("expected a " + std::string(core == "seq" ? "sequence" : "mapping") +
                  " node, but found scalar");
        }
        if (core == "str" || tag == "!") {
          return Value(text);
        }
        if (core == "int") {
          return construct_int(text);
        }
        if (core == "float") {
          return construct_float(text);
        }
        if (core == "bool") {
          return construct_bool(text);
        }
        if (core == "null") {
          return Value(nullptr);
        }
        return type_plain_scalar(text);
      }
    case YAML::NodeType::Sequence: {
        if (!core.empty() && core != "seq") {
          throw ValueError("expected a scalar node, but found a sequence (tag " + tag + ")");
        }
        Value out = Value::array();
        for (const auto & item : node) {
          out.push_back(convert(item, depth + 1));
        }
        return out;
      }
    case YAML::NodeType::Map: {
        if (!core.empty() && core != "map") {
          throw ValueError("expected a scalar node, but found a mapping (tag " + tag + ")");
        }
        Value out = Value::object();
        for (const auto & item : node) {
          // operator[] keeps a repeated key where it first stood and takes the later value.
          out[key_text(item.first, depth)] = convert(item.second, depth + 1);
        }
        return out;
      }
    case YAML::NodeType::Undefined:
    default:
      return Value(nullptr);
  }
}

// Nodes that alias expansions may add to a stream in all. yaml-cpp shares an aliased node,
// but the conversion to a Value copies it at every alias, so nested anchors would otherwise
// grow a few hundred bytes of text into an unbounded tree.
constexpr std::uint64_t kMaxAliasNodes = 1000000;

// Walks the parser's events once before the stream is loaded and counts the nodes each
// alias stands for, refusing the stream as soon as the expansions pass kMaxAliasNodes.
class AliasBudget : public YAML::EventHandler
{
public:
  // yaml-cpp answers a ',' where a block node's content should be by starting an empty
  // document at that spot again and again without reading on. A document that starts where the
  // one before it started has read nothing, so the text is refused there.
  void OnDocumentStart(const YAML::Mark & mark) override
  {
    if (documents_ > 0 && mark.pos == last_document_start_) {
      throw ValueError(
              "error at line " + std::to_string(mark.line + 1) + ", column " +
              std::to_string(mark.column + 1) + ": expected the node content, but found ','");
    }
    ++documents_;
    last_document_start_ = mark.pos;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark &, YAML::anchor_t anchor) override {leaf(anchor);}
  void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t anchor,
    const std::string &) override {leaf(anchor);}
  void OnAlias(const YAML::Mark &, YAML::anchor_t anchor) override
  {
    // An alias inside its own anchor has no size yet; the conversion's depth limit stops it.
    const std::uint64_t size = anchor < sizes_.size() && sizes_[anchor] > 0 ? sizes_[anchor] : 1;
    expanded_ += size;
    total_ += size;
    if (expanded_ > kMaxAliasNodes) {
      throw ValueError(
              "YAML aliases expand to more than " + std::to_string(kMaxAliasNodes) + " nodes");
    }
  }
  void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor,
    YAML::EmitterStyle::value) override {open(anchor);}
  void OnSequenceEnd() override {close();}
  void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor,
    YAML::EmitterStyle::value) override {open(anchor);}
  void OnMapEnd() override {close();}

private:
  void set_size(YAML::anchor_t anchor, std::uint64_t size)
  {
    if (anchor == YAML::NullAnchor) {
      return;
    }
    if (anchor >= sizes_.size()) {
      sizes_.resize(anchor + 1, 0);
    }
    sizes_[anchor] = size;
  }
  void leaf(YAML::anchor_t anchor)
  {
    ++total_;
    set_size(anchor, 1);
  }
  void open(YAML::anchor_t anchor)
  {
    open_.push_back({anchor, total_});
    ++total_;
  }
  void close()
  {
    if (!open_.empty()) {
      set_size(open_.back().first, total_ - open_.back().second);
      open_.pop_back();
    }
  }

  std::vector<std::uint64_t> sizes_;  // nodes of each anchored node, aliases expanded
  std::vector<std::pair<YAML::anchor_t, std::uint64_t>> open_;  // anchor, total at its start
  std::uint64_t total_ = 0;
  std::uint64_t expanded_ = 0;
  std::uint64_t documents_ = 0;
  int last_document_start_ = 0;
};

void check_alias_expansion(const std::string & text)
{
  std::istringstream stream(text);
  YAML::Parser parser(stream);
  AliasBudget budget;
  while (parser.HandleNextDocument(budget)) {
  }
}

}  // namespace

Value type_plain_scalar(std::string_view text)
{
  const std::string s(text);
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    return Value(nullptr);
  }
  if (is_bool_text(s)) {
    return construct_bool(s);
  }
  if (is_float_text(s)) {
    return construct_float(s);
  }
  if (is_int_text(s)) {
    return construct_int(s);
  }
  return Value(s);
}

Value parse_yaml(std::string_view text)
{
  check_stream_characters(text);
  check_tabs(text);
  std::vector<YAML::Node> documents;
  try {
    const std::string whole(text);
    check_alias_expansion(whole);
    documents = YAML::LoadAll(whole);
  } catch (const YAML::Exception & e) {
    throw ValueError(e.what());
  }
  if (documents.size() > 1) {
    throw ValueError("expected a single document in the stream, but found another document");
  }
  if (documents.empty()) {
    return Value(nullptr);
  }
  try {
    return convert(documents.front(), 0);
  } catch (const YAML::Exception & e) {
    throw ValueError(e.what());
  }
}

Value read_yaml_file(const std::string & path)
{
  return parse_yaml(read_file(path));
}

}  // namespace korvane_common
