// Cutting the one-pixel topology trace into segments between its node pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_topology
{

using PixelPath = std::vector<korvane_route_builders::PixelPoint>;

// The segments of `topology_trace` (non-zero is set), every link between two 8-neighbouring
// trace pixels in exactly one of them. Node pixels are trace pixels whose `degree` (the branch
// degree) is not 2. Walks start first from the node pixels, then from every trace pixel (for
// loops without node pixels and links left over), each in row-major order, along each unwalked
// link in neighbour order; a walk ends at a node pixel other than its start or where no
// unwalked link goes on, preferring node pixels, then the smaller pixel, at every choice.
std::vector<PixelPath> trace_topology_segments(
  const korvane_route_builders::Grid<std::uint8_t> & topology_trace,
  const korvane_route_builders::Grid<std::uint8_t> & degree);

}  // namespace korvane_topology
