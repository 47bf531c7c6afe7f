/*
 * Splits small text files into lines and picks out the "key: value" ones, so that readers can scan
 * them without a YAML parser.
 */
#include "text_lines.hpp"

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/text.hpp"

namespace korvane_localization
{

std::optional<std::vector<std::string>> read_text_lines(const std::string & path)
{
  std::string content;
  try {
    content = korvane_common::read_file(path);
  } catch (const korvane_common::FileError &) {
    return std::nullopt;
  }
  if (!korvane_common::is_valid_utf8(content)) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n' || content[i] == '\r') {
      lines.emplace_back(content, start, i - start);
      // CR LF is one line end; without this skip it would add an empty line.
      if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
    }
  }
  // Keeps a last line that has no line end. A file that does end in one gets no extra empty line.
  if (start < content.size()) {
    lines.emplace_back(content, start, std::string::npos);
  }
  return lines;
}

// The result points into raw, which must outlive it, and colon counts from the start of the
// stripped line: "  a: 1" gives 1.
std::optional<SettingLine> setting_line(std::string_view raw) noexcept
{
  const std::string_view line = korvane_common::strip(raw);
  if (line.empty() || line.front() == '#') {
    return std::nullopt;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return SettingLine{line, colon};
}

std::string_view strip_double_quotes(std::string_view text) noexcept
{
  while (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == '"') {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace korvane_localization
