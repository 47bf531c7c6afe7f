/*
 * Names the pixel encodings of an image as strings and answers questions about them: colour, mono
 * or Bayer, alpha, channel count and bits per channel. The size queries first compare against the
 * fixed names, then let a small parser take apart names of the "8UC3" kind, and throw when neither
 * knows the encoding. The predicates instead return false for unknown names. Matching is exact and
 * case-sensitive, and no state is kept.
 */
#ifndef SENSOR_MSGS__IMAGE_ENCODINGS_HPP_
#define SENSOR_MSGS__IMAGE_ENCODINGS_HPP_

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace sensor_msgs
{
namespace image_encodings
{

// The encoding names of sensor_msgs/Image and what they tell about a pixel.
const char RGB8[] = "rgb8";
const char RGBA8[] = "rgba8";
const char RGB16[] = "rgb16";
const char RGBA16[] = "rgba16";
const char BGR8[] = "bgr8";
const char BGRA8[] = "bgra8";
const char BGR16[] = "bgr16";
const char BGRA16[] = "bgra16";
const char MONO8[] = "mono8";
const char MONO16[] = "mono16";

// These names follow OpenCV's pattern of bits, kind (U unsigned, S signed, F floating point), "C"
// and channel count: "16SC3" is three signed 16-bit channels. They say nothing about colour order.
const char TYPE_8UC1[] = "8UC1";
const char TYPE_8UC2[] = "8UC2";
const char TYPE_8UC3[] = "8UC3";
const char TYPE_8UC4[] = "8UC4";
const char TYPE_8SC1[] = "8SC1";
const char TYPE_8SC2[] = "8SC2";
const char TYPE_8SC3[] = "8SC3";
const char TYPE_8SC4[] = "8SC4";
const char TYPE_16UC1[] = "16UC1";
const char TYPE_16UC2[] = "16UC2";
const char TYPE_16UC3[] = "16UC3";
const char TYPE_16UC4[] = "16UC4";
const char TYPE_16SC1[] = "16SC1";
const char TYPE_16SC2[] = "16SC2";
const char TYPE_16SC3[] = "16SC3";
const char TYPE_16SC4[] = "16SC4";
const char TYPE_32SC1[] = "32SC1";
const char TYPE_32SC2[] = "32SC2";
const char TYPE_32SC3[] = "32SC3";
const char TYPE_32SC4[] = "32SC4";
const char TYPE_32FC1[] = "32FC1";
const char TYPE_32FC2[] = "32FC2";
const char TYPE_32FC3[] = "32FC3";
const char TYPE_32FC4[] = "32FC4";
const char TYPE_64FC1[] = "64FC1";
const char TYPE_64FC2[] = "64FC2";
const char TYPE_64FC3[] = "64FC3";
const char TYPE_64FC4[] = "64FC4";

const char BAYER_RGGB8[] = "bayer_rggb8";
const char BAYER_BGGR8[] = "bayer_bggr8";
const char BAYER_GBRG8[] = "bayer_gbrg8";
const char BAYER_GRBG8[] = "bayer_grbg8";
const char BAYER_RGGB16[] = "bayer_rggb16";
const char BAYER_BGGR16[] = "bayer_bggr16";
const char BAYER_GBRG16[] = "bayer_gbrg16";
const char BAYER_GRBG16[] = "bayer_grbg16";

const char YUV422[] = "yuv422";
const char YUV422_YUY2[] = "yuv422_yuy2";

namespace detail
{
// "8UC3" and the like: depth bits and channel count, or false for another name.
inline bool parse_cv_type(const std::string & encoding, int & bits, int & channels)
{
  const auto c = encoding.find('C');
  // At least two characters must precede the 'C', a depth and a kind letter, and at least one must
  // follow. This also keeps c - 1 from wrapping around below.
  if (c == std::string::npos || c < 2 || c + 1 >= encoding.size()) {
    return false;
  }
  // For "16UC3" the 'C' is at 3, so the depth is "16", the kind 'U' and the count "3".
  const std::string depth = encoding.substr(0, c - 1);
  const char kind = encoding[c - 1];
  if ((depth != "8" && depth != "16" && depth != "32" && depth != "64") ||
    (kind != 'U' && kind != 'S' && kind != 'F'))
  {
    return false;
  }
  const std::string count = encoding.substr(c + 1);
  // atoi would stop quietly at the first non-digit and read "8UC3x" as three channels, so such
  // names are refused first.
  if (count.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  bits = std::atoi(depth.c_str());
  channels = std::atoi(count.c_str());
  // "8UC0" is refused here, after both outputs have been written, so they are meaningful only when
  // the result is true.
  return channels > 0;
}
}  // namespace detail

// A generic name such as "8UC3" is not colour here, even with three channels.
inline bool isColor(const std::string & encoding)
{
  return encoding == RGB8 || encoding == BGR8 || encoding == RGBA8 || encoding == BGRA8 ||
         encoding == RGB16 || encoding == BGR16 || encoding == RGBA16 || encoding == BGRA16;
}

inline bool isMono(const std::string & encoding)
{
  return encoding == MONO8 || encoding == MONO16;
}

inline bool isBayer(const std::string & encoding)
{
  return encoding.rfind("bayer_", 0) == 0 &&
         (encoding == BAYER_RGGB8 || encoding == BAYER_BGGR8 || encoding == BAYER_GBRG8 ||
         encoding == BAYER_GRBG8 || encoding == BAYER_RGGB16 || encoding == BAYER_BGGR16 ||
         encoding == BAYER_GBRG16 || encoding == BAYER_GRBG16);
}

inline bool hasAlpha(const std::string & encoding)
{
  return encoding == RGBA8 || encoding == BGRA8 || encoding == RGBA16 || encoding == BGRA16;
}

/// Channels per pixel; throws std::runtime_error for an unknown encoding.
inline int numChannels(const std::string & encoding)
{
  // A Bayer pixel holds a single colour sample, so it counts as one channel despite describing a
  // colour image.
  if (isMono(encoding) || isBayer(encoding)) {
    return 1;
  }
  if (isColor(encoding)) {
    return hasAlpha(encoding) ? 4 : 3;
  }
  // In 4:2:2 two neighbouring pixels share one chroma pair: four samples over two pixels, hence
  // two per pixel.
  if (encoding == YUV422 || encoding == YUV422_YUY2) {
    return 2;
  }
  int bits = 0;
  int channels = 0;
  if (detail::parse_cv_type(encoding, bits, channels)) {
    return channels;
  }
  throw std::runtime_error("Unknown encoding " + encoding);
}

/// Bits per channel; throws std::runtime_error for an unknown encoding.
inline int bitDepth(const std::string & encoding)
{
  // The 16-bit names must be tested first, because isMono, isColor and isBayer accept them too and
  // the next check would report 8.
  if (encoding == MONO16 || encoding == RGB16 || encoding == BGR16 || encoding == RGBA16 ||
    encoding == BGRA16 || encoding == BAYER_RGGB16 || encoding == BAYER_BGGR16 ||
    encoding == BAYER_GBRG16 || encoding == BAYER_GRBG16)
  {
    return 16;
  }
  if (isMono(encoding) || isColor(encoding) || isBayer(encoding) || encoding == YUV422 ||
    encoding == YUV422_YUY2)
  {
    return 8;
  }
  int bits = 0;
  int channels = 0;
  if (detail::parse_cv_type(encoding, bits, channels)) {
    // Per channel, not per pixel: "64FC2" gives 64.
    return bits;
  }
  throw std::runtime_error("Unknown encoding " + encoding);
}

}  // namespace image_encodings
}  // namespace sensor_msgs

#endif  // SENSOR_MSGS__IMAGE_ENCODINGS_HPP_
