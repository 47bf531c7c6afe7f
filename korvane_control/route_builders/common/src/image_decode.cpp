#include "korvane_route_builders/image_decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace korvane_route_builders
{
namespace
{

// A map image's bytes: map-sized files take the grids' storage (huge pages).
using FileBytes = std::vector<std::uint8_t, GridAllocator<std::uint8_t>>;

FileBytes read_file(const std::string & path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw ImageDecodeError(std::strerror(errno));
  }
  // The buffer is sized from the file's length up front, so a map is read without regrowing
  // it; a file that changes length while it is read still comes in whole.
  struct stat info {};
  FileBytes bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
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

// Header fields of a PBM/PGM/PPM file (P1 to P6): width, height and, except for bitmaps,
// the maximum sample value. Fields that are not there read as 0.
struct PnmHeader
{
  char kind = 0;
  std::uint64_t fields[3] = {0, 0, 0};
};

std::optional<PnmHeader> pnm_header(const FileBytes & bytes)
{
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6') {
    return std::nullopt;
  }
  PnmHeader header;
  header.kind = static_cast<char>(bytes[1]);
  const int count = header.kind == '1' || header.kind == '4' ? 2 : 3;
  std::size_t i = 2;
  for (int f = 0; f < count; ++f) {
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
      return std::nullopt;
    }
    std::uint64_t & field = header.fields[f];
    while (i < bytes.size() && std::isdigit(bytes[i])) {
      field = std::min<std::uint64_t>(field * 10 + (bytes[i] - '0'), 1ull << 40);
      ++i;
    }
    // The decoder takes the byte that ends a number, whatever it is, as its delimiter.
    ++i;
  }
  return header;
}

// The maximum sample value written in a PGM/PPM header, or 0 when the data is not such a
// file (OpenCV reads the samples unscaled, whatever the header's maximum).
unsigned pnm_maxval(const FileBytes & bytes)
{
  const auto header = pnm_header(bytes);
  if (!header || header->kind == '1' || header->kind == '4') {
    return 0;
  }
  const std::uint64_t maxval = header->fields[2];
  return maxval >= 1 && maxval <= 65535 ? static_cast<unsigned>(maxval) : 0;
}

std::uint64_t big_endian(const FileBytes & bytes, std::size_t at, int count)
{
  std::uint64_t value = 0;
  for (int k = 0; k < count; ++k) {
    value = value << 8 | bytes[at + k];
  }
  return value;
}

std::uint64_t little_endian(const FileBytes & bytes, std::size_t at, int count)
{
  std::uint64_t value = 0;
  for (int k = count - 1; k >= 0; --k) {
    value = value << 8 | bytes[at + k];
  }
  return value;
}

bool starts_with(const FileBytes & bytes, std::string_view magic)
{
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
           [](char a, std::uint8_t b) {return static_cast<std::uint8_t>(a) == b;});
}

// The size an image file's header declares, and how many pixels one byte of the file can
// hold at most in that format.
struct DeclaredSize
{
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t pixels_per_byte = 0;
};

// No lossless or lossy coding packs more than about 8 200 pixels into one byte (a 1-bit PNG
// of one colour at deflate's limit of 1032:1); twice that leaves room for every real file.
constexpr std::uint64_t kDensestCoding = 1u << 14;

std::optional<DeclaredSize> jpeg_size(const FileBytes & bytes)
{
  std::size_t i = 2;
  while (i + 4 <= bytes.size()) {
    if (bytes[i] != 0xFF) {  // the decoder skips stray bytes up to the next marker
      ++i;
      continue;
    }
    const std::uint8_t marker = bytes[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x00 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) ||
      marker == 0x01)
    {  // a stuffed 0xFF 0x00 is no marker; these markers have no length field
      i += 2;
      continue;
    }
    const std::size_t length = big_endian(bytes, i + 2, 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
      marker != 0xCC;
    if (frame && i + 9 <= bytes.size()) {
      return DeclaredSize{big_endian(bytes, i + 7, 2), big_endian(bytes, i + 5, 2), kDensestCoding};
    }
    const bool skipped = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
    if (skipped && length < 2) {
      // The decoder skips an application or comment segment by its length less the two
      // length bytes, none when that is negative, and reads on after the length field.
      i += 4;
      continue;
    }
    if (marker == 0xDA || length < 2) {
      return std::nullopt;
    }
    i += 2 + length;
  }
  return std::nullopt;
}

