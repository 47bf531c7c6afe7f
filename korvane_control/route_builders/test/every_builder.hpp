// The four route graph builders side by side, for the tests of what they do alike, and the
// small sites those tests run them on.
#pragma once

#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "clear_edges.hpp"
#include "korvane_region/region_route_builder.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"
#include "korvane_skeleton/skeleton_route_builder.hpp"
#include "korvane_topology/topology_route_builder.hpp"
#include "scatter_fixtures.hpp"

namespace route_builders_test
{

using Run = std::function<int (const std::vector<std::string> &, std::ostream &, std::ostream &)>;

struct Builder
{
  const char * name;
  Run run;
  double default_clearance_m;
  // What its ERROR line says before the reason when the file cannot be written.
  const char * write_failure;
};

inline const std::vector<Builder> & builders()
{
  static const std::vector<Builder> all = {
    {"scatter", [](const std::vector<std::string> & args, std::ostream & out, std::ostream & err) {
        korvane_scatter::RandomEngine engine(7);
        return korvane_scatter::run_scatter_route_builder(args, out, err, engine);
      }, 0.26, "failed to write/validate GeoJSON: "},
    {"skeleton", korvane_skeleton::run_skeleton_route_builder, 0.15, "failed to write GeoJSON: "},
    {"topology", korvane_topology::run_topology_route_builder, 0.26,
      "failed to write/validate GeoJSON: "},
    {"region", korvane_region::run_region_route_builder, 0.26,
      "failed to write/validate GeoJSON: "},
  };
  return all;
}

// A map at 0.05 m per pixel with its origin at (0, 0) and its waypoints (named "w1", "w2",
// ... in order), written as site.pgm, site.yaml and site.points.yaml into `folder`.
inline void write_site(
  const scatter_test::TempFolder & folder, const std::vector<std::string> & rows,
  const std::vector<korvane_route_builders::PixelPoint> & waypoints)
{
  scatter_test::write_pgm(folder / "site.pgm", rows);
  scatter_test::write_text(
    folder / "site.yaml", "image: site.pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0.0]\n");
  std::string points = "waypoints:\n";
  for (std::size_t k = 0; k < waypoints.size(); ++k) {
    points += "  - {name: w" + std::to_string(k + 1) + ", x: " +
      std::to_string(waypoints[k].col) + ", y: " + std::to_string(waypoints[k].row) + "}\n";
  }
  scatter_test::write_text(folder / "site.points.yaml", points);
}

// The arguments of a run on the site of `folder`, then `more`.
inline std::vector<std::string> site_args(
  const scatter_test::TempFolder & folder, const std::vector<std::string> & more = {})
{
  std::vector<std::string> args = {
    "--map-yaml", folder / "site.yaml", "--waypoints", folder / "site.points.yaml"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// One room of 40 x 30 px inside a wall of one pixel.
inline std::vector<std::string> one_room()
{
  std::vector<std::string> rows(32, "#" + std::string(40, '.') + "#");
  rows.front() = rows.back() = std::string(42, '#');
  return rows;
}

struct RunResult
{
  int status = 0;
  std::string out;
  std::string err;
};

inline RunResult run_builder(const Builder & builder, const std::vector<std::string> & args)
{
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.status = builder.run(args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// How many lines of `text` begin with `prefix`.
inline std::size_t lines_beginning(const std::string & text, const std::string & prefix)
{
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line); ) {
    count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  }
  return count;
}

// Sets the pixels of a straight line from (col0, row0) to (col1, row1), both ends included,
// to '#': Bresenham's line, whose pixels meet at their corners where it steps diagonally.
inline void draw_line(std::vector<std::string> & rows, int col0, int row0, int col1, int row1)
{
  const int dc = std::abs(col1 - col0);
  const int dr = -std::abs(row1 - row0);
  const int step_c = col0 < col1 ? 1 : -1;
  const int step_r = row0 < row1 ? 1 : -1;
  int error = dc + dr;
  for (int c = col0, r = row0;;) {
    rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = '#';
    if (c == col1 && r == row1) {
      return;
    }
    const int twice = 2 * error;
    if (twice >= dr) {
      error += dr;
      c += step_c;
    }
    if (twice <= dc) {
      error += dc;
      r += step_r;
    }
  }
}

}  // namespace route_builders_test
