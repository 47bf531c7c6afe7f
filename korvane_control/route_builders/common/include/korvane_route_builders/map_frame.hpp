// The route graph builders' rule between image pixels and map-frame metres.
#pragma once

#include "korvane_common/value.hpp"

namespace korvane_route_builders
{

// Map-frame position of the image's bottom-left pixel (column 0 of the last row), metres.
struct MapOrigin
{
  double x = 0.0;
  double y = 0.0;
};

// A map-frame point, metres; x grows toward the image's right, y toward its top.
struct MapPoint
{
  double x = 0.0;
  double y = 0.0;
};

// An image pixel: column from the left, row from the top.
struct PixelPoint
{
  int col = 0;
  int row = 0;
};

inline bool operator==(const PixelPoint & a, const PixelPoint & b)
{
  return a.col == b.col && a.row == b.row;
}

inline bool operator!=(const PixelPoint & a, const PixelPoint & b) {return !(a == b);}

// Pixel order: by row, then by column (the order of a row-major scan).
inline bool operator<(const PixelPoint & a, const PixelPoint & b)
{
  return a.row != b.row ? a.row < b.row : a.col < b.col;
}

// The x and y of a map description's `origin` sequence (further entries are not read).
// Throws std::invalid_argument when it is not a sequence of at least two numbers (booleans
// count as 1 and 0) or an entry is not finite: such a map has no place in the map frame.
MapOrigin map_origin(const korvane_common::Value & origin);

// Pixel to map frame. The pixel is first clamped into 0 .. width - 1 and 0 .. height - 1
// (the smaller of it and the upper bound, then the larger of that and 0; reals stay reals),
// then x = origin.x + col * resolution and y = origin.y + (height - 1 - row) * resolution.
// Throws std::overflow_error when x or y is not finite.
MapPoint image_to_map_frame(
  double img_x, double img_y, double resolution, const MapOrigin & origin, int img_width,
  int img_height);

// Map frame to pixel: col = (x - origin.x) / resolution and row = (height - 1) -
// (y - origin.y) / resolution, clamped as above and then truncated toward zero, so a point
// beyond the map gives the nearest border pixel. Throws std::domain_error for a NaN position.
PixelPoint map_frame_to_image(
  double mx, double my, double resolution, const MapOrigin & origin, int img_width,
  int img_height);

// Map frame to pixel, rounding: col = (x - origin.x) / resolution and
// (y - origin.y) / resolution each rounded to the nearest integer with halves to the even one
// (2.5 gives 2, 3.5 gives 4, -0.5 gives 0), the row then flipped to (height - 1) - that, and
// both clamped as above (the lower bound last, so an empty image gives 0). Throws
// std::domain_error for a NaN position; infinities clamp to the border.
PixelPoint map_frame_to_image_half_even(
  double mx, double my, double resolution, const MapOrigin & origin, int img_width,
  int img_height);

}  // namespace korvane_route_builders
