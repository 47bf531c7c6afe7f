#include "korvane_common/frame_header.hpp"

#include <cstring>

#include "korvane_common/image_codec.hpp"

namespace korvane_common
{
namespace
{

// OpenCV cannot give these sizes: imdecode allocates the image for the size the header states
// before it reports anything, and its header reader is not public. So the walk below is our
// own; it is stricter than libjpeg and libpng (anything they would read differently is
// refused, never read another way), which is what makes the size it states the decoder's.

std::uint32_t big_endian(const std::uint8_t * bytes, int count)
{
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = value << 8 | bytes[i];
  }
  return value;
}

constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool starts_with(const std::uint8_t * data, std::size_t size, const std::uint8_t * magic,
  std::size_t length)
{
  return size >= length && std::memcmp(data, magic, length) == 0;
}

// The frame header types libjpeg decodes: baseline, extended, progressive, and the arithmetic
// extended and progressive ones. The other SOF markers (lossless, hierarchical) it refuses.
bool decodable_frame_marker(std::uint8_t marker)
{
  return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}

// Segments before the frame header that libjpeg reads by their length field and that end
// where that length says (or make it fail): APP0..APP15, COM, DQT, DHT, DAC, DRI.
bool skipped_marker(std::uint8_t marker)
{
  return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xDB ||
         marker == 0xC4 || marker == 0xCC || marker == 0xDD;
}

// The markers the walk looks for after the frame header.
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;
// Define Number of Lines: allowed after the first scan, skipped by its length as libjpeg does.
constexpr std::uint8_t kNumberOfLines = 0xDC;

// The offset where the entropy-coded data that starts at `i` ends: the first 0xFF (fill bytes
// included) that begins a marker. 0xFF 0x00 is a stuffed data byte and RSTn lies inside the
// data; `size` when the bytes end first.
std::size_t entropy_end(const std::uint8_t * data, std::size_t size, std::size_t i)
{
  while (i < size) {
    const void * found = std::memchr(data + i, 0xFF, size - i);
    if (found == nullptr) {
      return size;
    }
    const std::size_t marker = static_cast<std::size_t>(static_cast<const std::uint8_t *>(found) -
      data);
    std::size_t next = marker + 1;
    while (next < size && data[next] == 0xFF) {
      ++next;
    }
    if (next >= size) {
      return size;
    }
    if (data[next] != 0x00 && !(data[next] >= 0xD0 && data[next] <= 0xD7)) {
      return marker;
    }
    i = next + 1;
  }
  return size;
}

// Walks the marker segments after SOI to the first frame header, which gives the size, and on
// over the scans to the end of image, counting the scans. libjpeg would skip stray bytes
// between segments, a segment length below 2 and some other oddities with a warning; here each
// of them refuses the frame (before the frame header: no size; after it: no end).
bool jpeg_size(const std::uint8_t * data, std::size_t size, FrameHeader & header)
{
  bool framed = false;
  std::size_t i = 2;
  while (i < size) {
    if (data[i] != 0xFF) {
      return framed;
    }
    while (i < size && data[i] == 0xFF) {  // fill bytes before the marker
      ++i;
    }
    if (i >= size) {
      return framed;
    }
    const std::uint8_t marker = data[i++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      continue;  // TEM and RSTn carry no length; libjpeg passes over them
    }
    if (framed && marker == kEndOfImage) {
      header.ends = header.scans > 0;  // libjpeg refuses an image without a scan
      return true;
    }
    if (i + 2 > size) {
      return framed;
    }
    const std::size_t length = big_endian(data + i, 2);
    if (length < 2 || length > size - i) {
      return framed;
    }
    if (framed && marker == kStartOfScan) {
      ++header.scans;
      i = entropy_end(data, size, i + length);
      continue;
    }
    if (framed && marker == kNumberOfLines) {
      i += length;
      continue;
    }
    if (decodable_frame_marker(marker)) {
      if (framed) {
        return true;  // a second frame header: libjpeg refuses the stream
      }
      // Length, precision, height, width, component count, then three bytes per component;
      // libjpeg refuses a zero size, no components, more than it decodes and any other length.
      if (length < 8) {
        return false;
      }
      const std::uint32_t height = big_endian(data + i + 3, 2);
      const std::uint32_t width = big_endian(data + i + 5, 2);
      const std::size_t components = data[i + 7];
      if (width == 0 || height == 0 || components == 0 || components > kMostJpegComponents ||
        length != 8 + 3 * components)
      {
        return false;
      }
      header.width = width;
      header.height = height;
      header.components = components;
      framed = true;
      i += length;
      continue;
    }
    if (!skipped_marker(marker)) {
      // SOI again, SOS or EOI before the frame, a frame type libjpeg refuses
      return framed;
    }
    i += length;
  }
  return framed;
}

// The first chunk after the signature must be IHDR (libpng refuses anything else): its length
// 13, its type, then width and height as 31-bit big-endian numbers of at least 1.
bool png_size(const std::uint8_t * data, std::size_t size, FrameHeader & header)
{
  constexpr std::size_t kIhdrEnd = 8 + 4 + 4 + 13 + 4;
  if (size < kIhdrEnd || big_endian(data + 8, 4) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) {
    return false;
  }
  const std::uint32_t width = big_endian(data + 16, 4);
  const std::uint32_t height = big_endian(data + 20, 4);
  constexpr std::uint32_t kLargest = 0x7FFFFFFF;
  if (width == 0 || height == 0 || width > kLargest || height > kLargest) {
    return false;
  }
  header.width = width;
  header.height = height;
  header.ends = true;
  return true;
}

const char * format_name(FrameFormat format)
{
  return format == FrameFormat::Png ? "PNG" : "JPEG";
}

}  // namespace

