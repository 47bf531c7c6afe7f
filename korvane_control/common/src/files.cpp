#include "korvane_common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"

namespace korvane_common
{
void throw_file_error(int error_number, const std::string & path)
{
  throw FileError(
          "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": " +
          quoted_text(path), error_number);
}

namespace
{

// Writes all of `content`, retrying after signals; the errno of a failure, else 0.
int write_all(int fd, std::string_view content)
{
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The file a path names once symbolic links are followed, so that the link itself stays a
// link: the path itself when it is no link. A dangling link gives the path it points to,
// which the rename then creates; a chain of links that loops or passes through a folder that
// does not exist throws FileError naming `path`.
std::string link_target(const std::string & path)
{
  // Linux's own bound on the links one lookup follows.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int followed = 0;; ++followed) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      const int err = errno;
      if (followed == 0) {
        return path;  // nothing there yet: the rename creates it
      }
      // The end of a dangling link: it can be created only where its folder exists.
      const auto slash = current.rfind('/');
      const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : current.substr(0, slash));
      struct stat folder_info {};
      if (err != ENOENT || ::stat(folder.c_str(), &folder_info) != 0 ||
        !S_ISDIR(folder_info.st_mode))
      {
        throw_file_error(err, path);
      }
      return current;
    }
    if (!S_ISLNK(info.st_mode)) {
      if (followed == 0) {
        return path;
      }
      char resolved[PATH_MAX];
      if (::realpath(current.c_str(), resolved) == nullptr) {
        throw_file_error(errno, path);
      }
      return resolved;
    }
    if (followed == kMaxLinks) {
      throw_file_error(ELOOP, path);
    }
    const auto size = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX);
    std::vector<char> text(size + 1);
    const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
    if (length < 0) {
      throw_file_error(errno, path);
    }
    if (static_cast<std::size_t>(length) == text.size()) {
      throw_file_error(ENAMETOOLONG, path);  // the link grew while it was read
    }
    std::string next(text.data(), static_cast<std::size_t>(length));
    if (next.empty() || next[0] != '/') {
      // A relative link points from the folder that holds it.
      const auto slash = current.rfind('/');
      if (slash != std::string::npos) {
        next = current.substr(0, slash + 1) + next;
      }
    }
    current = next;
  }
}

// A device or a FIFO: written where it is, never replaced by a file.
bool is_stream(mode_t mode)
{
  return S_ISCHR(mode) || S_ISFIFO(mode);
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
  const int err = write_all(fd, content);
  if (err != 0) {
    ::close(fd);
    throw_file_error(err, path);
  }
  if (::close(fd) != 0) {
    throw_file_error(errno, path);
  }
}

ReplacingFile::ReplacingFile(const std::string & path)
: target_(link_target(path))
{
  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && is_stream(info.st_mode)) {
    // Linux ignores O_TRUNC on a device or FIFO, and without it a regular file put in the
    // path's place since the stat above is not emptied before the check below.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      throw_file_error(errno, path);
    }
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) {
      const int err = errno;
      ::close(fd_);
      fd_ = -1;
      throw_file_error(err, path);
    }
    if (is_stream(opened.st_mode)) {
      in_place_ = true;
      return;
    }
    // Something else took the path's place in between: judge that instead.
    ::close(fd_);
    fd_ = -1;
    info = opened;
  }
  if (exists && S_ISDIR(info.st_mode)) {
    throw_file_error(EISDIR, path);
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A socket or a block device: a file renamed over it would take its place.
    throw NotRegularFileError(path);
  }
  const auto slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string pattern = (slash == std::string::npos ? "./" : folder) + "." + name + ".tmp-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) {
    throw_file_error(errno, path);
  }
  temporary_path_ = buffer.data();
  mode_t mode = 0;
  if (exists) {
    mode = info.st_mode & 07777;
  } else {
    // The umask can only be read by setting it; the tools that write these files run on
    // one thread.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd_, mode) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_path_.c_str());
    throw_file_error(err, path);
  }
}

ReplacingFile::~ReplacingFile()
{
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!committed_ && !temporary_path_.empty()) {
    ::unlink(temporary_path_.c_str());
  }
}

void ReplacingFile::write(std::string_view bytes)
{
  const int err = fd_ < 0 ? EBADF : write_all(fd_, bytes);
  if (err != 0) {
    throw_file_error(err, target_);
  }
}

void ReplacingFile::close()
{
  if (fd_ < 0) {
    return;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    throw_file_error(errno, target_);
  }
}

void ReplacingFile::commit()
{
  close();
  if (in_place_) {
    committed_ = true;
    return;
  }
  if (::rename(temporary_path_.c_str(), target_.c_str()) != 0) {
    throw_file_error(errno, target_);
  }
  committed_ = true;
}

}  // namespace korvane_common
