// scatter_route_builder: an occupancy map and a waypoint file in, a GeoJSON route graph out.
#include <iostream>
#include <string>
#include <vector>

#include "korvane_route_builders/command_run.hpp"
#include "korvane_scatter/random_source.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"

int main(int argc, char ** argv)
{
  // The random source is set up inside the program's guard: a failure there is an ERROR line.
  return korvane_route_builders::run_program(argc, argv, [](const std::vector<std::string> & args) {
      return korvane_scatter::run_scatter_route_builder(
        args, std::cout, std::cerr, korvane_scatter::process_random_engine());
    });
}
