// Whole-file reads and writes with failures reported as FileError.
#pragma once

#include <string>
#include <string_view>

namespace korvane_common
{

/// Throws the FileError of a failed file operation: "[Errno <n>] <system text>: '<path>'".
[[noreturn]] void throw_file_error(int error_number, const std::string & path);

/// The whole content of a file, as bytes. Throws FileError ("[Errno 2] No such file or
/// directory: 'x.yaml'", "[Errno 21] Is a directory: 'maps'") when it cannot be opened or read.
std::string read_file(const std::string & path);

/// Creates or empties the file and writes `content`, closing it before returning. Throws
/// FileError when the file cannot be opened, written or closed; what was written stays.
void write_file(const std::string & path, std::string_view content);

/// A file written in pieces that never shows a partial text under its own name. The pieces go
/// to a temporary file in the target's folder (a hidden name beginning with "." and the
/// target's name); commit() renames it over the target in one step. Destroyed before
/// commit() (an error, an exception, running out of memory) it removes the temporary file
/// and the target stays as it was. A target that is a symbolic link is replaced where the
/// link points, and stays a link: a dangling link's target is created. The new file gets the mode of the file it replaces, else 0666 less the umask.
/// A target that is a character device or a FIFO (/dev/null, a pipe a reader waits on) is
/// written in place instead: opened for writing (for a FIFO that waits for its reader),
/// without a temporary file and without a rename, so the device or FIFO stays what it is.
/// Every failure throws FileError naming the target path.
class ReplacingFile
{
public:
  /// Creates the temporary file, or opens a device or FIFO. Throws FileError when the target
  /// is a folder ("[Errno 21] Is a directory"), its folder cannot take a new file or it is a
  /// chain of links that loops ("[Errno 40] Too many levels of symbolic links") or does not
  /// lead to an existing folder ("[Errno 2] No such file or directory"), and
  /// NotRegularFileError when it is anything else that is not a regular file (a socket, a
  /// block device).
  explicit ReplacingFile(const std::string & path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile &) = delete;
  ReplacingFile & operator=(const ReplacingFile &) = delete;

  void write(std::string_view bytes);
  /// Closes the file; a temporary file's text can then be read back from temporary_path().
  void close();
  /// close() if still open, then the rename. Afterwards the target holds the text.
  void commit();
  /// Whether the text goes straight to a device or FIFO, which has nothing to read back:
  /// temporary_path() is then empty.
  bool in_place() const {return in_place_;}
  const std::string & temporary_path() const {return temporary_path_;}

private:
  std::string target_;
  std::string temporary_path_;
  int fd_ = -1;
  bool in_place_ = false;
  bool committed_ = false;
};

}  // namespace korvane_common
