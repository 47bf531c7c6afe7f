// Line access to the small text files the tag map readers scan.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_localization
{

/// The whole file split at line ends (LF, CR LF or a lone CR), or nothing when it cannot be
/// opened or read or is not valid UTF-8: such a file counts as unreadable as a whole.
std::optional<std::vector<std::string>> read_text_lines(const std::string & path);

/// A stripped line that may hold a setting: not empty, not a "#" comment, with a ":" at
/// `colon`.
struct SettingLine
{
  std::string_view line;
  std::size_t colon;
};

/// The line as a setting line, or nothing for an empty, comment or colon-less line.
std::optional<SettingLine> setting_line(std::string_view raw) noexcept;

/// `text` without every double-quote character at either end ("\"a\"" gives "a").
std::string_view strip_double_quotes(std::string_view text) noexcept;

}  // namespace korvane_localization
