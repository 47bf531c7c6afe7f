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

// Walks the marker segments after SOI up to the first frame header. libjpeg would skip stray
// bytes between segments, a segment length below 2 and some other oddities with a warning;
// here each of them refuses the frame.
bool jpeg_size(const std::uint8_t * data, std::size_t size, FrameHeader & header)
{
  std::size_t i = 2;
  while (i < size) {
    if (data[i] != 0xFF) {
      return false;
    }
    while (i < size && data[i] == 0xFF) {  // fill bytes before the marker
      ++i;
    }
    if (i >= size) {
      return false;
    }
    const std::uint8_t marker = data[i++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      continue;  // TEM and RSTn carry no length; libjpeg passes over them
    }
    if (i + 2 > size) {
      return false;
    }
    const std::size_t length = big_endian(data + i, 2);
    if (length < 2 || length > size - i) {
      return false;
    }
    if (decodable_frame_marker(marker)) {
      // Length, precision, height, width, component count, then three bytes per component;
      // libjpeg refuses a zero size, no components and any other length.
      if (length < 8) {
        return false;
      }
      const std::uint32_t height = big_endian(data + i + 3, 2);
      const std::uint32_t width = big_endian(data + i + 5, 2);
      const std::size_t components = data[i + 7];
      if (width == 0 || height == 0 || components == 0 || length != 8 + 3 * components) {
        return false;
      }
      header.width = width;
      header.height = height;
      return true;
    }
    if (!skipped_marker(marker)) {
      return false;  // SOI again, SOS or EOI before the frame, a frame type libjpeg refuses
    }
    i += length;
  }
  return false;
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
  }
  return header;
}

bool frame_within_bound(const FrameHeader & header) noexcept
{
  constexpr auto widest = static_cast<std::uint32_t>(kWidestFrame);
  return header.sized && header.width <= widest && header.height <= widest;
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
  if (!frame_within_bound(header)) {
    const std::string bound = std::to_string(kWidestFrame);
    return "a " + std::to_string(header.width) + "x" + std::to_string(header.height) + " " +
           name + " frame (frames may be at most " + bound + "x" + bound + ")";
  }
  return std::nullopt;
}

}  // namespace korvane_common
