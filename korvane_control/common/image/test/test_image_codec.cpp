/*
 * Checks the JPEG encoder and decoder as a pair, then the distortion rows built for OpenCV. Frames
 * are encoded in memory and decoded again to compare size, type and colour, and the encoder's
 * quality is read back from the quantisation tables in its output. Input that cannot be encoded or
 * decoded must give false or an empty image without an exception. The last test covers the padding
 * of coefficient lists.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "korvane_common/image_codec.hpp"

using namespace korvane_common;

TEST(JpegCodec, RoundTripKeepsSizeAndColour)
{
  // The three channels differ widely, so a swap of channel order would show; the tolerance of 3
  // below allows for the loss of JPEG.
  cv::Mat image(48, 64, CV_8UC3, cv::Scalar(30, 120, 200));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(encode_jpeg(image, bytes));
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  const cv::Mat decoded = decode_jpeg(bytes);
  ASSERT_EQ(decoded.type(), CV_8UC3);
  ASSERT_EQ(decoded.size(), image.size());
  const cv::Vec3b pixel = decoded.at<cv::Vec3b>(20, 30);
  EXPECT_NEAR(pixel[0], 30, 3);
  EXPECT_NEAR(pixel[1], 120, 3);
  EXPECT_NEAR(pixel[2], 200, 3);
}

TEST(JpegCodec, GreyJpegDecodesAsThreeChannels)
{
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(encode_jpeg(cv::Mat(8, 8, CV_8UC1, cv::Scalar(90)), bytes));
  // The decoder asks for colour, so callers get three channels even from a JPEG with one
  // component.
  EXPECT_EQ(decode_jpeg(bytes).type(), CV_8UC3);
}

// The quantisation tables a JPEG carries (DQT segments), 64 values each in zigzag order.
std::vector<std::vector<int>> quantisation_tables(const std::vector<std::uint8_t> & jpeg)
{
  std::vector<std::vector<int>> tables;
  std::size_t at = 2;  // after the start-of-image marker
  // Stops at the scan header, as the compressed data behind it has no segment lengths to walk by.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const std::size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDB) {
      // A table is one byte of precision and number plus 64 values, and one segment may hold
      // several: a length of 67 gives one table, 132 gives two. The segment ends at at + 2 +
      // length because the length leaves out the marker.
      for (std::size_t t = at + 4; t + 65 <= at + 2 + length; t += 65) {
        // The high four bits are the precision. Any other value would mean 16-bit entries, for
        // which the step of 65 bytes is wrong.
        EXPECT_EQ(jpeg[t] >> 4, 0) << "8-bit table";
        tables.emplace_back(jpeg.begin() + t + 1, jpeg.begin() + t + 65);
      }
    }
    at += 2 + length;
  }
  return tables;
}

TEST(JpegCodec, EncodesAtQuality85)
{
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(encode_jpeg(cv::Mat(16, 16, CV_8UC3, cv::Scalar(30, 120, 200)), bytes));
  const auto tables = quantisation_tables(bytes);
  // One table for luminance and one for chrominance; the test stops here otherwise, before
  // indexing them.
  ASSERT_EQ(tables.size(), 2u);
  // The JPEG standard's example tables scaled to quality 85, as libjpeg does: each value times
  // (200 - 2 * 85) %, rounded. Their first (lowest frequency) and last entries in zigzag order:
  // luminance 16 and 99 give 5 and 30, chrominance 17 and 99 give 5 and 30. No other quality
  // gives 30 for 99.
  EXPECT_EQ(tables[0].front(), 5);
  EXPECT_EQ(tables[0].back(), 30);
  EXPECT_EQ(tables[1].front(), 5);
  EXPECT_EQ(tables[1].back(), 30);
  // The settings are built once and shared.
  EXPECT_EQ(&jpeg_parameters(), &jpeg_parameters());
}

TEST(JpegCodec, RefusesEmptyAndJunkWithoutThrowing)
{
  const std::vector<std::uint8_t> empty;
  EXPECT_TRUE(decode_jpeg(empty).empty());
  EXPECT_TRUE(decode_jpeg(nullptr, 0).empty());
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'};
  EXPECT_TRUE(decode_jpeg(junk).empty());
  // A JPEG cut short after its header.
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(encode_jpeg(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(7)), bytes));
  bytes.resize(20);
  EXPECT_TRUE(decode_jpeg(bytes).empty());

  // Filled beforehand to show that a failed encode clears old bytes, so a caller cannot take them
  // for a new frame.
  std::vector<std::uint8_t> out = {1, 2, 3};
  EXPECT_FALSE(encode_jpeg(cv::Mat(), out));
  EXPECT_TRUE(out.empty());
}

TEST(DistortionRow, PadsToTheLengthsOpenCvAccepts)
{
  struct Case
  {
    std::size_t count;
    std::size_t length;
  };
  // A count is padded up to the next accepted length, so 6 gives 8 and 9 gives 12. No coefficients
  // give 5 rather than 4, and more than 14 give 0, which means refused.
  const std::vector<Case> cases = {
    {0, 5}, {1, 4}, {3, 4}, {4, 4}, {5, 5}, {6, 8}, {7, 8}, {8, 8}, {9, 12}, {12, 12},
    {13, 14}, {14, 14}, {15, 0}, {20, 0},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(distortion_row_length(c.count), c.length) << c.count;
    // The fill of 0.25 tells the copied coefficients from the zeros added after them.
    const cv::Mat row = distortion_row(std::vector<double>(c.count, 0.25));
    if (c.length == 0) {
      EXPECT_TRUE(row.empty()) << c.count;
      continue;
    }
    ASSERT_EQ(row.rows, 1);
    ASSERT_EQ(row.cols, static_cast<int>(c.length));
    ASSERT_EQ(row.type(), CV_64F);
    for (int i = 0; i < row.cols; ++i) {
      EXPECT_EQ(row.at<double>(0, i), static_cast<std::size_t>(i) < c.count ? 0.25 : 0.0);
    }
  }
  EXPECT_EQ(cv::countNonZero(zero_distortion_row()), 0);
  EXPECT_EQ(zero_distortion_row().cols, 5);
}
