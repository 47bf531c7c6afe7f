#include "korvane_route_builders/image_decode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace korvane_route_builders
{
namespace
{

std::vector<std::uint8_t> read_file(const std::string & path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw ImageDecodeError(std::strerror(errno));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;; ) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      const int error = errno;  // a folder fails here, with "Is a directory"
      ::close(fd);
      throw ImageDecodeError(std::strerror(error));
    }
    if (got == 0) {
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);
  return bytes;
}

// The maximum sample value written in a PGM/PPM header, or 0 when the data is not such a
// file (OpenCV reads the samples unscaled, whatever the header's maximum).
unsigned pnm_maxval(const std::vector<std::uint8_t> & bytes)
{
  if (bytes.size() < 2 || bytes[0] != 'P' ||
    !(bytes[1] == '2' || bytes[1] == '3' || bytes[1] == '5' || bytes[1] == '6'))
  {
    return 0;
  }
  std::size_t i = 2;
  unsigned long fields[3] = {0, 0, 0};
  for (unsigned long & field : fields) {
    for (;; ) {
      while (i < bytes.size() && std::isspace(bytes[i])) {
        ++i;
      }
      if (i < bytes.size() && bytes[i] == '#') {
        while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') {
          ++i;
        }
        continue;
      }
      break;
    }
    if (i >= bytes.size() || !std::isdigit(bytes[i])) {
      return 0;
    }
    while (i < bytes.size() && std::isdigit(bytes[i]) && field < 1000000) {
      field = field * 10 + (bytes[i] - '0');
      ++i;
    }
  }
  return fields[2] >= 1 && fields[2] <= 65535 ? static_cast<unsigned>(fields[2]) : 0;
}

// OpenCV's decoder reports a damaged file on std::cerr and returns nothing; catch that text
// so that the caller's one error line can carry it and nothing else reaches the console.
cv::Mat decode_quietly(const std::vector<std::uint8_t> & bytes, int flags, std::string & why)
{
  std::ostringstream captured;
  std::streambuf * const saved = std::cerr.rdbuf(captured.rdbuf());
  cv::Mat image;
  try {
    image = cv::imdecode(bytes, flags);
  } catch (...) {
    std::cerr.rdbuf(saved);
    throw;
  }
  std::cerr.rdbuf(saved);
  why = captured.str();
  return image;
}

// "... error: (-2:Unspecified error) Unexpected end of input stream in function 'readBlock'"
// becomes "Unexpected end of input stream".
std::string decoder_message(const std::string & text)
{
  std::string message = text;
  const std::size_t error_at = message.rfind("error: (");
  if (error_at != std::string::npos) {
    const std::size_t close = message.find(") ", error_at);
    if (close != std::string::npos) {
      message = message.substr(close + 2);
    }
  }
  const std::size_t in_function = message.find(" in function");
  if (in_function != std::string::npos) {
    message.resize(in_function);
  }
  for (char & ch : message) {
    if (ch == '\n' || ch == '\r') {
      ch = ' ';
    }
  }
  while (!message.empty() && message.back() == ' ') {
    message.pop_back();
  }
  return message.empty() ? "cannot identify image file" : message;
}

Grid<std::uint8_t> to_grid(const cv::Mat & grey)
{
  Grid<std::uint8_t> grid(grey.rows, grey.cols);
  for (int r = 0; r < grey.rows; ++r) {
    std::memcpy(grid.row(r), grey.ptr<std::uint8_t>(r), static_cast<std::size_t>(grey.cols));
  }
  return grid;
}

Grid<std::uint8_t> scale_to_8bit(const cv::Mat & grey, unsigned maxval)
{
  Grid<std::uint8_t> grid(grey.rows, grey.cols);
  const std::uint64_t half = maxval / 2;
  for (int r = 0; r < grey.rows; ++r) {
    std::uint8_t * out = grid.row(r);
    for (int c = 0; c < grey.cols; ++c) {
      std::uint64_t v = grey.depth() == CV_16U ? grey.ptr<std::uint16_t>(r)[c] :
        grey.ptr<std::uint8_t>(r)[c];
      v = v > maxval ? maxval : v;
      out[c] = static_cast<std::uint8_t>((v * 255 + half) / maxval);
    }
  }
  return grid;
}

}  // namespace

Grid<std::uint8_t> decode_greyscale_image(const std::string & path)
{
  const std::vector<std::uint8_t> bytes = read_file(path);
  if (bytes.empty()) {
    throw ImageDecodeError("cannot identify image file: the file is empty");
  }
  const int flags = cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION;
  std::string why;
  try {
    // Read deep samples as they are, to scale them by their own maximum below.
    cv::Mat image = decode_quietly(bytes, flags | cv::IMREAD_ANYDEPTH, why);
    if (image.empty()) {
      throw ImageDecodeError(decoder_message(why));
    }
    const unsigned maxval = pnm_maxval(bytes);
    if (image.depth() == CV_16U) {
      return scale_to_8bit(image, maxval ? maxval : 65535);
    }
    if (image.depth() == CV_8U) {
      return maxval && maxval != 255 ? scale_to_8bit(image, maxval) : to_grid(image);
    }
    // Floating-point and other exotic samples: OpenCV's own reduction to 8 bits.
    image = decode_quietly(bytes, flags, why);
    if (image.empty() || image.depth() != CV_8U) {
      throw ImageDecodeError(decoder_message(why));
    }
    return to_grid(image);
  } catch (const cv::Exception & e) {
    throw ImageDecodeError(e.err);
  }
}

}  // namespace korvane_route_builders
