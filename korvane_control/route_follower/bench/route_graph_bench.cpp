// Times the route graph reader and planner against references doing the same work in the same
// run, and prints each ratio with its bound:
// - load: RouteGraph from the file against a bare streaming pass of nlohmann's parser over
//   the same file (check_json_file: the same blocks read, every event taken, nothing kept);
// - memory: the load's peak resident memory per directed edge (a LineString of the file),
//   measured in a fresh run of this program, so that nothing that an earlier stage freed
//   hides it;
// - plan: the planner against Boost Graph Library's Dijkstra over the same adjacency entries;
//   every plan must also be as long as Boost's shortest distance and end at the goal.
// Usage: route_graph_bench [GRAPH_FILE]
// Without a file the bench writes a grid of 102 400 nodes in the builders' layout. Exits 1
// when a bound is missed or an answer is wrong.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_report.hpp"
#include "processor_clock.hpp"
#include "warm_heap.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "../test/bgl_reference.hpp"
#include "../test/grid_graph.hpp"
#include "../test/path_length.hpp"

namespace rf = korvane_route_follower;

namespace
{

constexpr int kSide = 320;  // 102 400 nodes
constexpr int kRuns = 5;
constexpr int kPlanChecks = 20;
// Measured at 1.21 to 1.29 for the load, 55.1 to 55.8 bytes per edge and 1.13 to 1.29 for
// the plan; with the load at twice its time 2.30, with the plan 2.49.
constexpr double kLoadBound = 1.8;
constexpr double kBytesPerEdgeBound = 64.0;
constexpr double kPlanBound = 1.6;

// The best of kRuns runs of each, taken in turns so that a busy moment of the machine falls on
// both alike.
std::pair<double, double> best_in_turns(
  const std::function<void()> & work, const std::function<void()> & reference)
{
  double best_work = 1e300;
  double best_reference = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    best_reference = std::min(best_reference, korvane_bench::processor_seconds(reference));
    best_work = std::min(best_work, korvane_bench::processor_seconds(work));
  }
  return {best_work, best_reference};
}

// The kibibytes of a line of /proc/self/status ("VmRSS:", "VmHWM:").
long status_kib(const char * field)
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
  }
  return -1;
}

// In the fresh run: the peak resident bytes above the start of one load (or of the bare
// pass), and the LineStrings that the load joined; printed as two numbers.
int measure_in_this_run(const std::string & what, const std::string & path)
{
  const long before = status_kib("VmRSS:");
  std::size_t edges = 0;
  try {
    if (what == "load") {
      const rf::RouteGraph graph(path);
      edges = graph.adjacency_entry_count() / 2;
    } else {
      korvane_common::check_json_file(path);
    }
  } catch (const std::exception & error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  const long peak = status_kib("VmHWM:");
  if (before < 0 || peak < 0) {
    return 1;
  }
  std::printf("%ld %zu\n", (peak - before) * 1024, edges);
  return 0;
}

// Runs this program again for measure_in_this_run; its two numbers, or nothing.
std::optional<std::pair<double, std::size_t>> measure_in_fresh_run(
  const std::string & what, const std::string & path)
{
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], 1);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::execl("/proc/self/exe", "route_graph_bench", "--peak", what.c_str(), path.c_str(),
      static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(pipe_ends[0], buf, sizeof(buf))) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  double bytes = 0;
  std::size_t edges = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
    std::sscanf(text.c_str(), "%lf %zu", &bytes, &edges) != 2)
  {
    return std::nullopt;
  }
  return std::make_pair(bytes, edges);
}

