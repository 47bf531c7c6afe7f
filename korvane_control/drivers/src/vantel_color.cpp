#include "korvane_driver/vantel_color.hpp"

#include <cmath>

namespace korvane_driver {

namespace {

// XYZ to linear sRGB, rows for red, green and blue.
constexpr float kXyzToLinear[3][3] = {
  {3.2406f, -1.5372f, -0.4986f},
  {-0.9689f, 1.8758f, 0.0415f},
  {0.0557f, -0.2040f, 1.0570f},
};

// Linear sRGB to XYZ, rows for X, Y and Z.
constexpr float kLinearToXyz[3][3] = {
  {0.4124f, 0.3576f, 0.1805f},
  {0.2126f, 0.7152f, 0.0722f},
  {0.0193f, 0.1192f, 0.9505f},
};

// The encoding exponent 1/2.4 rounded to single precision.
constexpr float kEncodeExponent = static_cast<float>(1.0 / 2.4);

float row(const float (&m)[3], float a, float b, float c)
{
  // Sums in a fixed order; with contraction off the result is the same on every build.
  return m[0] * a + m[1] * b + m[2] * c;
}

}  // namespace

uint8_t encodeSrgbChannel(float linear)
{
  // A NaN fails both comparisons; treat it as black rather than feed it to the cast.
  float v = linear;
  if (!(v > 0.0f)) {
    v = 0.0f;
  } else if (v > 1.0f) {
    v = 1.0f;
  }
  float encoded = 0.0f;
  if (v <= 0.0031308f) {
    encoded = v * 12.92f;
  } else {
    encoded = 1.055f * std::pow(v, kEncodeExponent) - 0.055f;
  }
  const auto scaled = static_cast<unsigned>(encoded * 255.0f + 0.5f);
  return static_cast<uint8_t>(scaled & 0xFFu);
}

float decodeSrgbChannel(uint8_t channel)
{
  const float c = static_cast<float>(channel) / 255.0f;
  if (c <= 0.04045f) {
    return c / 12.92f;
  }
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

void VantelXyzToSrgb(float x, float y, float z, uint8_t * red, uint8_t * green, uint8_t * blue)
{
  uint8_t * targets[3] = {red, green, blue};
  for (int i = 0; i < 3; ++i) {
    if (targets[i] != nullptr) {
      *targets[i] = encodeSrgbChannel(row(kXyzToLinear[i], x, y, z));
    }
  }
}

void VantelSrgbToXyz(uint8_t red, uint8_t green, uint8_t blue, float * x, float * y, float * z)
{
  const float r = decodeSrgbChannel(red);
  const float g = decodeSrgbChannel(green);
  const float b = decodeSrgbChannel(blue);
  float * targets[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    if (targets[i] != nullptr) {
      *targets[i] = row(kLinearToXyz[i], r, g, b);
    }
  }
}

}  // namespace korvane_driver
