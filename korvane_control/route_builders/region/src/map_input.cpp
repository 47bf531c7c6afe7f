/*
 * Adapts the shared map loading to the region builder's rules and thresholds, and writes the ridge
 * mask as an image for debugging.
 */
#include "korvane_region/map_input.hpp"

#include <filesystem>
#include <system_error>

#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/output_path.hpp"
#include "korvane_route_builders/pgm_image.hpp"

namespace korvane_region
{
namespace kr = korvane_route_builders;

std::optional<kr::MapDescription> load_map_yaml(const std::string & map_yaml_path, std::ostream & err)
{
  return kr::load_map_yaml(map_yaml_path, err, kRegionMapRules);
}

// Turns each threshold into its complement, so their order flips: 0.25 for free and 0.65 for
// occupied become 0.75 and 0.35. A non-zero negate counts as true.
kr::GreyClassification threshold_classification(
  double free_thresh, double occupied_thresh, std::int64_t negate)
{
  return kr::GreyClassification{
    static_cast<float>(1.0 - free_thresh), static_cast<float>(1.0 - occupied_thresh),
    negate != 0};
}

std::optional<kr::OccupancyGrid> load_occupancy_grid(
  const std::string & image_path, double free_thresh, double occupied_thresh,
  std::int64_t negate, std::ostream & stream)
{
  return kr::load_occupancy_grid(
    image_path, stream, threshold_classification(free_thresh, occupied_thresh, negate));
}

void write_binary_mask_pgm(
  const kr::Grid<std::uint8_t> & mask, const std::string & output_path, std::ostream & metrics)
{
  std::string resolved = kr::expand_home(output_path);
  const bool names_folder = !resolved.empty() && (resolved.back() == '/' || resolved.back() == '\\');
  std::error_code ignored;
  // The error code overload does not throw; a path that cannot be examined is taken as a file
  // name. For a folder, "/tmp/out" and "/tmp/out/" both become "/tmp/out/raw_voronoi.pgm".
  if (names_folder || std::filesystem::is_directory(resolved, ignored)) {
    resolved += resolved.back() == '/' ? "raw_voronoi.pgm" : "/raw_voronoi.pgm";
  }
  kr::write_p5_image(resolved, "raw Voronoi ridge mask", kr::mask_image(mask));
  kr::print_metric(metrics, "debug_raw_voronoi_pgm_written", resolved);
}

}  // namespace korvane_region