// Plans from each node of a pair to the other and checks the plan against Boost's distance;
// false after printing what was wrong.
bool plan_matches_reference(
  const rf::RouteGraph & graph, route_follower_test::BglReference & reference, rf::NodeId from,
  rf::NodeId to)
{
  const rf::Position start = *graph.position(from);
  const rf::Position goal = *graph.position(to);
  const auto path = graph.plan(start.x, start.y, goal.x, goal.y);
  const double expected = reference.distance(from, to);
  if (!path) {
    if (std::isinf(expected)) {
      return true;
    }
    std::printf("FAIL: no plan from %lld to %lld, Boost's distance %.9f\n",
      static_cast<long long>(from), static_cast<long long>(to), expected);
    return false;
  }
  rf::NodeId end = from;
  const auto length = route_follower_test::path_length(graph, from, *path, &end);
  // The sums run in the same order along the same lengths; only the choice among equally
  // short paths may differ.
  if (!length || end != to || std::fabs(*length - expected) > 1e-9 * std::max(1.0, expected)) {
    std::printf("FAIL: plan from %lld to %lld is %.9f m long (ends at %lld), Boost's %.9f\n",
      static_cast<long long>(from), static_cast<long long>(to), length ? *length : -1.0,
      static_cast<long long>(end), expected);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char ** argv)
{
  if (argc == 4 && std::string(argv[1]) == "--peak") {
    return measure_in_this_run(argv[2], argv[3]);
  }
  if (argc > 2) {
    std::fprintf(stderr, "usage: route_graph_bench [GRAPH_FILE]\n");
    return 2;
  }
  korvane_bench::report_title("route_graph_bench",
    "route graph load against a bare JSON pass, its peak memory, planning against Boost's "
    "Dijkstra");
  korvane_bench::keep_freed_memory();
  std::optional<std::filesystem::path> folder;
  std::string path;
  if (argc == 2) {
    path = argv[1];
  } else {
    std::string pattern =
      (std::filesystem::temp_directory_path() / "route_graph_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = pattern;
    path = (*folder / "grid.geojson").string();
    route_follower_test::write_grid_graph(path, kSide);
  }
  struct RemoveFolder
  {
    std::optional<std::filesystem::path> & folder;
    ~RemoveFolder()
    {
      if (folder) {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
      }
    }
  } remove_folder{folder};

  std::optional<rf::RouteGraph> graph;
  try {
    graph.emplace(path);
  } catch (const korvane_common::Error & error) {
    std::printf("FAIL: %s\n", error.what());
    return 1;
  }
  const std::size_t edges = graph->adjacency_entry_count() / 2;
  if (graph->node_count() < 2 || edges == 0) {
    std::printf("FAIL: the graph has %zu nodes and %zu edges\n", graph->node_count(), edges);
    return 1;
  }
  const auto file_bytes = std::filesystem::file_size(path);
  std::printf("graph: %s, %.1f MB, %zu nodes, %zu directed edges\n", path.c_str(),
    static_cast<double>(file_bytes) / 1e6, graph->node_count(), edges);

  std::size_t loaded_nodes = 0;
  const auto [load_s, sax_s] = best_in_turns(
    [&] {
      graph.reset();
      graph.emplace(path);
      loaded_nodes = graph->node_count();
    },
    [&] {korvane_common::check_json_file(path);});
  if (loaded_nodes != graph->node_count()) {
    std::printf("FAIL: a load gave %zu nodes\n", loaded_nodes);
    return 1;
  }

  const auto load_peak = measure_in_fresh_run("load", path);
  const auto sax_peak = measure_in_fresh_run("sax", path);
  if (!load_peak || !sax_peak || load_peak->second != edges) {
    std::printf("FAIL: the peak memory of a load could not be measured\n");
    return 1;
  }

  // Plans between the corners of the grid, or the first and last node of a file, timed; and
  // between pairs of nodes drawn at random, checked.
  const auto & ids = graph->node_ids();
  const rf::NodeId first_id = ids.front();
  const rf::NodeId last_id = ids.back();
  route_follower_test::BglReference reference(*graph);
  const rf::Position first = *graph->position(first_id);
  const rf::Position last = *graph->position(last_id);
  std::optional<std::vector<rf::Position>> timed_path;
  double bgl_distance = 0.0;
  const auto [plan_s, bgl_s] = best_in_turns(
    [&] {timed_path = graph->plan(first.x, first.y, last.x, last.y);},
    [&] {bgl_distance = reference.distance(first_id, last_id);});
  bool answers_ok = plan_matches_reference(*graph, reference, first_id, last_id);
  std::mt19937_64 engine(58);
  std::uniform_int_distribution<std::size_t> any(0, ids.size() - 1);
  for (int check = 0; check < kPlanChecks && answers_ok; ++check) {
    answers_ok = plan_matches_reference(*graph, reference, ids[any(engine)], ids[any(engine)]);
  }
  std::printf("first to last node: %.3f m over %zu nodes\n", bgl_distance,
    timed_path ? timed_path->size() : 0);

  std::printf(
    "load: %.1f ms, bare SAX pass (check_json_file): %.1f ms (processor time, best of %d)\n",
    load_s * 1e3, sax_s * 1e3, kRuns);
  std::printf("load peak memory: %.1f MB (%.1f B per directed edge), bare SAX pass: %.1f MB\n",
    load_peak->first / 1e6, load_peak->first / static_cast<double>(edges),
    sax_peak->first / 1e6);
  std::printf(
    "plan: %.2f ms, Boost dijkstra_shortest_paths: %.2f ms (processor time, best of %d)\n",
    plan_s * 1e3, bgl_s * 1e3, kRuns);
  bool ok = korvane_bench::report_check(
    ("the timed plan and " + std::to_string(kPlanChecks) +
    " more are as long as Boost's shortest distance").c_str(), answers_ok);
  ok &= korvane_bench::report_ratio("load time over the bare SAX pass", load_s / sax_s,
    kLoadBound);
  ok &= korvane_bench::report_ratio("load peak memory per directed edge, bytes",
    load_peak->first / static_cast<double>(edges), kBytesPerEdgeBound);
  ok &= korvane_bench::report_ratio("plan time over Boost's Dijkstra", plan_s / bgl_s,
    kPlanBound);
  return ok ? 0 : 1;
}
