#pragma once

// Conversions between CIE XYZ (D65 white, Y = 1 for the white point), as the colour sensor
// measures it, and 8-bit sRGB, after IEC 61966-2-1 with its published four-decimal matrices.

#include <cstdint>

namespace korvane_driver {

// Converts one XYZ colour to sRGB bytes. Each target may be null; only the non-null ones
// are computed and written.
void VantelXyzToSrgb(float x, float y, float z, uint8_t * red, uint8_t * green, uint8_t * blue);

// Converts sRGB bytes to XYZ. Each target may be null.
void VantelSrgbToXyz(uint8_t red, uint8_t green, uint8_t blue, float * x, float * y, float * z);

// One linear channel value (clamped to 0..1) to its 8-bit sRGB encoding.
uint8_t encodeSrgbChannel(float linear);

// One 8-bit sRGB channel to its linear value in 0..1.
float decodeSrgbChannel(uint8_t channel);

}  // namespace korvane_driver
