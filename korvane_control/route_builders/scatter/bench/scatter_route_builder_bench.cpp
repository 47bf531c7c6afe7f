// Timing of scatter_route_builder: the whole run and each stage, on the bundled sample site,
// on a large generated floor, and the output stage and peak memory on a generated 30 x 15 m
// site at the default options. Run by hand, never by ctest:
//   scatter_route_builder_bench [--size PX] [--large-spacing M] [--site-spacing M]
// The large floor is PX by PX pixels at 0.05 m (default 2000: a 100 m square building of
// 5 m rooms joined by doors). Its default node spacing is 1.0 m: at 0.2 m a floor that size
// has some 150 000 nodes with around a thousand neighbours each within the 5 m edge length,
// and a route graph file of tens of gigabytes.
//
// The whole runs and the stages are figures. The 30 x 15 m site (600 x 300 px) at the default
// 0.2 m writes a file of a gigabyte or two. Its write-and-check stage is timed against a plain
// fwrite of the same bytes plus one nlohmann::json::accept pass over them, the two in turns,
// best of kWriteRuns after one warm-up run of each (at most kWriteBound); the installed
// scatter_route_builder then runs on it under /usr/bin/time -v, whose peak memory over the
// size of the file it wrote must be at most kPeakBound.
// Exits with status 1 when a bound is missed, a run fails, the written file does not parse or
// the peak memory could not be measured.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_clock.hpp"
#include "bench_report.hpp"
#include "floor_plan.hpp"
#include "warm_heap.hpp"
#include "korvane_route_builders/inflation.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/map_frame.hpp"
#include "korvane_route_builders/route_graph_file.hpp"
#include "korvane_route_builders/waypoints.hpp"
#include "korvane_scatter/graph_edges.hpp"
#include "korvane_scatter/poisson_sampling.hpp"
#include "korvane_scatter/random_source.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"
#include "korvane_route_builders/segment_check.hpp"

namespace kr = korvane_route_builders;
namespace ks = korvane_scatter;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr int kWriteRuns = 3;
// Measured at 1.24 to 1.54, and with the write and check at twice its time 2.51 to 3.15; the
// peak memory at 0.19.
constexpr double kWriteBound = 2.2;
constexpr double kPeakBound = 0.3;

double seconds_since(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const std::string & site, const std::string & stage, double seconds)
{
  std::printf("%-12s %-28s %10.3f s\n", site.c_str(), stage.c_str(), seconds);
}

// The output stage against the cost it is measured by: the same bytes written by one fwrite
// and checked by one accept pass over them in memory, the two in turns; whether the bound and
// the checks held.
bool compare_with_plain_write(
  const std::string & site, const std::string & output, const std::vector<kr::NodeRecord> & nodes,
  const std::vector<kr::EdgeTriple> & edges)
{
  std::string bytes;
  {
    std::ifstream in(output, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string copy = output + ".plain";
  bool written = true;
  bool valid = true;
  const std::vector<double> ms = korvane_route_builders::bench::best_of_in_turns(kWriteRuns, {
      [&] {kr::write_route_graph_file(output, nodes, edges, "bench");},
      [&] {
        std::FILE * file = std::fopen(copy.c_str(), "wb");
        written = written && file != nullptr &&
        std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        written = (file == nullptr || std::fclose(file) == 0) && written;
        valid = valid && nlohmann::json::accept(bytes);
      }});
  fs::remove(copy);
  std::error_code error;
  report(site, "write and check, best", ms[0] / 1e3);
  report(site, "reference fwrite + accept", ms[1] / 1e3);
  std::printf("%-12s best of %d runs in turns\n", site.c_str(), kWriteRuns);
  bool ok = korvane_bench::report_ratio("write and check / (fwrite + accept)", ms[0] / ms[1],
    kWriteBound);
  ok &= korvane_bench::report_check("the reference wrote every byte", written);
  ok &= korvane_bench::report_check("the written file parses", valid);
  ok &= korvane_bench::report_check("the timed writes left the same file",
    fs::file_size(output, error) == bytes.size() && !error);
  return ok;
}

// Each stage on its own, with the same inputs a run gives it, timed once (figures); with
// `compare_output` the output stage against its reference. Whether that held.
bool time_stages(
  const std::string & site, const std::string & map_yaml, const std::string & waypoints,
  double spacing_m, const std::string & output, bool compare_output = false)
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
    grid_nodes, waypoint_nodes, 1.0, kr::LineCheck(inflated, res, origin));
  report(site, "waypoints", seconds_since(start));

  start = Clock::now();
  auto edges = ks::connect_graph_nodes(grid_nodes, inflated, res, origin, w, h);
  report(site, "grid edges", seconds_since(start));
  edges.insert(edges.end(), integrated.waypoint_edges.begin(), integrated.waypoint_edges.end());

  start = Clock::now();
  kr::write_route_graph_file(output, integrated.all_nodes, edges, "bench");
  const double write_seconds = seconds_since(start);
  report(site, "write and check", write_seconds);
  std::printf("%-12s %zu nodes, %zu directed edges, %.1f MB file\n", site.c_str(),
    integrated.all_nodes.size(), edges.size(),
    static_cast<double>(fs::file_size(output)) / 1e6);
  return !compare_output || compare_with_plain_write(site, output, integrated.all_nodes, edges);
}

// One whole run (a figure); whether it exited with status 0.
bool time_run(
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
    std::printf("%-12s run failed (%d):\n%s", site.c_str(), status, err.str().c_str());
  }
  return korvane_bench::report_check(("the whole run on " + site + " exits with status 0").c_str(),
    status == 0);
}

