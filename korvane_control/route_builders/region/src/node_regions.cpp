/*
 * Turns the skeleton into numbered node regions and picks the node pixel of each. Seeds are marked
 * in one mask, first by degree and then for closed loops, and the same mask is grown in place and
 * labelled. The order matters: loops are recognised by having no seed yet, and growing must wait
 * until their seeds are set. A separate helper finds the pixels that touch a given region.
 */
#include "korvane_region/node_regions.hpp"

#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "korvane_route_builders/components.hpp"
#include "korvane_route_builders/voronoi_ridges.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

namespace
{

// The first pixel of greatest clearance among [first, last), which is not empty.
const kr::PixelPoint * clearest(
  const kr::PixelPoint * first, const kr::PixelPoint * last, const kr::Grid<double> & distance_m)
{
  const kr::PixelPoint * best = first;
  for (const kr::PixelPoint * p = first + 1; p != last; ++p) {
    // The strict comparison keeps the earlier pixel on a tie: clearances 0.4, 0.7, 0.7 give the
    // second pixel.
    if (distance_m(p->row, p->col) > distance_m(best->row, best->col)) {
      best = p;
    }
  }
  return best;
}

}  // namespace

NodeRegions label_node_regions(
  const kr::Grid<std::uint8_t> & skeleton, const kr::Grid<std::uint8_t> & degree,
  const kr::Grid<double> & distance_m)
{
  const int rows = skeleton.rows();
  const int cols = skeleton.cols();
  if (degree.rows() != rows || degree.cols() != cols || distance_m.rows() != rows ||
    distance_m.cols() != cols)
  {
    throw std::invalid_argument("skeleton, degree and clearance grids differ in shape");
  }
  kr::Grid<std::uint8_t> node_mask(rows, cols, 0);
  const std::uint8_t * const on = skeleton.data();
  {
    const std::uint8_t * const deg = degree.data();
    std::uint8_t * const out = node_mask.data();
    for (std::size_t i = 0; i < node_mask.size(); ++i) {
      out[i] = on[i] != 0 && deg[i] != 2;
    }
  }

  // Loop seeding: a component without an end or junction pixel is a closed loop.
  const kr::ComponentLabels components = kr::label_components8(skeleton);
  for (int label = 1; label <= components.count; ++label) {
    const kr::PixelPoint * first = components.begin(label);
    const kr::PixelPoint * last = components.end(label);
    // An empty component counts as seeded, since clearest() needs at least one pixel.
    bool seeded = first == last;
    for (const kr::PixelPoint * p = first; p != last && !seeded; ++p) {
      seeded = node_mask(p->row, p->col) != 0;
    }
    if (seeded) {
      continue;
    }
    const kr::PixelPoint best = *clearest(first, last, distance_m);
    node_mask(best.row, best.col) = 1;
    if (last - first < 2) {
      continue;
    }
    // The second seed gives a loop two ends to run between: corridor tracing records no edge for a
    // walk that returns to its own region.
    const kr::PixelPoint * far = first;
    std::int64_t far_sq = -1;
    for (const kr::PixelPoint * p = first; p != last; ++p) {
      // Squares are taken in 64 bits, as a difference of 50000 pixels already gives 2500000000,
      // beyond a 32-bit int.
      const std::int64_t dr = p->row - best.row;
      const std::int64_t dc = p->col - best.col;
      if (dr * dr + dc * dc > far_sq) {
        far_sq = dr * dr + dc * dc;
        far = p;
      }
    }
    node_mask(far->row, far->col) = 1;
  }

  // Growing: every seed takes in its 8-adjacent skeleton pixels. The seeds are dilated in
  // place: they are not needed once grown.
  kr::Grid<std::uint8_t> & grown = node_mask;
  if (!grown.empty()) {
    // The matrix wraps the mask's own buffer without a copy, so the dilation lands directly in the
    // grid.
    cv::Mat target(rows, cols, CV_8UC1, grown.data());
    // The default border of cv::dilate leaves pixels outside the image out of the maximum.
    cv::dilate(target, target, cv::Mat::ones(3, 3, CV_8U));
    CV_Assert(target.data == grown.data());  // written in place
    std::uint8_t * const out = grown.data();
    for (std::size_t i = 0; i < grown.size(); ++i) {
      // Dilation also spreads onto pixels beside the skeleton, which are cleared again here. Along
      // a straight row, seeds at columns 10 and 13 grow to 9-11 and 12-14 and merge into one
      // region; at 10 and 14, column 12 stays free as a corridor.
      out[i] = out[i] != 0 && on[i] != 0;
    }
  }

  kr::ComponentLabels regions = kr::label_components8(grown);
  NodeRegions result;
  result.node_regions.reserve(static_cast<std::size_t>(regions.count));
  for (int label = 1; label <= regions.count; ++label) {
    if (regions.begin(label) != regions.end(label)) {
      result.node_regions.push_back(
        NodeRegion{label, *clearest(regions.begin(label), regions.end(label), distance_m)});
    }
  }
  result.region_labels = std::move(regions.labels);
  return result;
}

std::vector<kr::PixelPoint> region_boundary_candidates(
  const std::vector<kr::PixelPoint> & component_pixels, const kr::Grid<std::int32_t> & region_labels,
  int region_id)
{
  std::vector<kr::PixelPoint> candidates;
  for (const kr::PixelPoint & pixel : component_pixels) {
    for (const kr::NeighbourOffset & offset : kr::kNeighbourOffsets8) {
      const int r = pixel.row + offset.dy;
      const int c = pixel.col + offset.dx;
      // The bounds test lets pixels on the image border be examined like others, and the break
      // below adds a pixel once even when several of its neighbours carry the label.
      if (region_labels.contains(r, c) && region_labels(r, c) == region_id) {
        candidates.push_back(pixel);
        break;
      }
    }
  }
  return candidates;
}

}  // namespace korvane_region
