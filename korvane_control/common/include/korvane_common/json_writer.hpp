// JSON text of a Value with an exact, chosen layout.
#pragma once

#include <string>

#include "korvane_common/value.hpp"

namespace korvane_common
{

/// How write_json lays out its text.
struct JsonLayout
{
  /// Spaces per nesting level; each member and element on a line of its own and the closing
  /// bracket on its own line at the opening line's indentation. Below 0: everything on one line.
  int indent = 2;
  /// Written between two members or elements (before the line break when indenting).
  std::string item_separator = ",";
  /// Written between a key and its value.
  std::string key_separator = ": ";
  /// true: every character outside 0x20..0x7E escaped as \uxxxx in lower-case hex (a
  /// surrogate pair above U+FFFF), so the text is pure ASCII. false: non-ASCII characters and
  /// DEL written as they are. Either way ", \ and control characters are escaped, with the
  /// short forms \n \r \t \b \f where they exist; "/" is never escaped.
  bool ensure_ascii = true;
  /// false: a NaN or infinite double throws ValueError ("Out of range float values are not
  /// JSON compliant"). true: written as NaN, Infinity, -Infinity (readable by parse_json).
  bool allow_non_finite = false;
};

/// Indent 2, "," at line ends, ": " after keys, ASCII only: the layout of our route graph files.
JsonLayout indented_layout();
/// One line, "," and ":" with no blanks: the layout of messages on topics.
JsonLayout compact_layout();
/// One line, ", " and ": ".
JsonLayout spaced_layout();

/// The JSON text of `doc`: mappings with their keys in the Value's order, integers in decimal,
/// doubles by double_text (2.0, -0.5, 1e-05, 1e+16), true/false/null. An empty list or mapping
/// is written "[]" / "{}" in place. No line break after the last bracket.
/// Throws ValueError for a text that is not valid UTF-8 and for a non-finite double unless
/// the layout allows it.
std::string write_json(const Value & doc, const JsonLayout & layout = indented_layout());

/// Appends the text of `value` to `out` as write_json lays it out where the value stands at
/// nesting level `level` of a larger document (its members and elements indented for level
/// + 1, its closing bracket for `level`). Lets a writer stream a large document piece by
/// piece in the same layout. Throws as write_json; `out` may then hold part of the text.
void append_json(std::string & out, const Value & value, const JsonLayout & layout, int level);

/// write_json into a file, created or emptied, closed before returning. Throws FileError when
/// the file cannot be opened, written or closed, ValueError as write_json (nothing written).
void write_json_file(
  const std::string & path, const Value & doc,
  const JsonLayout & layout = indented_layout());

}  // namespace korvane_common
