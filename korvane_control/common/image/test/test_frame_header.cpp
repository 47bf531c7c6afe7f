/*
 * Checks that frame_header, frame_refusal, frame_within_bound and decode_jpeg agree on the same
 * bytes. Helpers encode real images, then rewrite, insert or cut bytes at offsets found by walking
 * the JPEG segments. The first test covers the format, the stated size and the limit of 4096
 * pixels a side; the second covers the number of scans and whether the data reaches its end of
 * image. Both loops tie the header's verdict to the decoder: a frame outside the bound must decode
 * to an empty image. The last test checks that the decoder keeps the size as stored.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "camera_frames.hpp"
#include "korvane_common/frame_header.hpp"
#include "korvane_common/image_codec.hpp"

using namespace korvane_common;
using namespace korvane_control::testing;
using Bytes = std::vector<std::uint8_t>;

namespace
{

// A frame of one flat colour in the given format. It has three channels, so its JPEG has three
// components, which the edits of the frame header below count on.
Bytes encoded(const char * extension, int width, int height, const std::vector<int> & options = {})
{
  Bytes bytes;
  cv::imencode(extension, cv::Mat(height, width, CV_8UC3, cv::Scalar(30, 90, 150)), bytes, options);
  return bytes;
}

// The offset of the first segment with `marker` in a JPEG, walking by the segment lengths.
std::size_t segment(const Bytes & jpeg, std::uint8_t marker)
{
  // Skips the two bytes of the start-of-image marker, which has no length field.
  std::size_t i = 2;
  // The walk works only up to the first scan, since the compressed data after a scan header is not
  // made of segments. If the marker is not found, the offset where the walk stopped is returned,
  // so callers must ask for a marker the frame has.
  while (i + 4 <= jpeg.size() && jpeg[i + 1] != marker) {
    // The length is stored high byte first and counts its own two bytes but not the marker: 00 43
    // is 67, so the next segment starts 69 bytes on.
    i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
  }
  return i;
}

// Makes a baseline JPEG claim another size while its scan data stays that of the encoded picture.
// This gives huge headers without encoding huge images.
Bytes withSofSize(Bytes jpeg, int width, int height)
{
  // From the marker, two bytes of marker, two of length and one of sample precision come first, so
  // the height is at 5 and the width at 7. 4097 is stored as 10 01.
  const std::size_t sof = segment(jpeg, 0xC0);
  jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
  jpeg[sof + 6] = static_cast<std::uint8_t>(height);
  jpeg[sof + 7] = static_cast<std::uint8_t>(width >> 8);
  jpeg[sof + 8] = static_cast<std::uint8_t>(width);
  return jpeg;
}

// Does the same for a PNG. The checksum of the chunk is left as it was, so the cases that expect a
// size here also need frame_header to read it without verifying the checksum.
Bytes withIhdrSize(Bytes png, std::uint32_t width, std::uint32_t height)
{
  // The 8 bytes of signature, 4 of chunk length and 4 of chunk type put the width at 16 and the
  // height at 20, each high byte first: 30000 becomes 00 00 75 30.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return png;
}

// `inserted` placed right after the start-of-image marker.
Bytes afterSoi(Bytes jpeg, const Bytes & inserted)
{
  jpeg.insert(jpeg.begin() + 2, inserted.begin(), inserted.end());
  return jpeg;
}

// An APP1 segment holding an EXIF orientation tag of 6 (turned a quarter clockwise).
const Bytes kExifTurned = {
  0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
  1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

TEST(FrameHeader, SizesAndRefusals)
{
  // When sized is false the width and height must be 0. A refusal of nullopt has two meanings: the
  // frame is accepted, or its format is None and no judgement is given.
  struct Case
  {
    const char * name;
    Bytes bytes;
    FrameFormat format;
    bool sized;
    std::uint32_t width, height;
    std::optional<std::string> refusal;
  };
  const Bytes jpeg = encoded(".jpg", 64, 48);
  const Bytes png = encoded(".png", 64, 48);
  // This offset holds for the unedited JPEG only; the edits below index from it before they insert
  // anything.
  const std::size_t sof = segment(jpeg, 0xC0);
  // Takes the bytes by value, so an edit leaves the shared jpeg and png as they are for the other
  // cases.
  const auto edited = [](Bytes bytes, const std::function<void(Bytes &)> & edit) {
      edit(bytes);
      return bytes;
    };
  const std::string unread = "a JPEG frame whose header does not read";
  const std::vector<Case> cases = {
    {"a JPEG", jpeg, FrameFormat::Jpeg, true, 64, 48, std::nullopt},
    {"a progressive JPEG", encoded(".jpg", 33, 17, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}),
      FrameFormat::Jpeg, true, 33, 17, std::nullopt},
    {"a PNG", png, FrameFormat::Png, true, 64, 48, std::nullopt},
    {"an orientation tag before the frame header", afterSoi(jpeg, kExifTurned),
      FrameFormat::Jpeg, true, 64, 48, std::nullopt},
    {"fill bytes before a marker", afterSoi(jpeg, {0xFF, 0xFF}), FrameFormat::Jpeg, true, 64, 48,
      std::nullopt},
    {"a parameterless marker", afterSoi(jpeg, {0xFF, 0xD3}), FrameFormat::Jpeg, true, 64, 48,
      std::nullopt},
    {"4096 x 4096", withSofSize(jpeg, 4096, 4096), FrameFormat::Jpeg, true, 4096, 4096,
      std::nullopt},
    {"30000 x 30000 JPEG", withSofSize(jpeg, 30000, 30000), FrameFormat::Jpeg, true, 30000,
      30000, "a 30000x30000 JPEG frame (frames may be at most 4096x4096)"},
    {"4097 wide", withSofSize(jpeg, 4097, 16), FrameFormat::Jpeg, true, 4097, 16,
      "a 4097x16 JPEG frame (frames may be at most 4096x4096)"},
    {"4097 tall", withSofSize(jpeg, 16, 4097), FrameFormat::Jpeg, true, 16, 4097,
      "a 16x4097 JPEG frame (frames may be at most 4096x4096)"},
    {"30000 x 30000 PNG", withIhdrSize(png, 30000, 30000), FrameFormat::Png, true, 30000, 30000,
      "a 30000x30000 PNG frame (frames may be at most 4096x4096)"},
    {"PNG of 2^31 - 1 pixels", withIhdrSize(png, 0x7FFFFFFF, 1), FrameFormat::Png, true,
      0x7FFFFFFF, 1, "a 2147483647x1 PNG frame (frames may be at most 4096x4096)"},
    // What does not read, or reads otherwise in the decoder, states nothing.
    {"cut before the frame header", Bytes(jpeg.begin(), jpeg.begin() + sof), FrameFormat::Jpeg,
      false, 0, 0, unread},
    {"cut inside the frame header", Bytes(jpeg.begin(), jpeg.begin() + sof + 9),
      FrameFormat::Jpeg, false, 0, 0, unread},
    {"only the signature", {0xFF, 0xD8, 0xFF}, FrameFormat::Jpeg, false, 0, 0, unread},
    {"a stray byte between segments",
      edited(jpeg, [sof](Bytes & b) {b.insert(b.begin() + sof, 0x00);}), FrameFormat::Jpeg,
      false, 0, 0, unread},
    {"a segment length below 2", afterSoi(jpeg, {0xFF, 0xFE, 0x00, 0x01}), FrameFormat::Jpeg,
      false, 0, 0, unread},
    {"a segment longer than the bytes", afterSoi(jpeg, {0xFF, 0xFE, 0xFF, 0xFF}),
      FrameFormat::Jpeg, false, 0, 0, unread},
    {"a second start of image", afterSoi(jpeg, {0xFF, 0xD8}), FrameFormat::Jpeg, false, 0, 0,
      unread},
    {"scan before the frame header", afterSoi(jpeg, {0xFF, 0xDA, 0x00, 0x02}), FrameFormat::Jpeg,
      false, 0, 0, unread},
    {"an unknown marker", afterSoi(jpeg, {0xFF, 0xF0, 0x00, 0x02}), FrameFormat::Jpeg, false, 0,
      0, unread},
    {"a lossless frame", edited(jpeg, [sof](Bytes & b) {b[sof + 1] = 0xC3;}), FrameFormat::Jpeg,
      false, 0, 0, unread},
    {"width 0", withSofSize(jpeg, 0, 48), FrameFormat::Jpeg, false, 0, 0, unread},
    {"no components", edited(jpeg, [sof](Bytes & b) {b[sof + 9] = 0;}), FrameFormat::Jpeg,
      false, 0, 0, unread},
    {"eleven components, more than libjpeg decodes",
      edited(jpeg, [sof](Bytes & b) {
        // A frame header is 8 bytes plus 3 for each component, so eleven need a length of 41
        // instead of 17. The count at offset 9 and the 24 added bytes are changed with it;
        // otherwise the segment would be refused for a length that does not fit, and the limit on
        // components would go untested.
        b[sof + 3] = 8 + 3 * 11;
        b[sof + 9] = 11;
        b.insert(b.begin() + sof + 2 + 17, 3 * 8, 0x11);
      }), FrameFormat::Jpeg, false, 0, 0, unread},
    {"a PNG cut inside IHDR", Bytes(png.begin(), png.begin() + 24), FrameFormat::Png, false, 0,
      0, "a PNG frame whose header does not read"},
    {"a PNG whose first chunk is not IHDR", edited(png, [](Bytes & b) {b[12] = 'i';}),
      FrameFormat::Png, false, 0, 0, "a PNG frame whose header does not read"},
    {"a PNG of width 0", withIhdrSize(png, 0, 48), FrameFormat::Png, false, 0, 0,
      "a PNG frame whose header does not read"},
    {"a PNG wider than libpng reads", withIhdrSize(png, 0x80000000u, 48), FrameFormat::Png,
      false, 0, 0, "a PNG frame whose header does not read"},
    // Neither format: the decoder is not asked, and nothing is said about the frame here.
    {"empty", {}, FrameFormat::None, false, 0, 0, std::nullopt},
    {"text", {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'}, FrameFormat::None, false, 0, 0,
      std::nullopt},
    {"FF D8 without a marker after it", {0xFF, 0xD8, 0x00, 0x11}, FrameFormat::None, false, 0, 0,
      std::nullopt},
    {"a BMP", encoded(".bmp", 8, 8), FrameFormat::None, false, 0, 0, std::nullopt},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const FrameHeader header = frame_header(c.bytes);
    EXPECT_EQ(header.format, c.format);
    EXPECT_EQ(header.sized, c.sized);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(frame_refusal(header), c.refusal);
    // Both conditions are needed: a frame of format None has no refusal, yet without a size it
    // must not count as within the bound.
    const bool within = c.sized && !c.refusal;
    EXPECT_EQ(frame_within_bound(header), within);
    // The decoder is asked only within the bound, and gives the size the header states.
    const cv::Mat decoded = decode_jpeg(c.bytes);
    // A frame within the bound may still decode to nothing, because the case whose header claims
    // 4096 x 4096 carries the scan data of only 64 x 48 pixels. If there is an image, its size
    // must be the stated one.
    if (!within) {
      EXPECT_TRUE(decoded.empty());
    } else if (!decoded.empty()) {
      EXPECT_EQ(decoded.cols, static_cast<int>(c.width));
      EXPECT_EQ(decoded.rows, static_cast<int>(c.height));
    }
  }
  // A null pointer must be handled even when the size given with it is not 0.
  EXPECT_FALSE(frame_header(nullptr, 10).sized);
}

TEST(FrameHeader, ScansAreCountedToTheEndOfImage)
{
  // Here ends tells whether the walk reached an end of image after at least one scan; scans is the
  // number counted up to where it stopped.
  struct Case
  {
    const char * name;
    Bytes bytes;
    std::size_t scans;
    bool ends;
    std::optional<std::string> refusal;
  };
  const Bytes baseline = noiseJpegFrame(64, 48);
  // The bound depends on the number of components, not on the colour space: 6 scans for one, 14
  // for three, 18 for four. This frame has 10 scans but three components, so 4 repeats still pass
  // and a fifth is refused.
  const Bytes progressive = progressiveJpeg(64, 48);
  const Bytes grey = libjpegProgressive(64, 48, JCS_GRAYSCALE, 1, JCS_GRAYSCALE);
  const Bytes rgb = libjpegProgressive(64, 48, JCS_RGB, 3, JCS_RGB);
  const Bytes cmyk = progressiveCmykJpeg(64, 48);
  const Bytes ycck = libjpegProgressive(64, 48, JCS_CMYK, 4, JCS_YCCK);
  const Bytes noise = noiseJpegFrame(320, 240);
  // Inserts just before the last two bytes, so the frame passed in must finish exactly with its
  // end-of-image marker.
  const auto beforeEnd = [](Bytes jpeg, const Bytes & inserted) {
      jpeg.insert(jpeg.end() - 2, inserted.begin(), inserted.end());
      return jpeg;
    };
  const std::string cut = "a JPEG frame whose data ends before its end of image";
  // Scans beyond the bound are still counted to the end, as the message for 10 + 2000 scans shows.
  // A cut inside a scan header leaves that scan uncounted. The second frame header is copied as 19
  // bytes, 2 of marker and 17 of segment for three components.
  const std::vector<Case> cases = {
    {"a baseline frame", baseline, 1, true, std::nullopt},
    {"restart markers inside the scan",
      encoded(".jpg", 64, 48, {cv::IMWRITE_JPEG_RST_INTERVAL, 1}), 1, true, std::nullopt},
    // The bound follows the components: libjpeg's default progression for each.
    {"OpenCV's progressive frame (YCbCr)", progressive, 10, true, std::nullopt},
    {"progressive grey, 6 scans", grey, 6, true, std::nullopt},
    {"progressive RGB, 14 scans", rgb, 14, true, std::nullopt},
    {"progressive CMYK, 18 scans", cmyk, 18, true, std::nullopt},
    {"progressive YCCK, 18 scans", ycck, 18, true, std::nullopt},
    {"YCbCr with 14 scans", withLastScanRepeated(progressive, 4), 14, true, std::nullopt},
    {"YCbCr with 15 scans", withLastScanRepeated(progressive, 5), 15, true,
      "a JPEG frame of 15 scans (frames of 3 components may have at most 14)"},
    {"grey with 7 scans", withLastScanRepeated(grey, 1), 7, true,
      "a JPEG frame of 7 scans (frames of 1 component may have at most 6)"},
    {"CMYK with 19 scans", withLastScanRepeated(cmyk, 1), 19, true,
      "a JPEG frame of 19 scans (frames of 4 components may have at most 18)"},
    {"a 4096 x 4096 frame with its last scan repeated 2000 times",
      withLastScanRepeated(progressiveJpeg(4096, 4096), 2000), 2010, true,
      "a JPEG frame of 2010 scans (frames of 3 components may have at most 14)"},
    {"bytes after the end of image", [&] {Bytes b = baseline; b.push_back(0); return b;}(), 1,
      true, std::nullopt},
    {"a table between the scan and the end", beforeEnd(baseline, {0xFF, 0xFE, 0x00, 0x03, 'x'}),
      1, true, std::nullopt},
    // Cut anywhere after the frame header: the decoder would fill the rest with grey.
    {"cut to half", cutTo(noise, noise.size() / 2), 1, false, cut},
    {"cut to a tenth", cutTo(noise, noise.size() / 10), 1, false, cut},
    {"cut to 700 bytes", cutTo(noise, 700), 1, false, cut},
    {"without its end of image", cutTo(baseline, baseline.size() - 2), 1, false, cut},
    {"cut inside a scan header", cutTo(progressive, segment(progressive, 0xDA) + 5), 0, false,
      cut},
    {"an end of image before any scan",
      [&] {Bytes b(baseline.begin(), baseline.begin() + segment(baseline, 0xDA)); b.push_back(
        0xFF); b.push_back(0xD9); return b;}(), 0, false, cut},
    {"a second frame header after the scan",
      beforeEnd(baseline, Bytes(baseline.begin() + segment(baseline, 0xC0),
      baseline.begin() + segment(baseline, 0xC0) + 19)), 1, false, cut},
    {"a stray byte after a table", beforeEnd(baseline, {0xFF, 0xFE, 0x00, 0x02, 0x00}), 1, false,
      cut},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const FrameHeader header = frame_header(c.bytes);
    // Each case keeps a readable frame header, so a refusal below comes from the scans or the
    // missing end, not from the size.
    ASSERT_TRUE(header.sized);
    EXPECT_EQ(header.scans, c.scans);
    EXPECT_EQ(header.ends, c.ends);
    EXPECT_EQ(frame_refusal(header), c.refusal);
    EXPECT_EQ(frame_within_bound(header), !c.refusal);
    // Stricter than in the test above: an accepted frame must also yield pixels.
    EXPECT_EQ(decode_jpeg(c.bytes).empty(), c.refusal.has_value());
  }
}

TEST(FrameHeader, TheDecoderKeepsTheStoredPixels)
{
  // OpenCV would turn this frame to 48 x 64 by its orientation tag; the header says 64 x 48.
  const Bytes turned = afterSoi(encoded(".jpg", 64, 48), kExifTurned);
  // Shows that the inserted tag takes effect in a plain imdecode; without this, the next check
  // would pass even with a tag that OpenCV ignored. cv::Size is width first.
  ASSERT_EQ(cv::imdecode(turned, cv::IMREAD_COLOR).size(), cv::Size(48, 64));
  EXPECT_EQ(decode_jpeg(turned).size(), cv::Size(64, 48));
  // A 4096 x 4096 frame is decoded.
  const Bytes largest = encoded(".jpg", 4096, 4096);
  // The limit is inclusive, checked here with real pixel data rather than a rewritten header.
  EXPECT_EQ(decode_jpeg(largest).size(), cv::Size(4096, 4096));
}
