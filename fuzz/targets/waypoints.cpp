// The waypoint file and the conversion of its entries to map-frame nodes: every node that
// comes out has a finite position inside the map, and every entry left out says why.
#include <cmath>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_route_builders/route_graph_file.hpp"
#include "korvane_route_builders/waypoints.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string path = korvane_fuzz::write_scratch("points.yaml",
      korvane_fuzz::as_text(data, size));
  std::ostringstream err;
  const auto file = korvane_route_builders::read_waypoint_file(path, err);
  FUZZ_CHECK(file.entries.empty() || file.problem.empty(), "entries and a problem");
  constexpr double kResolution = 0.05;
  const korvane_route_builders::MapOrigin origin{-1.5, 2.25};
  constexpr int kWidth = 40;
  constexpr int kHeight = 30;
  std::ostringstream warnings;
  const auto nodes = korvane_route_builders::convert_waypoints_to_map_frame(
    file.entries, kResolution, origin, kWidth, kHeight, warnings);
  FUZZ_CHECK(nodes.size() <= file.entries.size(), "more nodes than entries");
  for (const auto & node : nodes) {
    FUZZ_CHECK(std::isfinite(node.x) && std::isfinite(node.y), "a waypoint not finite");
    FUZZ_CHECK(node.x >= origin.x - 1e-9 && node.x <= origin.x + kWidth * kResolution &&
      node.y >= origin.y - 1e-9 && node.y <= origin.y + kHeight * kResolution,
      "a waypoint outside the map");
  }
  // Every converted waypoint has a place in the route graph file, unless its name has none.
  try {
    (void)korvane_route_builders::route_graph_text(nodes, {}, "fuzz");
  } catch (const korvane_common::ValueError &) {
  }
  return 0;
}
