#include "korvane_common/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"

namespace korvane_common
{
namespace
{

[[noreturn]] void throw_file_error(int error_number, const std::string & path)
{
  throw FileError(
          "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": " +
          quoted_text(path), error_number);
}

}  // namespace

std::string read_file(const std::string & path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw_file_error(errno, path);
  }
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;  // EISDIR for a folder
      ::close(fd);
      throw_file_error(err, path);
    }
    if (n == 0) {
      break;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

void write_file(const std::string & path, std::string_view content)
{
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw_file_error(errno, path);
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;
      ::close(fd);
      throw_file_error(err, path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    throw_file_error(errno, path);
  }
}

}  // namespace korvane_common
