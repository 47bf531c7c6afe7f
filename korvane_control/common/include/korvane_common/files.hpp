// Whole-file reads and writes with failures reported as FileError.
#pragma once

#include <string>
#include <string_view>

namespace korvane_common
{

/// The whole content of a file, as bytes. Throws FileError ("[Errno 2] No such file or
/// directory: 'x.yaml'", "[Errno 21] Is a directory: 'maps'") when it cannot be opened or read.
std::string read_file(const std::string & path);

/// Creates or empties the file and writes `content`, closing it before returning. Throws
/// FileError when the file cannot be opened, written or closed; what was written stays.
void write_file(const std::string & path, std::string_view content);

}  // namespace korvane_common