std::optional<DeclaredSize> tiff_size(const FileBytes & bytes)
{
  const bool little = bytes[0] == 'I';
  auto field = [&](std::size_t at, int count) {
      return little ? little_endian(bytes, at, count) : big_endian(bytes, at, count);
    };
  const std::uint64_t ifd = field(4, 4);
  if (ifd + 2 > bytes.size()) {
    return std::nullopt;
  }
  DeclaredSize size{0, 0, kDensestCoding};
  const std::uint64_t entries = field(ifd, 2);
  for (std::uint64_t e = 0; e < entries && ifd + 2 + (e + 1) * 12 <= bytes.size(); ++e) {
    const std::size_t at = ifd + 2 + e * 12;
    const std::uint64_t tag = field(at, 2);
    const std::uint64_t type = field(at + 2, 2);
    const std::uint64_t value = type == 3 ? field(at + 8, 2) : field(at + 8, 4);
    if (tag == 256) {
      size.width = value;
    } else if (tag == 257) {
      size.height = value;
    }
  }
  return size;
}

std::optional<DeclaredSize> webp_size(const FileBytes & bytes)
{
  if (bytes.size() < 30) {
    return std::nullopt;
  }
  if (std::equal(bytes.begin() + 12, bytes.begin() + 16, "VP8X")) {
    return DeclaredSize{little_endian(bytes, 24, 3) + 1, little_endian(bytes, 27, 3) + 1,
      kDensestCoding};
  }
  if (std::equal(bytes.begin() + 12, bytes.begin() + 16, "VP8L")) {
    const std::uint64_t bits = little_endian(bytes, 21, 4);
    return DeclaredSize{(bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1, kDensestCoding};
  }
  if (std::equal(bytes.begin() + 12, bytes.begin() + 16, "VP8 ")) {
    return DeclaredSize{little_endian(bytes, 26, 2) & 0x3FFF, little_endian(bytes, 28, 2) & 0x3FFF,
      kDensestCoding};
  }
  return std::nullopt;
}

// Radiance HDR: the resolution line after the blank line that ends the header, as
// "-Y <height> +X <width>" or one of its seven other orientations.
std::optional<DeclaredSize> hdr_size(const FileBytes & bytes)
{
  const std::string text(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 4096));
  const std::size_t blank = text.find("\n\n");
  if (blank == std::string::npos) {
    return std::nullopt;
  }
  char axis1 = 0;
  char axis2 = 0;
  unsigned long long first = 0;
  unsigned long long second = 0;
  if (std::sscanf(text.c_str() + blank + 2, "%*1[-+]%c %llu %*1[-+]%c %llu", &axis1, &first,
    &axis2, &second) != 4)
  {
    return std::nullopt;
  }
  return axis1 == 'Y' ? DeclaredSize{second, first, kDensestCoding} :
         DeclaredSize{first, second, kDensestCoding};
}

// PAM (P7): "WIDTH <n>" and "HEIGHT <n>" lines before "ENDHDR".
std::optional<DeclaredSize> pam_size(const FileBytes & bytes)
{
  const std::string text(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 4096));
  std::istringstream lines(text);
  DeclaredSize size{0, 0, 1};
  std::string line;
  while (std::getline(lines, line) && line != "ENDHDR") {
    std::istringstream words(line);
    std::string key;
    unsigned long long value = 0;
    if (words >> key >> value) {
      if (key == "WIDTH") {
        size.width = value;
      } else if (key == "HEIGHT") {
        size.height = value;
      }
    }
  }
  return size;
}

