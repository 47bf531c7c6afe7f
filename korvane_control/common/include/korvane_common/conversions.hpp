// Conversions of texts and parsed values to truth values, numbers, integers and texts, with
// the rules every configuration reader of the system shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/value.hpp"

namespace korvane_common
{

// ---- texts --------------------------------------------------------------------------------

/// Reads a decimal floating-point number from a text, as Python's float() does. Accepted:
/// surrounding white space (the set of text.hpp's strip without the separators 0x1C to 0x1F,
/// which make any text no number), an optional sign, digits with an optional fraction (".5" and
/// "5." included), an optional exponent, "_" between two digits ("1_000.5"), and the words
/// "inf", "infinity" and "nan" in any letter case. Refused (ValueError naming the text, e.g.
/// "could not convert string to float: '0x10'"): hex, a trailing or doubled "_", trailing
/// junk, the empty text. A magnitude too large gives an infinity, too small gives zero.
/// Never depends on the process locale.
double parse_float(std::string_view text);

/// parse_float, with nothing in place of the ValueError.
std::optional<double> try_parse_float(std::string_view text) noexcept;

/// Reads a decimal integer from a text, as Python's int() does: surrounding white space (as
/// parse_float takes it), an optional sign, decimal
/// digits with single "_" between digits ("1_000"); leading zeros allowed ("007" is 7).
/// Refused (ValueError, e.g. "invalid literal for int() with base 10: '12.0'"): a fraction or
/// exponent ("12.0", "1e3"), hex ("0x10"), junk, the empty text, and a value outside the int64
/// range.
std::int64_t parse_int(std::string_view text);

/// parse_int, with nothing in place of the ValueError.
std::optional<std::int64_t> try_parse_int(std::string_view text) noexcept;

// ---- parsed values ------------------------------------------------------------------------

/// Truth value: null, false, integer 0, 0.0 and -0.0, the empty text, the empty list and the
/// empty mapping are false; every other value is true (the text "false" and NaN included).
bool truth_value(const Value & value) noexcept;

/// Number conversion to a double: an integer or double as its value, true 1.0 and false 0.0,
/// a text by parse_float. Anything else (null, a list, a mapping, another text) throws
/// ValueError.
double to_number(const Value & value);

/// to_number, with nothing in place of the ValueError.
std::optional<double> try_to_number(const Value & value) noexcept;

/// Integer conversion: an integer as is, a double cut toward zero (7.9 -> 7, -7.9 -> -7),
/// true 1 and false 0, a text by parse_int ("12.0" fails). Anything else, a NaN or infinite
/// double and an integer outside the int64 range throw ValueError.
std::int64_t to_integer(const Value & value);

/// to_integer, with nothing in place of the ValueError.
std::optional<std::int64_t> try_to_integer(const Value & value) noexcept;

/// The errors of to_number and to_integer for a value of a kind they do not convert, named by
/// the value's printed form (value_repr): for readers that meet a list or a mapping without
/// building it.
ValueError number_kind_error(std::string_view printed);
ValueError integer_kind_error(std::string_view printed);

/// Text conversion: a text as is, an integer as decimal digits, a double by double_text,
/// true/false/null as "True"/"False"/"None", a list or mapping as value_repr gives it.
std::string to_text(const Value & value);

/// The text of a value as it appears inside a printed list: texts quoted by quoted_text,
/// everything else as to_text; lists "[3, 7]", "['a', None]"; mappings "{'a': 1, 'b': 2.5}".
std::string value_repr(const Value & value);

/// A text as a quoted literal: in single quotes, or in double quotes when the text holds a
/// single quote and no double quote; the backslash and the chosen quote escaped by a
/// backslash; tab, line feed and carriage return as \t, \n, \r; other non-printable
/// characters as \xhh, \uhhhh or \Uhhhhhhhh; printable non-ASCII characters (é, the em dash)
/// kept as they are. Invalid UTF-8 bytes are shown as \udcXX. "it's" gives "\"it's\"".
std::string quoted_text(std::string_view text);

/// Lists in the printed form "[3, 7]", "[1.5, -0.0]", "['a', 'b']", "[]".
std::string list_text(const std::vector<std::int64_t> & items);
std::string list_text(const std::vector<double> & items);
std::string list_text(const std::vector<std::string> & items);

/// "True" or "False".
inline const char * bool_text(bool value) noexcept {return value ? "True" : "False";}

}  // namespace korvane_common
