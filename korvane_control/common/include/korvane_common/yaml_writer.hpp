// YAML text of a Value: block style, sorted keys.
#pragma once

#include <string>

#include "korvane_common/value.hpp"

namespace korvane_common
{

/// The YAML text of `doc` in block style, the keys of every mapping sorted (by code point),
/// two spaces of indentation per mapping level, list items "- " at their key's indentation,
/// a line break after every line. Empty lists and mappings are written "[]" and "{}". A key
/// longer than 1024 bytes as written, which YAML does not read as a plain "key:", is written
/// "? key" with ":" and its value on the next line.
/// Scalars read back with the same kind under both YAML 1.1 readers (parse_yaml) and ROS 2
/// parameter-file readers: integers in decimal, doubles with a point or an exponent
/// ("2.0", "1.0e+16", ".inf", "-.inf", ".nan"), true/false, null; texts plain only when no
/// reader could take them for anything but a text, otherwise in single quotes (a quote
/// doubled), or in double quotes with escapes when they hold control characters.
/// A top-level scalar is written as one line. Throws ValueError for a text that is not
/// valid UTF-8.
std::string write_yaml(const Value & doc);

/// write_yaml into a file, created or emptied, closed before returning. Throws FileError when
/// the file cannot be opened, written or closed.
void write_yaml_file(const std::string & path, const Value & doc);

}  // namespace korvane_common
