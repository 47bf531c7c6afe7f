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

/// The events of a JSON document as read_json_events hands them on: nlohmann's SAX interface.
using JsonEvents = nlohmann::json_sax<Value>;

/// Reads the JSON document of a file as events, in text order, reading the file in blocks and
/// building nothing, so that a file of any size is read in little memory. It takes exactly the
/// texts that read_json_file takes, with the values read_json_file gives: integers as
/// number_integer (negative) or number_unsigned, beyond 64 bits number_float; NaN, Infinity
/// and -Infinity as number_float with the literal as its text; a repeated key each time it
/// occurs. It fails as read_json_file does, with the same FileError or ValueError text for the
/// same fault, once the events before the fault have been handed on. An exception thrown by a
/// handler passes through; parse_error is never called. Returns false when a handler returned
/// false, which ends the read there.
bool read_json_events(const std::string & path, JsonEvents & events);

}  // namespace korvane_common