// A building floor of 5 m rooms joined by doors (floor_plan.hpp), at 0.05 m per pixel, with
// waypoints in some room centres: <name>.pgm, <name>.yaml and <name>.points.yaml.
void write_floor(const fs::path & folder, const std::string & name, int cols, int rows)
{
  const int room = 100;
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(cols, rows, room);
  std::ofstream pgm(folder / (name + ".pgm"), std::ios::binary);
  pgm << "P5\n" << cols << " " << rows << "\n255\n";
  pgm.write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  std::ofstream yaml(folder / (name + ".yaml"));
  yaml << "image: " << name << ".pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0.0]\nnegate: 0\n"
          "occupied_thresh: 0.65\nfree_thresh: 0.196\n";
  std::ofstream points(folder / (name + ".points.yaml"));
  points << "waypoints:\n";
  int index = 0;
  for (int r = room / 2; r < rows; r += room * 4) {
    for (int c = room / 2; c < cols; c += room * 4) {
      points << "  - {name: room_" << index++ << ", x: " << c << ", y: " << r << "}\n";
    }
  }
}

// The folder of this program, where the installed scatter_route_builder sits beside it.
fs::path own_folder()
{
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

// The installed sample site when this program runs from an install tree, else the sources'.
std::string sample_site_dir()
{
  const fs::path installed = own_folder() / ".." / ".." / "share" / "korvane_control" / "sample_site";
  std::error_code error;
  return fs::exists(installed / "sample_site.yaml", error) ? installed.string() :
         std::string(KORVANE_SAMPLE_SITE_DIR);
}

// Runs the installed tool on a site at its default options under /usr/bin/time -v and
// reports its peak memory against the size of the file it wrote; whether that held.
bool measure_peak_memory(const fs::path & folder, const std::string & name)
{
  const fs::path tool = own_folder() / "scatter_route_builder";
  if (!fs::exists(tool) || !fs::exists("/usr/bin/time")) {
    std::printf("%-12s peak memory not measured: needs %s and /usr/bin/time\n", name.c_str(),
      tool.c_str());
    return korvane_bench::report_check("the peak memory was measured", false);
  }
  const fs::path output = folder / (name + "_tool.geojson");
  const fs::path log = folder / (name + "_time.txt");
  const std::string command = "/usr/bin/time -v '" + tool.string() + "' --map-yaml '" +
    (folder / (name + ".yaml")).string() + "' --waypoints '" +
    (folder / (name + ".points.yaml")).string() + "' --output '" + output.string() +
    "' >/dev/null 2>'" + log.string() + "'";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  report(name, "installed tool, whole run", seconds_since(start));
  std::ifstream in(log);
  std::string line;
  long peak_kb = -1;
  while (std::getline(in, line)) {
    const auto at = line.find("Maximum resident set size (kbytes): ");
    if (at != std::string::npos) {
      peak_kb = std::atol(line.c_str() + at + 36);
    }
  }
  std::error_code error;
  const double file_bytes = static_cast<double>(fs::file_size(output, error));
  std::printf("%-12s exit status %d, peak memory %.1f MB, file %.1f MB\n", name.c_str(), status,
    peak_kb / 1024.0, file_bytes / 1048576.0);
  fs::remove(output, error);
  const bool measured = status == 0 && peak_kb > 0 && file_bytes > 0;
  bool ok = korvane_bench::report_check("the installed tool exited with status 0, its peak "
      "memory and file measured", measured);
  ok &= korvane_bench::report_ratio("peak memory / file size",
    measured ? peak_kb * 1024.0 / file_bytes : 0.0, kPeakBound);
  return ok && measured;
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
  korvane_bench::report_title("scatter_route_builder_bench",
    "whole runs and stages (figures), the output stage against fwrite + accept, peak memory "
    "against the file size");
  korvane_bench::keep_freed_memory();
  std::string pattern = (fs::temp_directory_path() / "scatter_route_builder_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;

  bool ok = true;
  const std::string site_yaml = sample_site_dir() + "/sample_site.yaml";
  const std::string site_points = sample_site_dir() + "/sample_site.points.yaml";
  std::printf("sample site, node spacing %.2f m\n", site_spacing);
  ok &= time_run("sample_site", site_yaml, site_points, site_spacing,
    (work / "site.geojson").string());
  time_stages("sample_site", site_yaml, site_points, site_spacing,
    (work / "site_stages.geojson").string());

  write_floor(work, "large", size_px, size_px);
  std::printf("large floor %d x %d px, node spacing %.2f m\n", size_px, size_px, large_spacing);
  const std::string large_yaml = (work / "large.yaml").string();
  const std::string large_points = (work / "large.points.yaml").string();
  ok &= time_run("large", large_yaml, large_points, large_spacing,
    (work / "large.geojson").string());
  time_stages("large", large_yaml, large_points, large_spacing,
    (work / "large_stages.geojson").string());
  fs::remove(work / "large.geojson");
  fs::remove(work / "large_stages.geojson");

  write_floor(work, "site30x15", 600, 300);
  std::printf("30 x 15 m site, 600 x 300 px, default options\n");
  const std::string mid_yaml = (work / "site30x15.yaml").string();
  const std::string mid_points = (work / "site30x15.points.yaml").string();
  ok &= time_stages("site30x15", mid_yaml, mid_points, 0.2,
    (work / "site30x15.geojson").string(), true);
  fs::remove(work / "site30x15.geojson");
  ok &= measure_peak_memory(work, "site30x15");
  fs::remove_all(work);
  return ok ? 0 : 1;
}
