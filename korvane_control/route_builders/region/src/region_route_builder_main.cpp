// region_route_builder: an occupancy map and a waypoint file in, a GeoJSON route graph along
// the Voronoi ridges of free space out.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "korvane_region/region_route_builder.hpp"
#include "korvane_route_builders/metric_lines.hpp"

int main(int argc, char ** argv)
{
  // The run reports its own failures; this catches what escapes around it (memory for the
  // argument list) as one error line and status 1.
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return korvane_region::run_region_route_builder(args, std::cout, std::cerr);
  } catch (const std::exception & error) {
    korvane_route_builders::print_error(std::cerr, error.what());
  } catch (...) {
    korvane_route_builders::print_error(std::cerr, "unknown exception");
  }
  return 1;
}
