#include "korvane_topology/topology_trace.hpp"

#include <array>

#include "korvane_route_builders/thinning.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

namespace
{

// Runs of set bits on a cyclic ring of eight: bit k set and bit k - 1 (bit 7 before bit 0)
// not; 0 for an empty and for a full ring.
std::array<std::uint8_t, 256> make_run_table()
{
  std::array<std::uint8_t, 256> runs{};
  for (int code = 0; code < 256; ++code) {
    int count = 0;
    for (int k = 0; k < 8; ++k) {
      const int previous = (k + 7) % 8;
      count += ((code >> k) & 1) && !((code >> previous) & 1);
    }
    runs[code] = static_cast<std::uint8_t>(count);
  }
  return runs;
}

}  // namespace

kr::Grid<std::uint8_t> thin_mask_for_topology(const kr::Grid<std::uint8_t> & mask, int max_iterations)
{
  return kr::zhang_suen_thin(mask, kr::ThinningOptions{false, max_iterations}).trace;
}

kr::Grid<std::uint8_t> compute_skeleton_branch_degree(const kr::Grid<std::uint8_t> & skeleton)
{
  static const std::array<std::uint8_t, 256> runs = make_run_table();
  const int rows = skeleton.rows();
  const int cols = skeleton.cols();
  kr::Grid<std::uint8_t> degree(rows, cols, 0);
  // Ring positions 0 .. 7: north, north-east, east, south-east, south, south-west, west,
  // north-west, as (dx, dy).
  constexpr std::array<kr::NeighbourOffset, 8> ring = {{
    {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}}};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (skeleton(r, c) == 0) {
        continue;
      }
      unsigned code = 0;
      for (int k = 0; k < 8; ++k) {
        const int rr = r + ring[k].dy;
        const int cc = c + ring[k].dx;
        code |= static_cast<unsigned>(skeleton.contains(rr, cc) && skeleton(rr, cc) != 0) << k;
      }
      degree(r, c) = runs[code];
    }
  }
  return degree;
}

std::vector<kr::PixelPoint> topology_neighbors(
  const kr::Grid<std::uint8_t> & mask, const kr::PixelPoint & pixel)
{
  std::vector<kr::PixelPoint> neighbours;
  for (const kr::NeighbourOffset & offset : kr::kNeighbourOffsets8) {
    const int rr = pixel.row + offset.dy;
    const int cc = pixel.col + offset.dx;
    if (mask.contains(rr, cc) && mask(rr, cc) != 0) {
      neighbours.push_back(kr::PixelPoint{cc, rr});
    }
  }
  return neighbours;
}

}  // namespace korvane_topology
