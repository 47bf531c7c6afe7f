// Greyscale decoding of map image files.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "korvane_route_builders/grid.hpp"

namespace korvane_route_builders
{

// A file that cannot be read or decoded; what() is one line saying why, as the file system
// or the image decoder reports it.
class ImageDecodeError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Decodes the image file at `path` (PGM and the other PNM forms, PNG, JPEG, BMP, TIFF, WebP,
// Sun raster and Radiance HDR, through OpenCV; any other file is refused) into 8-bit
// grey values, row 0 the image's first stored row. Orientation tags (EXIF) are ignored: the
// map is its pixels as stored. Colour is reduced by the ITU-R BT.601 luma weights and an alpha
// channel is dropped. Samples of more than 8 bits, and PGM/PPM samples whose maximum value is
// not 255, are scaled to 0..255 by value * 255 / maxval rounded to nearest, so that a 10- or
// 16-bit map keeps its white as 255. Throws ImageDecodeError.
Grid<std::uint8_t> decode_greyscale_image(const std::string & path);

}  // namespace korvane_route_builders
