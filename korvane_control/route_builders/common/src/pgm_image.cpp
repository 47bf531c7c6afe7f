/*
 * Turns masks into black and white images and writes 8-bit grids as binary PGM files. The file is
 * written in place through a descriptor, header first, and failures are thrown as system_error
 * with the path.
 */
#include "korvane_route_builders/pgm_image.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace korvane_route_builders
{
namespace
{

void write_all(int fd, const std::uint8_t * bytes, std::size_t count, const std::string & path)
{
  while (count > 0) {
    const ssize_t wrote = ::write(fd, bytes, count);
    // A signal arrived before any byte was written, so the same write is tried again.
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote < 0) {
      // Saved first, because close may change errno.
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot write " + path);
    }
    // One write may take fewer bytes than asked for; the loop goes on with the rest.
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

Grid<std::uint8_t> mask_image(const Grid<std::uint8_t> & mask)
{
  Grid<std::uint8_t> image(mask.rows(), mask.cols());
  const std::uint8_t * in = mask.data();
  std::uint8_t * out = image.data();
  for (std::size_t i = 0; i < mask.size(); ++i) {
    out[i] = in[i] != 0 ? 255 : 0;
  }
  return image;
}

void write_p5_image(const std::string & path, const std::string & comment,
  const Grid<std::uint8_t> & image)
{
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(folder.empty() ? std::filesystem::path(".") : folder);

  // The comment must not hold a line break: the text after it would be read as the image size.
  const std::string header = "P5\n# " + comment + "\n" + std::to_string(image.cols()) + " " +
    std::to_string(image.rows()) + "\n255\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  }
  write_all(fd, reinterpret_cast<const std::uint8_t *>(header.data()), header.size(), path);
  write_all(fd, image.data(), image.size(), path);
  // Some write errors are reported as late as close.
  if (::close(fd) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path);
  }
}

}  // namespace korvane_route_builders
