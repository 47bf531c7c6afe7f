/*
 * Writes a byte mask or an inflated grid as a PGM image and reports where it went. Both writers
 * get the path from resolve_debug_pgm_path, write the image, then print the resolved path as a
 * metric, so an exception from the write leaves no metric line.
 */
#include "korvane_topology/debug_images.hpp"

#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/output_path.hpp"
#include "korvane_route_builders/pgm_image.hpp"

namespace korvane_topology
{
namespace kr = korvane_route_builders;

std::string resolve_debug_pgm_path(const std::string & output_dir, const std::string & filename)
{
  const std::string folder = kr::expand_home(output_dir);
  // An empty folder yields the bare filename, since adding a slash would point at the filesystem
  // root; "out" gives "out/inflated_map.pgm".
  if (folder.empty() || folder.back() == '/') {
    return folder + filename;
  }
  return folder + "/" + filename;
}

void write_binary_mask_pgm(
  const kr::Grid<std::uint8_t> & mask, const std::string & output_path, std::ostream & metrics,
  const std::string & filename, const std::string & metric_name, const std::string & comment)
{
  const std::string resolved = resolve_debug_pgm_path(output_path, filename);
  kr::write_p5_image(resolved, comment, kr::mask_image(mask));
  kr::print_metric(metrics, metric_name, resolved);
}

void write_inflated_map_pgm(
  const kr::Grid<float> & inflated_grid, const std::string & output_path, std::ostream & metrics)
{
  const std::string resolved = resolve_debug_pgm_path(output_path, "inflated_map.pgm");
  kr::Grid<std::uint8_t> image(inflated_grid.rows(), inflated_grid.cols());
  for (std::size_t i = 0; i < image.size(); ++i) {
    // Values below 0.5 become 255; 0.5 itself, larger values and NaN become 0.
    image.data()[i] = inflated_grid.data()[i] < 0.5f ? 255 : 0;
  }
  kr::write_p5_image(resolved, "inflated occupancy map", image);
  kr::print_metric(metrics, "debug_inflated_map_pgm_written", resolved);
}

}  // namespace korvane_topology
