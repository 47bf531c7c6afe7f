// YAML documents read into a Value, plain scalars typed by the YAML 1.1 rules.
#pragma once

#include <string>
#include <string_view>

#include "korvane_common/value.hpp"

namespace korvane_common
{

/// Parses a YAML stream that holds at most one document into plain data.
///
/// Plain (unquoted) scalars are typed by YAML 1.1:
/// - null: "", "~", "null", "Null", "NULL";
/// - booleans: yes/no, true/false, on/off in lower, capitalised or upper case ("y" stays text);
/// - integers: decimal ("-12", "1_000"), octal with a leading 0 ("017" is 15, "010" is 8),
///   "0x" hex, "0b" binary, base 60 ("1:30" is 90);
/// - doubles: need a point ("1.5", "1.", ".5", "1.0e+3"; "1e3" and "1.0e3" stay texts), base 60
///   ("1:30.5"), ".inf", "-.inf", ".nan" in their three cases; "_" allowed;
/// - every other plain scalar is text.
/// Quoted and block scalars are always texts; texts are UTF-8, the double-quoted escapes
/// "\N", "\_", "\L" and "\P" included (U+0085, U+00A0, U+2028 and U+2029). The tags !!str,
/// !!int, !!float, !!bool, !!null, !!seq and !!map are honoured; any other tag throws
/// ValueError.
/// Mapping keys become texts: a text key as is, other scalar keys as to_text gives them
/// ("True" for a key `on`, "1" for `1`, "None" for `~`); a list or mapping as key throws.
/// A repeated key keeps its first position and the later value.
/// An empty stream (or one with only comments) gives null.
/// Throws ValueError for a syntax error (with the parser's line and column), a stream holding
/// more than one document ("expected a single document in the stream"), text that is not
/// valid UTF-8, characters YAML does not allow (control characters other than tab, line feed
/// and carriage return), a tab outside a quoted scalar, a comment and the content of a block
/// scalar ("a:\tb", "a: 1\t", "-\t1", "a: b\t# c", tab indentation), as a YAML 1.1 scanner
/// refuses it, an integer text or value of more than 4300 decimal digits, and aliases that would expand to
/// more than a million nodes in all (nested anchors that grow a small file into a huge tree).
/// An integer beyond the 64-bit range is kept as a big integer (value.hpp). One difference
/// stays: a continuation line of a multi-line plain scalar that begins with a quote is taken as
/// a quoted scalar by the tab check, so a tab later on that line is let through.
/// Timestamps ("2001-12-14") stay texts; "<<" and "=" are ordinary texts (no merge keys).
Value parse_yaml(std::string_view text);

/// Reads a whole file and parses it with parse_yaml. Throws FileError when the file cannot be
/// opened or read (a folder included), ValueError when its text does not parse.
Value read_yaml_file(const std::string & path);

/// The YAML 1.1 type of one plain scalar text, as parse_yaml gives it ("yes" -> true,
/// "010" -> 8, "1e3" -> "1e3", "0b" -> "0b"). Throws ValueError for the few texts that look
/// typed but hold no digit ("0x_", "0b_").
Value type_plain_scalar(std::string_view text);

}  // namespace korvane_common
