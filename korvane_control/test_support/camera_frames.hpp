// Camera frames for the frame bound tests of the camera nodes: JPEG and PNG bytes whose
// headers claim more than the nodes take, a frame cut inside its header, and the peak memory
// of the test process around a frame.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace korvane_control::testing
{

// A width x height frame of one colour as JPEG: small however large the frame.
inline std::vector<std::uint8_t> uniformJpeg(int width, int height)
{
  std::vector<std::uint8_t> bytes;
  cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(60, 120, 180)), bytes);
  return bytes;
}

// A 16 x 16 JPEG whose frame header claims width x height (at most 65535 each).
inline std::vector<std::uint8_t> jpegClaiming(int width, int height)
{
  std::vector<std::uint8_t> bytes = uniformJpeg(16, 16);
  for (std::size_t i = 2; i + 9 < bytes.size(); ) {
    const std::uint8_t marker = bytes[i + 1];
    if (marker == 0xC0 || marker == 0xC2) {
      bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(height);
      bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
    i += 2 + (bytes[i + 2] << 8 | bytes[i + 3]);
  }
  return {};
}

// A 16 x 16 PNG whose IHDR chunk claims width x height (its check sum left as it was).
inline std::vector<std::uint8_t> pngClaiming(std::uint32_t width, std::uint32_t height)
{
  std::vector<std::uint8_t> bytes;
  cv::imencode(".png", cv::Mat(16, 16, CV_8UC3, cv::Scalar(60, 120, 180)), bytes);
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return bytes;
}

// A JPEG cut inside its header, before its frame header.
inline std::vector<std::uint8_t> truncatedJpegHeader()
{
  std::vector<std::uint8_t> bytes = uniformJpeg(16, 16);
  bytes.resize(24);
  return bytes;
}

// The peak resident memory of this process in kB, and its reset to the current figure.
inline long peakResidentKilobytes()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}
inline void resetPeakResident()
{
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace korvane_control::testing
