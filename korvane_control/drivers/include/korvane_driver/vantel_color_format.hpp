#pragma once

#include <cstdint>

namespace korvane_driver {

// Output formats of the colour sensor. The value is the byte sent on CAN; the USB text
// protocol names the same values "RGB", "RAW", "SRGB", "HEX" and "XYZ".
enum class VantelColorFormat : uint8_t {
  RGB = 0,
  RAW = 1,
  SRGB = 2,
  HEX = 3,
  XYZ = 4,
};

}  // namespace korvane_driver
