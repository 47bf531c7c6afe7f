/*
 * Checks the conversions between CIE XYZ and 8-bit sRGB, both for whole colours and for the
 * single-channel encode and decode steps beneath them. Tables pin known colours, clamping and the
 * values around the knee of the transfer curve, and round trips over all 256 levels show that the
 * two directions undo each other. The last test covers null output pointers. Nothing here needs a
 * board or a simulated bus.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "korvane_driver/vantel_color.hpp"

namespace korvane_driver {
namespace {

// Row sums of the linear-sRGB-to-XYZ matrix: the D65 white with Y = 1.
constexpr float kWhiteX = 0.4124f + 0.3576f + 0.1805f;
// Sums to 1.0, while the X and Z rows come to 0.9505 and 1.0890, the same white point that the
// opposite direction is tested against.
constexpr float kWhiteY = 0.2126f + 0.7152f + 0.0722f;
constexpr float kWhiteZ = 0.0193f + 0.1192f + 0.9505f;

struct XyzToSrgbCase {
  const char * name;
  float x, y, z;
  int red, green, blue;
};

class XyzToSrgbTable : public ::testing::TestWithParam<XyzToSrgbCase> {};

TEST_P(XyzToSrgbTable, GivesTheExpectedBytes)
{
  const auto & c = GetParam();
  // Starts at 1, a value no row of the table expects, so a channel that is left unwritten fails
  // the check.
  uint8_t r = 1, g = 1, b = 1;
  VantelXyzToSrgb(c.x, c.y, c.z, &r, &g, &b);
  EXPECT_EQ(r, c.red);
  EXPECT_EQ(g, c.green);
  EXPECT_EQ(b, c.blue);
}

// The three primaries use one matrix column each, that is, the first, second or third term of the
// white sums above, so exactly one channel reaches 255. In NegativeClamps linear red is about
// 0.744, which encodes to 224.
INSTANTIATE_TEST_SUITE_P(
  Colours, XyzToSrgbTable,
  ::testing::Values(
    XyzToSrgbCase{"D65White", kWhiteX, kWhiteY, kWhiteZ, 255, 255, 255},
    XyzToSrgbCase{"Black", 0.0f, 0.0f, 0.0f, 0, 0, 0},
    XyzToSrgbCase{"PureRed", 0.4124f, 0.2126f, 0.0193f, 255, 0, 0},
    XyzToSrgbCase{"PureGreen", 0.3576f, 0.7152f, 0.1192f, 0, 255, 0},
    XyzToSrgbCase{"PureBlue", 0.1805f, 0.0722f, 0.9505f, 0, 0, 255},
    // Red is in range, green and blue are negative and clamp to 0.
    XyzToSrgbCase{"NegativeClamps", 0.2f, 0.1f, -0.5f, 224, 0, 0},
    XyzToSrgbCase{"OverRangeClamps", 5.0f, 5.0f, 5.0f, 255, 255, 255},
    // Linear (0.6024, 0.4742, 0.45435): all three on the power branch.
    XyzToSrgbCase{"MidGrey", 0.5f, 0.5f, 0.5f, 204, 183, 180}),
  [](const ::testing::TestParamInfo<XyzToSrgbCase> & info) { return std::string(info.param.name); });

struct EncodeCase {
  const char * name;
  float linear;
  int byte;
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, EncodesOneChannel)
{
  EXPECT_EQ(encodeSrgbChannel(GetParam().linear), GetParam().byte);
}

// Not-a-number needs its own case because every ordered comparison with it is false, so a plain
// range clamp can let it through, and converting it to an integer is undefined. On the linear
// segment 0.001 * 12.92 * 255 is 3.29 and rounds to 3.
INSTANTIATE_TEST_SUITE_P(
  Channels, EncodeTable,
  ::testing::Values(
    EncodeCase{"Zero", 0.0f, 0},
    EncodeCase{"One", 1.0f, 255},
    EncodeCase{"AboveOne", 1.5f, 255},
    EncodeCase{"Negative", -0.25f, 0},
    EncodeCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 0},
    // At the knee the linear segment applies: 0.0031308 * 12.92 * 255 = 10.31.
    EncodeCase{"Knee", 0.0031308f, 10},
    EncodeCase{"LinearSegment", 0.001f, 3},
    EncodeCase{"Half", 0.5f, 188},
    EncodeCase{"EighteenPercentGrey", 0.18f, 118},
    // Single precision decides the rounding: v * 12.92f * 255 + 0.5 reaches 4.0 in floats,
    // while the same steps in double precision stay just below it and give 3.
    EncodeCase{"LinearSegmentSinglePrecision", 0x1.167cbap-10f, 4}),
  [](const ::testing::TestParamInfo<EncodeCase> & info) { return std::string(info.param.name); });

struct DecodeCase {
  const char * name;
  int byte;
  float linear;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, DecodesOneChannel)
{
  EXPECT_NEAR(decodeSrgbChannel(static_cast<uint8_t>(GetParam().byte)), GetParam().linear, 1e-7);
}

// The rows on either side of the knee use different formulas: 10 / 255 = 0.0392 is simply divided
// by 12.92, while 11 / 255 = 0.0431 goes through the power curve.
INSTANTIATE_TEST_SUITE_P(
  Channels, DecodeTable,
  ::testing::Values(
    DecodeCase{"Zero", 0, 0.0f},
    DecodeCase{"Full", 255, 1.0f},
    // 10 / 255 is below the 0.04045 knee, 11 / 255 above it.
    DecodeCase{"BelowKnee", 10, 0.00303527f},
    DecodeCase{"AboveKnee", 11, 0.00334654f},
    DecodeCase{"Middle", 128, 0.21586050f}),
  [](const ::testing::TestParamInfo<DecodeCase> & info) { return std::string(info.param.name); });

TEST(VantelSrgbToXyz, WhiteGivesTheD65WhitePoint)
{
  float x = 0, y = 0, z = 0;
  VantelSrgbToXyz(255, 255, 255, &x, &y, &z);
  EXPECT_NEAR(x, 0.9505f, 1e-6);
  EXPECT_NEAR(y, 1.0f, 1e-6);
  EXPECT_NEAR(z, 1.0890f, 1e-6);
}

TEST(VantelSrgbToXyz, PrimariesGiveTheMatrixColumns)
{
  float x = 0, y = 0, z = 0;
  // Full green decodes to linear 1 and the other channels to 0, so the matrix product is just its
  // green column.
  VantelSrgbToXyz(0, 255, 0, &x, &y, &z);
  EXPECT_NEAR(x, 0.3576f, 1e-6);
  EXPECT_NEAR(y, 0.7152f, 1e-6);
  EXPECT_NEAR(z, 0.1192f, 1e-6);
}

TEST(VantelColourRoundTrip, EveryGreyLevelComesBackUnchanged)
{
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int level = 0; level < 256; ++level) {
    const auto v = static_cast<uint8_t>(level);
    float x = 0, y = 0, z = 0;
    VantelSrgbToXyz(v, v, v, &x, &y, &z);
    uint8_t r = 0, g = 0, b = 0;
    // The forward and inverse matrices are rounded, so their combined error must stay small enough
    // for each channel to round back to the same byte.
    VantelXyzToSrgb(x, y, z, &r, &g, &b);
    EXPECT_EQ(r, v) << "grey " << level;
    EXPECT_EQ(g, v) << "grey " << level;
    EXPECT_EQ(b, v) << "grey " << level;
  }
}

TEST(VantelColourRoundTrip, EveryChannelByteSurvivesDecodeAndEncode)
{
  for (int level = 0; level < 256; ++level) {
    // Leaves the matrices out; if this holds while the grey test fails, the fault lies in the
    // matrix step and not in the transfer curve.
    EXPECT_EQ(encodeSrgbChannel(decodeSrgbChannel(static_cast<uint8_t>(level))), level);
  }
}

TEST(VantelColourTargets, OnlyTheGivenTargetsAreWritten)
{
  // The start value 7 differs from every expected result, so a skipped write cannot pass
  // unnoticed.
  uint8_t green = 7;
  VantelXyzToSrgb(kWhiteX, kWhiteY, kWhiteZ, nullptr, &green, nullptr);
  EXPECT_EQ(green, 255);

  uint8_t red = 7, blue = 7;
  VantelXyzToSrgb(0.4124f, 0.2126f, 0.0193f, &red, nullptr, &blue);
  EXPECT_EQ(red, 255);
  EXPECT_EQ(blue, 0);

  float y = -1.0f;
  VantelSrgbToXyz(255, 255, 255, nullptr, &y, nullptr);
  EXPECT_NEAR(y, 1.0f, 1e-6);

  // No target at all must not touch memory.
  VantelXyzToSrgb(1.0f, 1.0f, 1.0f, nullptr, nullptr, nullptr);
  VantelSrgbToXyz(1, 2, 3, nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace korvane_driver
