// Grid nodes spread evenly over free space: Bridson's Poisson-disk sampling on image pixels.
#pragma once

#include <ostream>
#include <vector>

#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_scatter/random_source.hpp"

namespace korvane_scatter
{

// Candidates tried around one picked active sample before it is retired.
inline constexpr int kCandidatesPerPick = 30;
// Random pixel draws allowed for the first sample.
inline constexpr int kFirstSampleDraws = 100;

// Places grid nodes on the pixels of `inflated_grid` where a node may stand
// (LineCheck::standing_pixels at millimetres: the value is below 0.5 and the cell that the
// position as written lies in is free too), no two of them closer than `node_spacing_m` /
// `resolution` pixels (measured between integer pixel positions; exactly that distance is
// allowed). The first node is a random such pixel: up to 100 blind draws (column then row),
// and when all of them miss, one draw among those pixels themselves. Each further one is the
// first valid of up to 30 candidates drawn in the annulus [r, 2r) around a randomly picked
// active sample, found through a background grid whose cell diagonal is the spacing. When no
// sample is active any more, the sampling starts again from the first such pixel, in
// row-major order, that is r or more from every node, and so on until there is none: a free
// region the annulus could not reach (cut off by a band wider than 2r) and a gap the
// candidates missed get nodes too, and every such pixel ends up closer than r to some node
// (a region lying wholly within r of another's nodes, across a wall thinner than r, can get
// none: the spacing rule allows none there).
//
// Records, in acceptance order: x, y (map frame of the pixel), img_x, img_y, clearance_m
// (exact Euclidean distance to the nearest pixel that is not free, times the resolution;
// +infinity when no pixel of the map is blocked), name "grid_<index>", type "grid".
//
// On `diagnostics`: "WARNING: no free space available for Poisson sampling" (no free pixel,
// or an empty image) or "WARNING: could not find initial free cell for Poisson sampling"
// (free pixels, but none where a node may stand), with an empty result and no metric; otherwise the metric lines
// poisson_seed_samples (the first node and every start again), poisson_free_pixels,
// poisson_min_spacing_px, poisson_min_spacing_m and poisson_accepted_samples after it.
//
// Requires node_spacing_m > 0 and resolution > 0 (the command line tests the spacing).
std::vector<korvane_route_builders::NodeRecord> sample_nodes_in_free_space(
  const korvane_route_builders::Grid<float> & inflated_grid, double resolution,
  const korvane_route_builders::MapOrigin & origin, int img_width, int img_height,
  double node_spacing_m, RandomEngine & engine, std::ostream & diagnostics);

}  // namespace korvane_scatter