// The size declared by the header of each format OpenCV decodes here, so that a small file
// that claims a huge image is refused before the decoder allocates and fills it; nullopt for
// data none of them starts like.
std::optional<DeclaredSize> declared_size(const FileBytes & bytes)
{
  if (const auto pnm = pnm_header(bytes)) {
    // Binary bitmaps hold 8 pixels a byte; every other form at least one byte a pixel.
    return DeclaredSize{pnm->fields[0], pnm->fields[1], pnm->kind == '4' ? 8u : 1u};
  }
  if (starts_with(bytes, "P7")) {
    return pam_size(bytes);
  }
  if (starts_with(bytes, "Pf") || starts_with(bytes, "PF")) {
    unsigned long long width = 0;
    unsigned long long height = 0;
    const std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    if (std::sscanf(head.c_str() + 2, "%llu %llu", &width, &height) != 2) {
      return std::nullopt;
    }
    return DeclaredSize{width, height, 1};
  }
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n") && bytes.size() >= 24) {
    return DeclaredSize{big_endian(bytes, 16, 4), big_endian(bytes, 20, 4), kDensestCoding};
  }
  if (starts_with(bytes, "\xff\xd8")) {
    return jpeg_size(bytes);
  }
  if (starts_with(bytes, "BM") && bytes.size() >= 26) {
    if (little_endian(bytes, 14, 4) == 12) {  // OS/2 core header, 16-bit sizes
      return DeclaredSize{little_endian(bytes, 18, 2), little_endian(bytes, 20, 2),
        kDensestCoding};
    }
    const auto height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));
    return DeclaredSize{little_endian(bytes, 18, 4),
      static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height))), kDensestCoding};
  }
  if (starts_with(bytes, "\x59\xa6\x6a\x95") && bytes.size() >= 12) {  // Sun raster
    return DeclaredSize{big_endian(bytes, 4, 4), big_endian(bytes, 8, 4), kDensestCoding};
  }
  if (starts_with(bytes, "#?")) {
    return hdr_size(bytes);
  }
  if ((starts_with(bytes, std::string_view("II*\0", 4)) ||
    starts_with(bytes, std::string_view("MM\0*", 4))) && bytes.size() >= 8)
  {
    return tiff_size(bytes);
  }
  if (starts_with(bytes, "RIFF") && bytes.size() >= 16 &&
    std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP"))
  {
    return webp_size(bytes);
  }
  return std::nullopt;
}

// Whether OpenCV would hand the file to its DICOM reader (which aborts the process on some
// damaged files): it carries the DICOM mark at byte 128 and its first bytes are not the
// signature of one of the readers OpenCV asks before that one. Only signatures seen to win
// over the mark count; any other file with the mark is refused.
bool reaches_dicom_reader(const FileBytes & bytes)
{
  if (bytes.size() < 132 || !std::equal(bytes.begin() + 128, bytes.begin() + 132, "DICM")) {
    return false;
  }
  if (bytes[0] == 'P' &&
    std::string_view("1234567fF").find(static_cast<char>(bytes[1])) != std::string_view::npos &&
    (bytes[2] == ' ' || bytes[2] == '\n'))
  {
    return false;
  }
  for (const std::string_view magic : {std::string_view("\x89PNG\r\n\x1a\n"),
      std::string_view("\xff\xd8\xff"), std::string_view("BM"),
      std::string_view("\x59\xa6\x6a\x95"), std::string_view("#?RADIANCE\n"),
      std::string_view("#?RGBE\n"), std::string_view("II*\0", 4), std::string_view("MM\0*", 4)})
  {
    if (starts_with(bytes, magic)) {
      return false;
    }
  }
  return true;
}

// Whether the file starts as one of the formats whose header declared_size reads. Only those
// go to the decoder: OpenCV also hands files to readers such as GDAL's and GDCM's, which take
// a few dozen bytes of garbage for a medical or geographic image of gigabytes, and a map
// image is none of those.
bool known_format(const FileBytes & bytes)
{
  if (reaches_dicom_reader(bytes)) {
    return false;
  }
  if (bytes.size() >= 2 && bytes[0] == 'P' &&
    std::string_view("1234567fF").find(static_cast<char>(bytes[1])) != std::string_view::npos)
  {
    return true;
  }
  for (const std::string_view magic : {std::string_view("\x89PNG\r\n\x1a\n"),
      std::string_view("\xff\xd8"), std::string_view("BM"), std::string_view("\x59\xa6\x6a\x95"),
      std::string_view("#?"), std::string_view("II*\0", 4), std::string_view("MM\0*", 4)})
  {
    if (starts_with(bytes, magic)) {
      return true;
    }
  }
  return starts_with(bytes, "RIFF") && bytes.size() >= 12 &&
         std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP");
}

