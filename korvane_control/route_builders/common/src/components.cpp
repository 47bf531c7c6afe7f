#include "korvane_route_builders/components.hpp"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{
namespace
{

// Labels `mask` into `labels` (written in place) and returns the component count; `areas`
// gets the size of every label 0 .. count.
//
// Wu's SAUF algorithm numbers the components in the row-major order of their first pixel,
// on one thread and on several; OpenCV's default, Grana's and the Spaghetti algorithm do not,
// and the builders' node order follows the label order.
int label8(const Grid<std::uint8_t> & mask, Grid<std::int32_t> & labels,
  std::vector<std::int64_t> & areas)
{
  labels = Grid<std::int32_t>(mask.rows(), mask.cols(), 0);
  areas.assign(1, static_cast<std::int64_t>(mask.size()));
  if (mask.empty()) {
    return 0;
  }
  const cv::Mat source(
    mask.rows(), mask.cols(), CV_8UC1, const_cast<std::uint8_t *>(mask.data()));
  cv::Mat target(labels.rows(), labels.cols(), CV_32SC1, labels.data());
  cv::Mat stats;
  cv::Mat centroids;
  const int labelled = cv::connectedComponentsWithStats(
    source, target, stats, centroids, 8, CV_32S, cv::CCL_WU);
  CV_Assert(target.data == reinterpret_cast<uchar *>(labels.data()));  // written in place
  areas.resize(static_cast<std::size_t>(labelled));
  for (int label = 0; label < labelled; ++label) {
    areas[static_cast<std::size_t>(label)] = stats.at<int>(label, cv::CC_STAT_AREA);
  }
  return labelled - 1;
}

}  // namespace

ComponentLabels label_components8(const Grid<std::uint8_t> & mask)
{
  ComponentLabels result;
  result.count = label8(mask, result.labels, result.sizes);
  result.offsets.assign(static_cast<std::size_t>(result.count) + 1, 0);
  for (int label = 1; label <= result.count; ++label) {
    result.offsets[label] = result.offsets[label - 1] +
      static_cast<std::size_t>(result.sizes[label]);
  }
  result.pixels.resize(result.offsets.back());
  std::vector<std::size_t> next(result.offsets.begin(), result.offsets.end() - 1);
  for (int r = 0; r < result.labels.rows(); ++r) {
    const std::int32_t * row = result.labels.row(r);
    for (int c = 0; c < result.labels.cols(); ++c) {
      if (row[c] != 0) {
        result.pixels[next[row[c] - 1]++] = PixelPoint{c, r};
      }
    }
  }
  return result;
}

Grid<std::uint8_t> remove_small_components(
  const Grid<std::uint8_t> & mask, int min_component_size, std::ostream & metrics)
{
  if (min_component_size <= 1 ||
    std::none_of(mask.data(), mask.data() + mask.size(), [](std::uint8_t v) {return v != 0;}))
  {
    return mask;
  }
  Grid<std::int32_t> labels;
  std::vector<std::int64_t> sizes;
  const int count = label8(mask, labels, sizes);

  std::vector<std::uint8_t> keep(sizes.size(), 0);
  std::size_t kept = 0;
  for (int label = 1; label <= count; ++label) {
    if (sizes[label] >= min_component_size) {
      keep[label] = 1;
      ++kept;
    }
  }
  // Only true cells carry a label, and ridge masks are mostly false: the labels are read
  // where the mask is set, skipping false stretches eight cells at a time.
  std::size_t cells = 0;
  for (int label = 1; label <= count; ++label) {
    cells += keep[label] ? static_cast<std::size_t>(sizes[label]) : 0;
  }
  Grid<std::uint8_t> cleaned(mask.rows(), mask.cols(), 0);
  const std::uint8_t * on = mask.data();
  const std::int32_t * in = labels.data();
  std::uint8_t * out = cleaned.data();
  const std::size_t n = cleaned.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, on + i, sizeof(word));
      if (word == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t end = std::min(n, i + 8);
    for (; i < end; ++i) {
      out[i] = on[i] != 0 ? keep[static_cast<std::size_t>(in[i])] : 0;
    }
  }
  print_metric(metrics, "voronoi_components_before_cleanup", count);
  print_metric(metrics, "voronoi_components_kept", kept);
  print_metric(metrics, "voronoi_skeleton_cells_cleaned", cells);
  return cleaned;
}

}  // namespace korvane_route_builders
