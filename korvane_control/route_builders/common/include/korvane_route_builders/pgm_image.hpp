// Binary greyscale PGM ("P5") files of the builders' debug images.
#pragma once

#include <cstdint>
#include <string>

#include "korvane_route_builders/grid.hpp"

namespace korvane_route_builders
{

// 255 where `mask` is non-zero, 0 elsewhere.
Grid<std::uint8_t> mask_image(const Grid<std::uint8_t> & mask);

// Writes `image` to `path` as "P5\n# <comment>\n<width> <height>\n255\n" followed by its bytes
// row after row, creating or replacing the file. The folders above it are created first,
// with any missing parents. Throws std::filesystem::filesystem_error or std::system_error
// when a folder cannot be made or the file cannot be written; a file already opened may be
// left partly written.
void write_p5_image(const std::string & path, const std::string & comment,
  const Grid<std::uint8_t> & image);

}  // namespace korvane_route_builders
