// Camera frames for the frame bound tests of the camera nodes: JPEG and PNG bytes whose
// headers claim more than the nodes take, frames cut inside their header or their data,
// progressive frames with many scans, and the peak memory of the test process around a frame.
// Tests that include it link libjpeg, which writes the progressive frames OpenCV's encoder
// cannot (grey, RGB, CMYK and YCCK).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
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

// `bytes` cut to its first `size` bytes.
inline std::vector<std::uint8_t> cutTo(std::vector<std::uint8_t> bytes, std::size_t size)
{
  bytes.resize(std::min(size, bytes.size()));
  return bytes;
}

// A width x height frame of noise as JPEG: its data is most of its bytes, so a cut anywhere
// past its first kilobyte lies inside the scan.
inline std::vector<std::uint8_t> noiseJpegFrame(int width, int height)
{
  cv::Mat frame(height, width, CV_8UC3);
  cv::RNG rng(11);
  rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  std::vector<std::uint8_t> bytes;
  cv::imencode(".jpg", frame, bytes);
  return bytes;
}

// A width x height grey frame as OpenCV's progressive encoder writes it (10 scans).
inline std::vector<std::uint8_t> progressiveJpeg(int width, int height)
{
  std::vector<std::uint8_t> bytes;
  cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar::all(128)), bytes,
    {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  return bytes;
}

// A width x height progressive JPEG of `components` components given as `input`, stored as
// `stored`, in libjpeg's default progression (jpeg_simple_progression): 2 + 4 x components
// scans, as Pillow's progressive=True and ImageMagick's -interlace JPEG write them; a YCbCr
// frame (OpenCV's) has 10. Every sample is `value`.
inline std::vector<std::uint8_t> libjpegProgressive(
  int width, int height, J_COLOR_SPACE input, int components, J_COLOR_SPACE stored,
  int value = 128)
{
  jpeg_compress_struct encoder{};
  jpeg_error_mgr errors{};
  encoder.err = jpeg_std_error(&errors);
  jpeg_create_compress(&encoder);
  unsigned char * buffer = nullptr;
  unsigned long size = 0;  // NOLINT(runtime/int): libjpeg's type
  jpeg_mem_dest(&encoder, &buffer, &size);
  encoder.image_width = static_cast<JDIMENSION>(width);
  encoder.image_height = static_cast<JDIMENSION>(height);
  encoder.input_components = components;
  encoder.in_color_space = input;
  jpeg_set_defaults(&encoder);
  jpeg_set_colorspace(&encoder, stored);
  jpeg_simple_progression(&encoder);
  jpeg_start_compress(&encoder, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width * components),
    static_cast<JSAMPLE>(value));
  while (encoder.next_scanline < encoder.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&encoder, rows, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

// A width x height progressive CMYK frame: 18 scans.
inline std::vector<std::uint8_t> progressiveCmykJpeg(int width, int height)
{
  return libjpegProgressive(width, height, JCS_CMYK, 4, JCS_CMYK);
}

// `jpeg` with its last scan (the start-of-scan segment and its data, up to the end of image)
// repeated `times` more times: a few bytes per scan, a pass over the whole image each.
inline std::vector<std::uint8_t> withLastScanRepeated(std::vector<std::uint8_t> jpeg, int times)
{
  std::size_t last = 0;
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      last = i;  // 0xFF 0xDA never occurs inside entropy-coded data (0xFF is stuffed)
    }
  }
  const std::size_t end = jpeg.size() - 2;  // the end-of-image marker
  const std::vector<std::uint8_t> scan(jpeg.begin() + last, jpeg.begin() + end);
  for (int i = 0; i < times; ++i) {
    jpeg.insert(jpeg.end() - 2, scan.begin(), scan.end());
  }
  return jpeg;
}

// One frame that both camera nodes drop before decoding it, and the text of their WARN line
// after "dropping ".
struct FrameBoundCase
{
  const char * name;
  std::vector<std::uint8_t> data;
  const char * dropping;
};

inline std::vector<FrameBoundCase> frameBoundCases()
{
  const std::vector<std::uint8_t> noise = noiseJpegFrame(640, 480);
  const char * const cut = "a JPEG frame whose data ends before its end of image";
  return {
    {"a 16 x 16 JPEG claiming 30000 x 30000", jpegClaiming(30000, 30000),
      "a 30000x30000 JPEG frame (frames may be at most 4096x4096)"},
    {"a 16 x 16 PNG claiming 30000 x 30000", pngClaiming(30000, 30000),
      "a 30000x30000 PNG frame (frames may be at most 4096x4096)"},
    {"an 8000 x 8000 JPEG", uniformJpeg(8000, 8000),
      "a 8000x8000 JPEG frame (frames may be at most 4096x4096)"},
    {"a JPEG cut inside its header", truncatedJpegHeader(),
      "a JPEG frame whose header does not read"},
    {"a 4096 x 4096 progressive JPEG with its last scan repeated 2000 times",
      withLastScanRepeated(progressiveJpeg(4096, 4096), 2000),
      "a JPEG frame of 2010 scans (frames of 3 components may have at most 14)"},
    {"a 4096 x 4096 progressive CMYK JPEG with its last scan repeated 200 times",
      withLastScanRepeated(progressiveCmykJpeg(4096, 4096), 200),
      "a JPEG frame of 218 scans (frames of 4 components may have at most 18)"},
    {"a JPEG cut to half", cutTo(noise, noise.size() / 2), cut},
    {"a JPEG cut to a tenth", cutTo(noise, noise.size() / 10), cut},
    {"a JPEG cut to 700 bytes", cutTo(noise, 700), cut},
  };
}

// The processor time of this process so far, in seconds.
inline double processorSeconds()
{
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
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
