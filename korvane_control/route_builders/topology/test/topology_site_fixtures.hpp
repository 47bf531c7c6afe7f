// A small site on disk for the topology command's tests: map image, map description and
// waypoint file in a scratch folder, and a run of the command over it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "korvane_topology/topology_route_builder.hpp"
#include "topology_fixtures.hpp"

namespace topology_test
{

// A binary PGM of text rows: '#' grey 0 (blocked), '.' grey 254 (free).
inline std::string pgm_of(const std::vector<std::string> & rows)
{
  std::string bytes = "P5\n" + std::to_string(rows.empty() ? 0 : rows[0].size()) + " " +
    std::to_string(rows.size()) + "\n255\n";
  for (const std::string & row : rows) {
    for (char c : row) {
      bytes += static_cast<char>(c == '#' ? 0 : 254);
    }
  }
  return bytes;
}

// A straight corridor 11 px wide between walls down the whole image (13 x 20 px at 0.05 m):
// the default clearance of 0.26 m (5.2 px) leaves only its middle column free. Its raw graph
// is one path of 11 nodes at rows 1, 3, 5, 6, 8, 10, 11, 13, 15, 16 and 18; the waypoints
// (rows 7 and 12 of the free column, the only place a robot's centre may be) each split the
// middle of one edge, so nothing in the run is a tie.
inline std::vector<std::string> corridor_rows()
{
  return std::vector<std::string>(20, "#...........#");
}

struct ToolRun
{
  int status = -1;
  std::string out;
  std::string err;

  std::vector<std::string> out_lines() const
  {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }
};

inline ToolRun run_tool(const std::vector<std::string> & args)
{
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.status = korvane_topology::run_topology_route_builder(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// The scratch folder holding site.pgm, site.yaml and site.points.yaml.
class SiteFolder : public ScratchFolder
{
protected:
  void SetUp() override
  {
    ScratchFolder::SetUp();
    write_site(corridor_rows());
    points_ = write(
      "site.points.yaml",
      "waypoints:\n"
      "  - {name: dock, x: 6, y: 7, theta: 1.0}\n"
      "  - {x: 6, y: 12}\n");
  }

  void write_site(
    const std::vector<std::string> & rows, const std::string & origin = "[-1.0, -2.0, 0.0]")
  {
    write("site.pgm", pgm_of(rows));
    yaml_ = write(
      "site.yaml", "image: site.pgm\nresolution: 0.05\norigin: " + origin + "\nnegate: 0\n");
  }

  std::vector<std::string> site_args(const std::vector<std::string> & more = {}) const
  {
    std::vector<std::string> args = {"--map-yaml", yaml_, "--waypoints", points_};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::string yaml_;
  std::string points_;
};

}  // namespace topology_test
