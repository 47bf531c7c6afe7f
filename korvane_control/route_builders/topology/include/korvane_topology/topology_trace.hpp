// The one-pixel topology trace of the raw ridges and what a trace pixel is: an end, a point
// inside a line or a junction, read from its eight neighbours.
#pragma once

#include <cstdint>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace korvane_topology
{

// The passes the trace's thinning runs at most.
inline constexpr int kTopologyThinningPasses = 256;

// Zhang and Suen thinning of `mask` (non-zero is true) into a new 0/1 grid; a pixel outside
// the grid reads as false and the border pixels are thinned like any other. After
// `max_iterations` passes (none when 0 or below) the trace is returned as it stands.
korvane_route_builders::Grid<std::uint8_t> thin_mask_for_topology(
  const korvane_route_builders::Grid<std::uint8_t> & mask,
  int max_iterations = kTopologyThinningPasses);

// For every set pixel of `skeleton` (0 and 1), the number of separate runs of set neighbours
// around it on the ring north, north-east, ..., north-west (cyclic); 0 on unset pixels and
// on set pixels whose eight neighbours are all unset or all set. Outside pixels are unset.
korvane_route_builders::Grid<std::uint8_t> compute_skeleton_branch_degree(
  const korvane_route_builders::Grid<std::uint8_t> & skeleton);

// The set neighbours of `pixel` in `mask`, in the builders' 8-neighbour order (row by row
// from the upper left); the pixel itself need not be set.
std::vector<korvane_route_builders::PixelPoint> topology_neighbors(
  const korvane_route_builders::Grid<std::uint8_t> & mask,
  const korvane_route_builders::PixelPoint & pixel);

}  // namespace korvane_topology
