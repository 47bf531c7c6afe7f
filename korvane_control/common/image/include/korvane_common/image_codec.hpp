// Image helpers shared by the camera nodes: JPEG decoding and encoding of message bytes, and
// the distortion coefficient row that OpenCV's camera functions accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace korvane_common
{

/// Decodes a JPEG or PNG frame as a three-channel BGR image of its pixels as stored (an
/// orientation tag is not applied). Only a frame whose header states a size of at most
/// kWidestFrame per side is decoded (frame_within_bound); any other bytes, and bytes that do
/// not decode, give an empty image. Never throws.
cv::Mat decode_jpeg(const std::uint8_t * data, std::size_t size);
inline cv::Mat decode_jpeg(const std::vector<std::uint8_t> & bytes)
{
  return decode_jpeg(bytes.data(), bytes.size());
}

/// The JPEG encoder settings of every image the nodes publish: quality 85. Built once.
const std::vector<int> & jpeg_parameters();

/// Encodes `image` as JPEG with jpeg_parameters() into `out` (replacing its content). Returns
/// false, with `out` empty, when the image is empty or the encoder refuses it; never throws.
bool encode_jpeg(const cv::Mat & image, std::vector<std::uint8_t> & out);

/// The widest and tallest frame the camera nodes work on: the bound of the vision stages'
/// resize, and the widest frame a calibration that states no width may describe.
constexpr int kWidestFrame = 4096;

/// Longest distortion row OpenCV takes (k1 k2 p1 p2 k3 k4 k5 k6 s1 s2 s3 s4 tx ty).
constexpr std::size_t kMaxDistortionCoefficients = 14;

/// The length of the row that holds `count` coefficients: OpenCV accepts only 4, 5, 8, 12 or
/// 14 of them, so a shorter list is padded with zeros (the missing higher-order terms) to the
/// next accepted length; no coefficients stand for five zeros. 0 when `count` is above 14.
std::size_t distortion_row_length(std::size_t count) noexcept;

/// `coefficients` as one row of doubles of distortion_row_length(size()), zero-padded; five
/// zeros for an empty list. An empty matrix when there are more than 14.
cv::Mat distortion_row(const std::vector<double> & coefficients);

/// The process-wide row of five zero coefficients (a lens without distortion). Read only.
const cv::Mat & zero_distortion_row();

}  // namespace korvane_common
