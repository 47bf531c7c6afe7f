/*
 * Checks that image files of many formats decode to an 8-bit grey grid of the stored pixels, and
 * that unusable files are refused with an exact one-line message. Each test writes its files into
 * a fresh temporary directory, either as encoded images or as handmade bytes, then hands the path
 * to the decoder. The handmade files aim at the decisions taken before the pixels are read: which
 * format the leading bytes announce, and whether the claimed size is plausible for the file. Two
 * tests also watch side effects, namely output on std::cerr and files left in OpenCV's temporary
 * directory, and put back the process-wide state they changed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "korvane_route_builders/image_decode.hpp"

namespace kr = korvane_route_builders;

namespace
{

// Gives each test its own directory and removes it afterwards, so tests can reuse file names
// without seeing each other's files.
class ImageDecodeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/route_builders_image_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override
  {
    // Removes the whole tree, including the subdirectories that some tests create.
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string write_bytes(const std::string & name, const std::string & bytes)
  {
    const std::string path = dir_ + "/" + name;
    // Binary mode keeps newline and zero bytes as given. The unnamed stream is destroyed at the
    // end of the statement, so the file is flushed and closed before its path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The extension of the name selects the encoder, so one Mat can be written as both PGM and PNG.
  std::string write_image(const std::string & name, const cv::Mat & image)
  {
    const std::string path = dir_ + "/" + name;
    // An EXPECT is used because the ASSERT macros return without a value, which a function
    // returning a string does not allow.
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
  }

  std::string dir_;
};

// Widens the cells to int so that they compare with plain integer lists and a failure prints
// numbers instead of characters.
std::vector<int> values_of(const kr::Grid<std::uint8_t> & grid)
{
  return std::vector<int>(grid.values().begin(), grid.values().end());
}

}  // namespace

TEST_F(ImageDecodeTest, ReducesEveryFormToEightBitGrey)
{
  cv::Mat grey8(2, 2, CV_8UC1);
  grey8.at<std::uint8_t>(0, 0) = 0;
  grey8.at<std::uint8_t>(0, 1) = 128;
  grey8.at<std::uint8_t>(1, 0) = 255;
  grey8.at<std::uint8_t>(1, 1) = 229;
  cv::Mat grey16(1, 3, CV_16UC1);
  grey16.at<std::uint16_t>(0, 0) = 0;
  // 32896 is 128 * 257, and 65535 is 255 * 257, so scaling 16 bits down to 8 gives exactly 128 and
  // 255.
  grey16.at<std::uint16_t>(0, 1) = 32896;
  grey16.at<std::uint16_t>(0, 2) = 65535;
  cv::Mat colour(1, 3, CV_8UC3);  // blue, green, red order
  colour.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 255);
  colour.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 255, 0);
  colour.at<cv::Vec3b>(0, 2) = cv::Vec3b(255, 255, 255);
  cv::Mat with_alpha(1, 2, CV_8UC4);
  // The expected 255 shows that the colour is taken as stored: the pixel is not blended with a
  // background although it is fully transparent.
  with_alpha.at<cv::Vec4b>(0, 0) = cv::Vec4b(255, 255, 255, 0);  // transparent white
  with_alpha.at<cv::Vec4b>(0, 1) = cv::Vec4b(10, 10, 10, 255);

  struct Case
  {
    const char * what;
    std::string path;
    int rows;
    std::vector<int> values;
  };
  // With maxval 1023 the middle sample is 0x0200 = 512, and 512 * 255 / 1023 = 127.6 gives 128;
  // with maxval 100 it is 50, and 127.5 gives 128. Luma drops the fraction instead: green is 0.587
  // * 255 = 149.685 and is expected as 149. Byte strings containing zeros carry an explicit
  // length, as a literal would otherwise end at the first zero.
  const std::vector<Case> cases = {
    {"binary PGM", write_image("a.pgm", grey8), 2, {0, 128, 255, 229}},
    {"PNG", write_image("a.png", grey8), 2, {0, 128, 255, 229}},
    {"ASCII PGM", write_bytes("p2.pgm", "P2\n# comment\n3 1\n255\n0 128 255\n"), 1, {0, 128, 255}},
    {"16-bit PNG", write_image("g16.png", grey16), 1, {0, 128, 255}},
    {"16-bit PGM", write_image("g16.pgm", grey16), 1, {0, 128, 255}},
    // Samples are scaled by the header's maximum: a 10-bit map keeps white as 255 and a
    // maximum of 100 reads 100 as white, not as dark grey.
    {"PGM with maxval 1023",
      write_bytes("m1023.pgm", std::string("P5\n3 1\n1023\n\x00\x00\x02\x00\x03\xff", 18)), 1,
      {0, 128, 255}},
    {"PGM with maxval 100", write_bytes("m100.pgm", std::string("P5 3 1 100\n\x00\x32\x64", 14)),
      1, {0, 128, 255}},
    {"colour PNG, BT.601 luma", write_image("c.png", colour), 1, {76, 149, 255}},
    {"alpha dropped", write_image("alpha.png", with_alpha), 1, {255, 10}},
  };
  for (const Case & tc : cases) {
    const kr::Grid<std::uint8_t> grid = kr::decode_greyscale_image(tc.path);
    // The column count needs no check of its own: it follows from the rows and the number of
    // values compared next.
    EXPECT_EQ(grid.rows(), tc.rows) << tc.what;
    EXPECT_EQ(values_of(grid), tc.values) << tc.what;
  }
}

// A JPEG whose EXIF orientation says "rotate 90 degrees" keeps its stored shape: the map is
// its pixels as stored.
TEST_F(ImageDecodeTest, IgnoresExifOrientation)
{
  // The sides differ (8 rows, 16 columns), so a turned image shows in its shape alone.
  cv::Mat wide(8, 16, CV_8UC1, cv::Scalar(200));
  std::vector<std::uint8_t> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", wide, jpeg));
  // APP1 "Exif" segment, little-endian TIFF, one IFD entry: Orientation (0x0112) = 6.
  const std::uint8_t app1[] = {
    0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0x00, 0x08, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The first two bytes are the JPEG start marker; the segment goes directly behind it, ahead of
  // those the encoder wrote.
  jpeg.insert(jpeg.begin() + 2, std::begin(app1), std::end(app1));
  const std::string path = write_bytes("rotated.jpg", std::string(jpeg.begin(), jpeg.end()));
  // The file really carries the tag: a decoder that honours it turns the image.
  ASSERT_EQ(cv::imread(path, cv::IMREAD_GRAYSCALE).rows, 16);

  const kr::Grid<std::uint8_t> grid = kr::decode_greyscale_image(path);
  EXPECT_EQ(grid.rows(), 8);
  EXPECT_EQ(grid.cols(), 16);
}

TEST_F(ImageDecodeTest, FailuresSayWhyAndPrintNothing)
{
  struct Case
  {
    const char * what;
    std::string path;
    std::string description;
  };
  ::mkdir((dir_ + "/folder.pgm").c_str(), 0700);
  // The files without a readable format carry image extensions, so the name alone must not decide.
  // The truncated PGM promises 9 pixels and holds one.
  const std::vector<Case> cases = {
    {"missing file", dir_ + "/missing.pgm", "No such file or directory"},
    {"empty file", write_bytes("empty.pgm", ""), "cannot identify image file: the file is empty"},
    {"not an image", write_bytes("junk.pgm", "hello"), "cannot identify image file"},
    // Bytes that OpenCV's DICOM reader takes for an image of a few hundred megabytes.
    {"no map image format",
      write_bytes("dataset.pgm", std::string("/\xd1\xff\xff\x1b\xe5\xe5\xe5\xe5\xe5\xe5\xe5"
      "\xe5\x42\xe5\xe5\x29\x00\x00\x00\x00\xe5\xe5\xe5\xe5\xe5\xe5\x4d\xe5\xe5\xe5\xe5"
      "\xe5\xe5\xe5\xe5\xe5\xe5\xe5\xe5\xe5\xe5\x00", 43)),
      "cannot identify image file"},
    {"OpenEXR", write_bytes("map.exr", std::string("v/1\x01\x02\x00\x00\x00", 8)),
      "cannot identify image file"},
    {"truncated PGM", write_bytes("short.pgm", std::string("P5\n3 3\n255\n\x01", 12)),
      "Unexpected end of input stream"},
    {"folder", dir_ + "/folder.pgm", "Is a directory"},
  };
  for (const Case & tc : cases) {
    std::ostringstream captured;
    // Redirects std::cerr for the duration of one decode. Text written straight to the file
    // descriptor would not be captured.
    std::streambuf * const saved = std::cerr.rdbuf(captured.rdbuf());
    std::string message;
    // Tells a decode that succeeded from one that threw, which the message alone would not show as
    // clearly.
    bool decoded = false;
    try {
      kr::decode_greyscale_image(tc.path);
      decoded = true;
    } catch (const kr::ImageDecodeError & e) {
      message = e.what();
    } catch (...) {
      // Catching everything ensures that the line restoring std::cerr is reached. The text then
      // fails the comparison with the expected description.
      message = "unexpected exception";
    }
    // Must come before captured goes out of scope, or std::cerr would be left writing to a
    // destroyed buffer.
    std::cerr.rdbuf(saved);
    EXPECT_FALSE(decoded) << tc.what;
    EXPECT_EQ(captured.str(), "") << tc.what;
    // The message has to fit on one line.
    EXPECT_EQ(message.find('\n'), std::string::npos) << tc.what;
    EXPECT_FALSE(message.empty()) << tc.what;
    if (!tc.description.empty()) {
      EXPECT_EQ(message, tc.description) << tc.what;
    }
  }
}

// OpenCV hands a file with the DICOM mark at byte 128 to its DICOM reader (which aborted the
// process on one of them) unless a reader it asks first takes the file by its first bytes.
TEST_F(ImageDecodeTest, FilesWithTheDicomMarkDecodeOnlyWhenAnEarlierReaderTakesThem)
{
  // Brings the bytes to exactly 140, padding or cutting as needed, then overwrites bytes 128 to
  // 131. The length has to be set first, since replace throws when its position lies past the end.
  const auto marked = [](std::string bytes) {
      bytes.resize(140, '\x7d');
      bytes.replace(128, 4, "DICM");
      return bytes;
    };
  // 16 x 8 grey pixels from byte 12 on: bytes 128 to 131 are pixels of the last row.
  const std::string pgm = "P5\n16 8\n255\n" + std::string(128, '\x40');
  // The header and its 4 pixels end well before byte 128, so here the mark falls into surplus
  // bytes after the image, unlike in the PGM.
  const std::string pam =
    "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" +
    std::string("\x00\x40\x80\xff", 4);
  struct Case
  {
    const char * what;
    std::string bytes;
    int rows;  // 0: refused as unidentified
  };
  // The two variants without a space replace the newline after the magic number and keep the rest,
  // so they differ from the accepted files in that one byte before the marking.
  const std::vector<Case> cases = {
    {"PGM", marked(pgm), 8},
    {"PAM", marked(pam), 2},
    {"PAM without space after its magic", marked("P7\xf0" + pam.substr(3)), 0},
    {"PGM without space after its magic", marked("P5\xf0" + pgm.substr(3)), 0},
    {"JPEG start without a marker", marked(std::string("\xff\xd8\x00", 3)), 0},
    {"WebP", marked(std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)), 0},
    {"no format", marked("DICOM"), 0},
  };
  for (const Case & tc : cases) {
    // The name has no extension, so the format has to be found from the contents.
    const std::string path = write_bytes("marked", tc.bytes);
    try {
      const kr::Grid<std::uint8_t> grid = kr::decode_greyscale_image(path);
      // Also catches a file that should have been refused: a decoded grid with rows does not equal
      // the expected 0.
      EXPECT_EQ(grid.rows(), tc.rows) << tc.what;
    } catch (const kr::ImageDecodeError & e) {
      EXPECT_EQ(tc.rows, 0) << tc.what << ": " << e.what();
      if (tc.rows == 0) {
        EXPECT_EQ(std::string(e.what()), "cannot identify image file") << tc.what;
      }
    }
  }
}

// A few dozen bytes whose header claims a huge image are refused from the header alone: the
// decoder used to allocate the whole image and take seconds before finding the data missing.
TEST_F(ImageDecodeTest, RefusesHeadersThatClaimMoreThanTheFileHolds)
{
  // Writes the number with its highest byte first, as PNG and Sun raster headers store it: 30000 =
  // 0x7530 becomes 00 00 75 30.
  auto be32 = [](std::uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
        static_cast<char>(v >> 8), static_cast<char>(v)};
    };
  const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
  struct Case
  {
    const char * what;
    std::string bytes;
    std::string message;
  };
  // There are two grounds for refusal. The limit is 2^28 = 16384 * 16384 pixels, so 16385 x 16384
  // is just over it. Below the limit, the file length is weighed against the claim: 4000 x 4000 is
  // 16 million pixels in 19 bytes. The side of twenty nines is reported as 2^40, so a long number
  // is capped while it is read and does not overflow. In the JPEG cases 0x7d00 is 32000.
  const std::vector<Case> cases = {
    {"binary PGM, 32767 x 32767", std::string("P5\n32767 32767\n255\n\x00\x00", 21),
      "image of 32767 x 32767 pixels is larger than 268435456 pixels"},
    {"binary PGM, 4000 x 4000", std::string("P5\n4000 4000\n255\n\x00\x00", 19),
      "Unexpected end of input stream: 19 bytes cannot hold 4000 x 4000 pixels"},
    {"ASCII PGM", "P2\n2000 2000\n255\n0 0 0", "Unexpected end of input stream: "
      "22 bytes cannot hold 2000 x 2000 pixels"},
    {"PGM beyond 2^28 pixels", "P5 16385 16384 255\n",
      "image of 16385 x 16384 pixels is larger than 268435456 pixels"},
    {"PGM with a side of 2^40 digits", "P5 99999999999999999999 1 255\n",
      "image of 1099511627776 x 1 pixels is larger than 268435456 pixels"},
    // The decoder ends a number at any byte, a control character too.
    {"PGM with a number ended by a control byte", std::string("P5\n32767 32767\x18 255\n\0", 21),
      "image of 32767 x 32767 pixels is larger than 268435456 pixels"},
    {"PNG, 30000 x 30000", png_signature + be32(13) + "IHDR" + be32(30000) + be32(30000) +
      std::string("\x08\0\0\0\0", 5), "image of 30000 x 30000 pixels is larger than 268435456 pixels"},
    {"PNG, 4096 x 4096 in 29 bytes", png_signature + be32(13) + "IHDR" + be32(4096) +
      be32(4096) + std::string("\x08\0\0\0\0", 5),
      "Unexpected end of input stream: 29 bytes cannot hold 4096 x 4096 pixels"},
    {"Radiance HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n",
      "image of 30000 x 30000 pixels is larger than 268435456 pixels"},
    {"Sun raster", std::string("\x59\xa6\x6a\x95", 4) + be32(4000) + be32(4000) + be32(8) +
      be32(0) + be32(1) + be32(0) + be32(0),
      "Unexpected end of input stream: 32 bytes cannot hold 4000 x 4000 pixels"},
    {"JPEG frame header", std::string("\xff\xd8\xff\xc0\x00\x0b\x08\x7d\x00\x7d\x00\x01\x01\x11"
      "\x00\xff\xd9", 17), "image of 32000 x 32000 pixels is larger than 268435456 pixels"},
    {"JPEG frame header after stray bytes", std::string("\xff\xd8\x0e\x00\xff\xc0\x00\x0b\x08"
      "\x7d\x00\x7d\x00\x01\x01\x11\x00\xff\xd9", 19),
      "image of 32000 x 32000 pixels is larger than 268435456 pixels"},
    // The decoder reads on after a comment or application segment whose length is below 2.
    {"JPEG frame header after a comment of length 1", std::string("\xff\xd8\xff\xfe\x00\x01"
      "\xff\xc0\x00\x0b\x08\x7d\x00\x7d\x00\x01\x01\x11\x00\xff\xd9", 21),
      "image of 32000 x 32000 pixels is larger than 268435456 pixels"},
    {"JPEG frame header after an application segment of length 0",
      std::string("\xff\xd8\xff\xe1\x00\x00\xff\xc0\x00\x0b\x08\x7d\x00\x7d\x00\x01\x01"
      "\x11\x00\xff\xd9", 21),
      "image of 32000 x 32000 pixels is larger than 268435456 pixels"},
  };
  for (const Case & tc : cases) {
    try {
      kr::decode_greyscale_image(write_bytes("claim", tc.bytes));
      // Reached only when no exception was thrown, so a successful decode counts as a failure.
      ADD_FAILURE() << tc.what << ": decoded";
    } catch (const kr::ImageDecodeError & e) {
      EXPECT_EQ(std::string(e.what()), tc.message) << tc.what;
    }
  }
}

// OpenCV decodes PFM and Radiance bytes through a temporary file of its own, which it left
// behind whenever the header's size failed its checks; those files are read from their path.
TEST_F(ImageDecodeTest, LeavesNoTemporaryFileBehind)
{
  const std::string temp_dir = dir_ + "/opencv_temp/";
  // Asserted before the environment is changed, so an early return here leaves nothing to restore.
  ASSERT_EQ(::mkdir(temp_dir.c_str(), 0700), 0);
  const char * const saved = std::getenv("OPENCV_TEMP_PATH");
  // The value is copied because a later setenv may invalidate the string that getenv returned.
  // After that, saved serves only to tell whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  ::setenv("OPENCV_TEMP_PATH", temp_dir.c_str(), 1);
  struct Case
  {
    const char * what;
    std::string bytes;
    int rows;  // 0: refused
  };
  // The accepted files hold exactly the pixels they claim: 2 x 1 floats are 8 bytes, and 2 x 2
  // Radiance pixels of 4 bytes are 16.
  const std::vector<Case> cases = {
    {"PFM of width 0", std::string("Pf\n0 1\n-1.0\n\0\0\0\0", 16), 0},
    {"PFM with an unreadable header", "PF\n\n\n\n", 0},
    {"PFM", std::string("Pf\n2 1\n-1.0\n", 12) + std::string(8, '\0'), 1},
    {"Radiance HDR wider than the decoder takes",
      "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2000000\n" + std::string(64, '\x80'), 0},
    {"Radiance HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n" +
      std::string(16, '\x80'), 2},
  };
  for (const Case & tc : cases) {
    try {
      EXPECT_EQ(kr::decode_greyscale_image(write_bytes("image", tc.bytes)).rows(), tc.rows) <<
        tc.what;
    } catch (const kr::ImageDecodeError & e) {
      EXPECT_EQ(tc.rows, 0) << tc.what << ": " << e.what();
    }
    // Checked after success and refusal alike, since either path could leave a file.
    EXPECT_TRUE(std::filesystem::is_empty(temp_dir)) << tc.what << ": a temporary file is left";
    // Clears what a failed case left, so that one leftover is not reported again for the cases
    // after it.
    for (const auto & entry : std::filesystem::directory_iterator(temp_dir)) {
      std::filesystem::remove(entry.path());
    }
  }
  // The environment belongs to the whole process, so later tests would otherwise inherit a path
  // that TearDown deletes. A variable that was unset before is removed again, not set to an empty
  // string.
  if (saved) {
    ::setenv("OPENCV_TEMP_PATH", saved_value.c_str(), 1);
  } else {
    ::unsetenv("OPENCV_TEMP_PATH");
  }
}