FrameHeader frame_header(const std::uint8_t * data, std::size_t size) noexcept
{
  FrameHeader header;
  if (data == nullptr) {
    return header;
  }
  if (starts_with(data, size, kJpegSignature, sizeof kJpegSignature)) {
    header.format = FrameFormat::Jpeg;
    header.sized = jpeg_size(data, size, header);
  } else if (starts_with(data, size, kPngSignature, sizeof kPngSignature)) {
    header.format = FrameFormat::Png;
    header.sized = png_size(data, size, header);
  }
  if (!header.sized) {
    header.width = 0;
    header.height = 0;
    header.components = 0;
    header.scans = 0;
    header.ends = false;
  }
  return header;
}

bool frame_within_bound(const FrameHeader & header) noexcept
{
  constexpr auto widest = static_cast<std::uint32_t>(kWidestFrame);
  return header.sized && header.width <= widest && header.height <= widest &&
         (header.format != FrameFormat::Jpeg ||
         header.scans <= most_jpeg_scans(header.components)) && header.ends;
}

std::optional<std::string> frame_refusal(const FrameHeader & header)
{
  if (header.format == FrameFormat::None) {
    return std::nullopt;
  }
  const std::string name = format_name(header.format);
  if (!header.sized) {
    return "a " + name + " frame whose header does not read";
  }
  constexpr auto widest = static_cast<std::uint32_t>(kWidestFrame);
  if (header.width > widest || header.height > widest) {
    const std::string bound = std::to_string(kWidestFrame);
    return "a " + std::to_string(header.width) + "x" + std::to_string(header.height) + " " +
           name + " frame (frames may be at most " + bound + "x" + bound + ")";
  }
  if (header.format == FrameFormat::Jpeg && header.scans > most_jpeg_scans(header.components)) {
    const std::string components = std::to_string(header.components) +
      (header.components == 1 ? " component" : " components");
    return "a " + name + " frame of " + std::to_string(header.scans) + " scans (frames of " +
           components + " may have at most " +
           std::to_string(most_jpeg_scans(header.components)) + ")";
  }
  if (!header.ends) {
    return "a " + name + " frame whose data ends before its end of image";
  }
  return std::nullopt;
}

}  // namespace korvane_common
