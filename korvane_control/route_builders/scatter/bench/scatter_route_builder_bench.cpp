// Timing of scatter_route_builder: the whole run and each stage, on the bundled sample site
// and on a large generated floor. Run by hand, never by ctest:
//   scatter_route_builder_bench [--size PX] [--large-spacing M] [--site-spacing M]
// The large floor is PX by PX pixels at 0.05 m (default 2000: a 100 m square building of
// 5 m rooms joined by doors). Its default node spacing is 1.0 m: at 0.2 m a floor that size
// has some 150 000 nodes with around a thousand neighbours each within the 5 m edge length,
// and a route graph file of tens of gigabytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/route_graph_file.hpp"
#include "korvane_route_builders/waypoints.hpp"
#include "korvane_scatter/graph_edges.hpp"
#include "korvane_scatter/poisson_sampling.hpp"
#include "korvane_scatter/random_source.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"
#include "korvane_scatter/segment_check.hpp"

namespace kr = korvane_route_builders;
namespace ks = korvane_scatter;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{

double seconds_since(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const std::string & site, const std::string & stage, double seconds)
{
  std::printf("%-12s %-28s %10.3f s\n", site.c_str(), stage.c_str(), seconds);
}

// Each stage on its own, with the same inputs a run gives it.
void time_stages(
  const std::string & site, const std::string & map_yaml, const std::string & waypoints,
  double spacing_m, const std::string & output)
{
  std::ostringstream sink;
  ks::RandomEngine engine(7);
  auto start = Clock::now();
  const auto description = kr::load_map_yaml(map_yaml, sink);
  const auto occupancy = kr::load_occupancy_grid(description->image_path, sink);
  report(site, "load map", seconds_since(start));
  const kr::MapOrigin origin = kr::map_origin(description->origin);
  const double res = description->resolution;
  const int w = occupancy->width;
  const int h = occupancy->height;

  start = Clock::now();
  const auto inflated = kr::inflate_obstacles(occupancy->cells, res, 0.26, sink);
  report(site, "inflate obstacles", seconds_since(start));

  start = Clock::now();
  const auto grid_nodes =
    ks::sample_nodes_in_free_space(inflated, res, origin, w, h, spacing_m, engine, sink);
  report(site, "sample nodes", seconds_since(start));

  start = Clock::now();
  const auto raw = kr::load_waypoints(waypoints, sink);
  const auto waypoint_nodes = kr::convert_waypoints_to_map_frame(raw, res, origin, w, h, sink);
  const auto integrated = kr::integrate_waypoints(
    grid_nodes, waypoint_nodes, 1.0, [&](const kr::MapPoint & a, const kr::MapPoint & b) {
      return ks::is_collision_free(a, b, inflated, res, origin, w, h);
    });
  report(site, "waypoints", seconds_since(start));

  start = Clock::now();
  auto edges = ks::connect_graph_nodes(grid_nodes, inflated, res, origin, w, h);
  report(site, "grid edges", seconds_since(start));
  edges.insert(edges.end(), integrated.waypoint_edges.begin(), integrated.waypoint_edges.end());

  start = Clock::now();
  const auto geojson = kr::build_geojson(integrated.all_nodes, edges, "bench");
  report(site, "build document", seconds_since(start));

  start = Clock::now();
  kr::write_route_graph_file(output, geojson);
  report(site, "write and read back", seconds_since(start));
  std::printf("%-12s %zu nodes, %zu directed edges, %.1f MB file\n", site.c_str(),
    integrated.all_nodes.size(), edges.size(),
    static_cast<double>(fs::file_size(output)) / 1e6);
}

void time_run(
  const std::string & site, const std::string & map_yaml, const std::string & waypoints,
  double spacing_m, const std::string & output)
{
  std::ostringstream out;
  std::ostringstream err;
  const auto start = Clock::now();
  const int status = ks::run_scatter_route_builder(
    {"--map-yaml", map_yaml, "--waypoints", waypoints, "--output", output,
      "--min-node-distance", std::to_string(spacing_m)},
    out, err, ks::process_random_engine());
  report(site, "whole run", seconds_since(start));
  if (status != 0) {
    std::fprintf(stderr, "run on %s failed (%d):\n%s", site.c_str(), status, err.str().c_str());
    std::exit(1);
  }
}

// A square building: outer wall, 5 m rooms on a grid, a 1 m door in the middle of each
// inner wall, a few pillars, and waypoints in the room centres.
void write_large_floor(const fs::path & folder, int size_px)
{
  const int room = 100;
  const int wall = 4;
  const int door = 20;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(size_px) * size_px, 254);
  auto set = [&](int r, int c, unsigned char v) {
      if (r >= 0 && r < size_px && c >= 0 && c < size_px) {
        pixels[static_cast<std::size_t>(r) * size_px + c] = v;
      }
    };
  for (int r = 0; r < size_px; ++r) {
    for (int c = 0; c < size_px; ++c) {
      const int rr = r % room;
      const int cc = c % room;
      const bool wall_row = rr < wall;
      const bool wall_col = cc < wall;
      const bool door_in_row = cc >= (room - door) / 2 && cc < (room + door) / 2;
      const bool door_in_col = rr >= (room - door) / 2 && rr < (room + door) / 2;
      const bool outer = r < wall || c < wall || r >= size_px - wall || c >= size_px - wall;
      if (outer || (wall_row && !door_in_row) || (wall_col && !door_in_col)) {
        set(r, c, 0);
      }
    }
  }
  std::ofstream pgm(folder / "large.pgm", std::ios::binary);
  pgm << "P5\n" << size_px << " " << size_px << "\n255\n";
  pgm.write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  std::ofstream yaml(folder / "large.yaml");
  yaml << "image: large.pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0.0]\nnegate: 0\n"
          "occupied_thresh: 0.65\nfree_thresh: 0.196\n";
  std::ofstream points(folder / "large.points.yaml");
  points << "waypoints:\n";
  int index = 0;
  for (int r = room / 2; r < size_px; r += room * 4) {
    for (int c = room / 2; c < size_px; c += room * 4) {
      points << "  - {name: room_" << index++ << ", x: " << c << ", y: " << r << "}\n";
    }
  }
}

}  // namespace

