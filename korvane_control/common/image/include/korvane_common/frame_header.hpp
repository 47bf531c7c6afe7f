// The size a compressed camera frame states in its header, read before the frame is decoded,
// so that the camera nodes can refuse a frame that would cost them gigabytes or minutes: a JPEG
// of a few hundred bytes may claim 30000 x 30000 pixels, and the decoder allocates (and fills)
// the whole image before it finds the data missing; a progressive JPEG makes the decoder pass
// over the whole image once per scan, and a repeated scan costs 33 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane_common
{

enum class FrameFormat
{
  None,   ///< neither a JPEG nor a PNG by its first bytes
  Jpeg,   ///< FF D8 FF: what the decoder takes for a JPEG
  Png,    ///< the eight bytes of the PNG signature
};

/// What a frame's first bytes state.
struct FrameHeader
{
  FrameFormat format = FrameFormat::None;
  /// Whether the header reads whole and states a size: for a JPEG, the marker segments from
  /// the start of the image to its frame header (a baseline, extended, progressive or
  /// arithmetic-coded SOF) with nothing between them the decoder would refuse; for a PNG, an
  /// IHDR chunk of 13 bytes right after the signature.
  bool sized = false;
  std::uint32_t width = 0;   ///< pixels, when sized: at least 1
  std::uint32_t height = 0;  ///< pixels, when sized: at least 1
  /// JPEG, when sized: the colour components the frame header states, 1 to kMostJpegComponents
  /// (grey 1, YCbCr and RGB 3, CMYK and YCCK 4).
  std::size_t components = 0;
  /// JPEG, when sized: the start-of-scan markers at the top level of the stream (markers inside
  /// the entropy-coded data are not counted), up to where the walk ended.
  std::size_t scans = 0;
  /// JPEG, when sized: the segments and scans after the frame header walk to an end-of-image
  /// marker with at least one scan before it, with nothing between them the decoder would
  /// refuse. A frame cut anywhere has no end of image, and the decoder would fill in what is
  /// missing with grey. Always true for a sized PNG.
  bool ends = false;
};

/// The most colour components libjpeg decodes; a frame header stating more does not read.
constexpr std::size_t kMostJpegComponents = 10;

/// The most scans a JPEG frame of `components` colour components may have, 2 + 4 x components:
/// what libjpeg's default progression writes for them (grey 6, RGB 14, CMYK 18; YCbCr 10, as
/// OpenCV's progressive encoder writes it), the most any common encoder writes; a camera's
/// baseline frame has 1. Each scan costs the decoder a pass over the whole image, and a
/// repeated scan only a few bytes.
constexpr std::size_t most_jpeg_scans(std::size_t components) noexcept
{
  return 2 + 4 * components;
}

/// Reads the header of `size` bytes at `data` without decoding anything. Whenever it states a
/// size and the decoder (decode_jpeg) gives an image for the same bytes, the image has that
/// size. Never throws.
FrameHeader frame_header(const std::uint8_t * data, std::size_t size) noexcept;
inline FrameHeader frame_header(const std::vector<std::uint8_t> & bytes) noexcept
{
  return frame_header(bytes.data(), bytes.size());
}

/// Whether the nodes decode a frame with this header: it states a size of at most
/// kWidestFrame on each side, and a JPEG has at most most_jpeg_scans(components) scans and
/// walks to its end of image.
bool frame_within_bound(const FrameHeader & header) noexcept;

/// Why a JPEG or PNG frame is not decoded, for a log line after "dropping ": its header does
/// not read ("a JPEG frame whose header does not read"), it is wider or taller than
/// kWidestFrame ("a 30000x30000 PNG frame (frames may be at most 4096x4096)"), it has too many
/// scans ("a JPEG frame of 2010 scans (frames of 3 components may have at most 14)"), or its
/// bytes do not
/// reach its end of image ("a JPEG frame whose data ends before its end of image"). Nothing
/// for a frame the nodes decode, and for bytes that are neither format (the decoder refuses
/// those itself).
std::optional<std::string> frame_refusal(const FrameHeader & header);

}  // namespace korvane_common