// A site of 400 x 400 m mapped at 5 cm a cell is 8000 x 8000 pixels (6.4 * 10^7); 2^28
// (16384 x 16384, 256 MB of grey values) is four times that, well above any real map, and
// keeps a lying header from making the decoder allocate and fill gigabytes.
constexpr std::uint64_t kMaxPixels = 1ull << 28;

// Refuses what the header alone shows to be unusable: an image beyond kMaxPixels, or one
// whose declared pixels cannot fit in the file's bytes (OpenCV would allocate the whole image
// and spend seconds on a few dozen bytes before finding the data missing).
void check_declared_size(const FileBytes & bytes)
{
  const auto size = declared_size(bytes);
  if (!size) {
    return;
  }
  // Both sides are below 2^41, so the product cannot overflow.
  const std::uint64_t width = std::min<std::uint64_t>(size->width, 1ull << 31);
  const std::uint64_t height = std::min<std::uint64_t>(size->height, 1ull << 31);
  const std::uint64_t pixels = width * height;
  const std::string dimensions = std::to_string(size->width) + " x " +
    std::to_string(size->height);
  if (pixels > kMaxPixels) {
    throw ImageDecodeError("image of " + dimensions + " pixels is larger than " +
            std::to_string(kMaxPixels) + " pixels");
  }
  if (pixels > size->pixels_per_byte * bytes.size()) {
    throw ImageDecodeError("Unexpected end of input stream: " + std::to_string(bytes.size()) +
            " bytes cannot hold " + dimensions + " pixels");
  }
}

// OpenCV's PFM and Radiance readers read only from files: to decode such bytes it writes them
// to a temporary file of its own, which it leaves behind when the header's size fails its
// checks (a PFM of width 0, for one). Those files are decoded from their own path instead.
bool decoder_reads_only_files(const FileBytes & bytes)
{
  return starts_with(bytes, "Pf") || starts_with(bytes, "PF") || starts_with(bytes, "#?");
}

// OpenCV's decoder reports a damaged file on std::cerr and returns nothing; catch that text
// so that the caller's one error line can carry it and nothing else reaches the console.
cv::Mat decode_quietly(
  const std::string & path, const FileBytes & bytes, int flags, std::string & why)
{
  std::ostringstream captured;
  std::streambuf * const saved = std::cerr.rdbuf(captured.rdbuf());
  const cv::Mat buffer(
    1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<std::uint8_t *>(bytes.data()));
  cv::Mat image;
  try {
    image = decoder_reads_only_files(bytes) ? cv::imread(path, flags) :
      cv::imdecode(buffer, flags);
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
  const FileBytes bytes = read_file(path);
  if (bytes.empty()) {
    throw ImageDecodeError("cannot identify image file: the file is empty");
  }
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw ImageDecodeError("file of " + std::to_string(bytes.size()) +
            " bytes is larger than the decoder reads");
  }
  if (!known_format(bytes)) {
    throw ImageDecodeError("cannot identify image file");
  }
  check_declared_size(bytes);
  const int flags = cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION;
  std::string why;
  try {
    // Read deep samples as they are, to scale them by their own maximum below.
    cv::Mat image = decode_quietly(path, bytes, flags | cv::IMREAD_ANYDEPTH, why);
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
    image = decode_quietly(path, bytes, flags, why);
    if (image.empty() || image.depth() != CV_8U) {
      throw ImageDecodeError(decoder_message(why));
    }
    return to_grid(image);
  } catch (const cv::Exception & e) {
    throw ImageDecodeError(e.err);
  }
}

}  // namespace korvane_route_builders