int main(int argc, char ** argv)
{
  int size_px = 2000;
  double large_spacing = 1.0;
  double site_spacing = 0.2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size") {
      size_px = std::atoi(argv[i + 1]);
    } else if (option == "--large-spacing") {
      large_spacing = std::atof(argv[i + 1]);
    } else if (option == "--site-spacing") {
      site_spacing = std::atof(argv[i + 1]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  const fs::path work = fs::temp_directory_path() / "scatter_route_builder_bench";
  fs::create_directories(work);

  const std::string site_yaml = std::string(KORVANE_SAMPLE_SITE_DIR) + "/sample_site.yaml";
  const std::string site_points =
    std::string(KORVANE_SAMPLE_SITE_DIR) + "/sample_site.points.yaml";
  std::printf("sample site, node spacing %.2f m\n", site_spacing);
  time_run("sample_site", site_yaml, site_points, site_spacing, (work / "site.geojson").string());
  time_stages("sample_site", site_yaml, site_points, site_spacing,
    (work / "site_stages.geojson").string());

  write_large_floor(work, size_px);
  std::printf("large floor %d x %d px, node spacing %.2f m\n", size_px, size_px, large_spacing);
  const std::string large_yaml = (work / "large.yaml").string();
  const std::string large_points = (work / "large.points.yaml").string();
  time_run("large", large_yaml, large_points, large_spacing, (work / "large.geojson").string());
  time_stages("large", large_yaml, large_points, large_spacing,
    (work / "large_stages.geojson").string());
  return 0;
}
