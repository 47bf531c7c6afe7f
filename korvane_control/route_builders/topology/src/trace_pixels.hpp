// The pixels of a one-pixel trace numbered in row-major order, each with its trace neighbours,
// for the searches that walk the trace pixel by pixel: their state then fits arrays as long
// as the trace instead of grids as large as the map, read close together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_topology
{

class TracePixels
{
public:
  // A step to a neighbouring trace pixel, its number and direction (an index of
  // kNeighbourOffsets8) packed into 32 bits: the links of a map-sized trace take half the
  // memory of a padded pair, and the searches read them all over the trace.
  class Link
  {
public:
    Link(std::uint32_t to, std::uint32_t direction)
    : bits_(to << 3 | direction) {}
    std::uint32_t to() const {return bits_ >> 3;}
    std::uint32_t direction() const {return bits_ & 7u;}

private:
    std::uint32_t bits_;
  };

  // Numbers the non-zero pixels of `trace`. Throws std::length_error for a trace of 2^29
  // pixels or more.
  explicit TracePixels(const korvane_route_builders::Grid<std::uint8_t> & trace);

  std::size_t size() const {return pixels_.size();}
  const korvane_route_builders::PixelPoint & pixel(std::uint32_t id) const {return pixels_[id];}

  // The number of the trace pixel (row, col); none off the trace or outside the grid.
  std::optional<std::uint32_t> find(int row, int col) const;

  // The pixel's trace neighbours in the builders' neighbour order (row by row from the upper
  // left), which is also the order of their numbers.
  const Link * links_begin(std::uint32_t id) const {return links_.data() + link_first_[id];}
  const Link * links_end(std::uint32_t id) const {return links_.data() + link_first_[id + 1];}

private:
  std::vector<std::uint32_t> row_first_;   // the first number of each row, then the count
  std::vector<korvane_route_builders::PixelPoint> pixels_;
  std::vector<std::uint32_t> link_first_;  // each pixel's first link, then the link count
  std::vector<Link> links_;
};

}  // namespace korvane_topology
