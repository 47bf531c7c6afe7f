// topology_route_builder: an occupancy map and a waypoint file in, a GeoJSON route graph on
// the Voronoi ridges of free space out.
#include <iostream>
#include <string>
#include <vector>

#include "korvane_route_builders/command_run.hpp"
#include "korvane_topology/topology_route_builder.hpp"

int main(int argc, char ** argv)
{
  return korvane_route_builders::run_program(argc, argv, [](const std::vector<std::string> & args) {
      return korvane_topology::run_topology_route_builder(args, std::cout, std::cerr);
    });
}
