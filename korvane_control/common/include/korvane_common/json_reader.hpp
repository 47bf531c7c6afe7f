// JSON documents read into a Value with their key order kept.
#pragma once

#include <string>
#include <string_view>

#include "korvane_common/value.hpp"

namespace korvane_common
{

/// Parses one JSON document. Keys keep their order; a repeated key keeps its first position
/// and the later value. Integers stay integers (beyond 64 bits they become doubles), numbers
/// with a fraction or exponent are doubles. The literals NaN, Infinity and -Infinity are read
/// as doubles. White space around the document is allowed; anything after it, a byte-order
/// mark, invalid UTF-8 and an empty text throw ValueError with the parser's description.
Value parse_json(std::string_view text);

/// Reads a whole file and parses it with parse_json. Throws FileError when the file cannot be
/// opened or read (a folder included), ValueError when its text does not parse.
Value read_json_file(const std::string & path);

/// Checks that a file holds exactly one strict JSON document (no NaN or Infinity literals),
/// reading it in pieces and building nothing, so that a file of any size is checked in little
/// memory. Throws FileError when the file cannot be opened or read, ValueError with the
/// parser's description when the text does not parse.
void check_json_file(const std::string & path);

}  // namespace korvane_common
