// Error types of the shared value layer.
#pragma once

#include <stdexcept>
#include <string>

namespace korvane_common
{

/// Base of every failure this library reports; catch it to handle all of them at once.
class Error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// A value or a text that does not convert, parse or write: a number text with junk in it,
/// an integer text with a fraction, YAML or JSON that does not parse, a stream with two YAML
/// documents, invalid UTF-8, a NaN where the output format has no place for one. what() is a
/// one-line description meant to be shown to the user after a prefix of the caller's own.
class ValueError : public Error
{
public:
  using Error::Error;
};

/// A file that cannot be opened, read or written. what() reads like the operating system's
/// report, "[Errno 2] No such file or directory: '/maps/site.yaml'".
class FileError : public Error
{
public:
  FileError(const std::string & message, int error_number)
  : Error(message), error_number_(error_number) {}

  /// The errno value behind the failure (0 when there was none, e.g. a short write).
  int error_number() const noexcept {return error_number_;}

private:
  int error_number_;
};

/// An output path that names something a writer must not put a file in place of: a socket, a
/// block device. what() is "output path <path> is not a regular file".
class NotRegularFileError : public FileError
{
public:
  explicit NotRegularFileError(const std::string & path)
  : FileError("output path " + path + " is not a regular file", 0) {}
};

}  // namespace korvane_common
