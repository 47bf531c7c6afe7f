// A line-based reader for the few keys the vision node takes from YAML files (the camera
// calibration and the tag map). It looks keys up line by line instead of parsing the YAML, so
// that both layouts the calibration tools write, and files with stray content, still give their
// numbers.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane_control
{

/// The trimmed text after `key:` on the first line whose trimmed text starts with `key:` (any
/// indentation), as written; nothing when no line matches.
std::optional<std::string> readYamlValue(const std::string & text, const std::string & key);

/// The number after `key:` on the first line whose trimmed text starts with `key:` (any
/// indentation), read as std::stod reads it (anything after the number is ignored). The
/// fallback when no line matches or the first matching line holds no number.
double readYamlDouble(const std::string & text, const std::string & key, double fallback);

/// The trimmed text after `key:` on the first matching line, without one pair of enclosing
/// double or single quotes. The fallback when no line matches or the value is empty. Comments
/// are part of the value.
std::string readYamlString(
  const std::string & text, const std::string & key, const std::string & fallback);

/// Appends the words of a list text ("[1, 2.5,\n 3]" or "4 5"): brackets and commas count as
/// blanks.
void splitListWords(const std::string & list, std::vector<std::string> & words);

/// Appends the numbers of a list text: the words of splitListWords, each read as std::stod
/// reads it; words that are no number are dropped.
void parseNumberList(const std::string & list, std::vector<double> & numbers);

/// The words of the `data` entry of the block `key:`, in order: a bracketed list on the
/// `data:` line, possibly continued on deeper lines, or a block list of `- number` lines.
/// Indentation counts spaces only (a tab is no indentation). Empty when the key is absent.
std::vector<std::string> readYamlMatrixWords(const std::string & text, const std::string & key);

/// The numbers among readYamlMatrixWords (words that are no number dropped).
std::vector<double> readYamlMatrixData(const std::string & text, const std::string & key);

}  // namespace korvane_control
