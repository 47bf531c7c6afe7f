// Small text-file reads and writes for sysfs attribute files, with failures as values.
#pragma once

#include <string>

namespace korvane_padbridge
{

/// The first line of the file without its line end; empty text when the file cannot be opened
/// or is empty.
std::string read_first_line(const std::string & path);

/// Opens the file for writing (truncating it), writes `text` with no line end and flushes.
/// True only when the file opened and the stream is still good after the flush.
bool write_text(const std::string & path, const std::string & text);

/// Whether `text` ends with `suffix`.
bool ends_with(const std::string & text, const std::string & suffix);

}  // namespace korvane_padbridge
