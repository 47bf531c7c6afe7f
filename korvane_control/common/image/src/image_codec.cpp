#include "korvane_common/image_codec.hpp"

#include <climits>

#include <opencv2/imgcodecs.hpp>

#include "korvane_common/frame_header.hpp"

namespace korvane_common
{

cv::Mat decode_jpeg(const std::uint8_t * data, std::size_t size)
{
  // Only frames whose header states a size the nodes work on reach the decoder, which would
  // allocate whatever size the header claims. An empty buffer, which OpenCV 4.6 throws on,
  // states none.
  if (!frame_within_bound(frame_header(data, size)) || size > static_cast<std::size_t>(INT_MAX)) {
    return cv::Mat();
  }
  try {
    const cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t *>(data));
    // The pixels as stored: an orientation tag would turn the image, so that it would no longer
    // have the size its header states nor the geometry its calibration describes.
    return cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception &) {
    return cv::Mat();
  }
}

const std::vector<int> & jpeg_parameters()
{
  static const std::vector<int> parameters = {cv::IMWRITE_JPEG_QUALITY, 85};
  return parameters;
}

bool encode_jpeg(const cv::Mat & image, std::vector<std::uint8_t> & out)
{
  out.clear();
  if (image.empty()) {
    return false;
  }
  try {
    if (cv::imencode(".jpg", image, out, jpeg_parameters())) {
      return true;
    }
  } catch (const cv::Exception &) {
  }
  out.clear();
  return false;
}

std::size_t distortion_row_length(std::size_t count) noexcept
{
  for (const std::size_t accepted : {4, 5, 8, 12, 14}) {
    if (count <= accepted) {
      return count == 0 ? 5 : accepted;
    }
  }
  return 0;
}

cv::Mat distortion_row(const std::vector<double> & coefficients)
{
  const std::size_t length = distortion_row_length(coefficients.size());
  if (length == 0) {
    return cv::Mat();
  }
  cv::Mat row = cv::Mat::zeros(1, static_cast<int>(length), CV_64F);
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    row.at<double>(0, static_cast<int>(i)) = coefficients[i];
  }
  return row;
}

const cv::Mat & zero_distortion_row()
{
  static const cv::Mat row = cv::Mat::zeros(1, 5, CV_64F);
  return row;
}

}  // namespace korvane_common
