// Times the route graph planner and reader on a large generated graph, against Boost Graph
// Library's Dijkstra on the same adjacency entries and against the bare JSON reader of the
// same file, measured in the same run. Prints the times and their ratios.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "korvane_route_builders/route_graph_file.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "../test/bgl_reference.hpp"
#include "../test/path_length.hpp"

namespace rb = korvane_route_builders;
namespace rf = korvane_route_follower;

namespace
{

constexpr int kSide = 320;  // 102 400 nodes
constexpr double kSpacing = 0.25;
constexpr int kRuns = 5;

double best_seconds(const std::function<void()> & work)
{
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    best = std::min(best, took.count());
  }
  return best;
}

// A square grid with jittered nodes, each joined to its four neighbours; every connection is
// written both ways, as the builders do.
void write_grid_graph(const std::string & path)
{
  std::mt19937_64 engine(42);
  std::uniform_real_distribution<double> jitter(-0.3 * kSpacing, 0.3 * kSpacing);
  std::vector<rb::NodeRecord> nodes;
  for (int row = 0; row < kSide; ++row) {
    for (int col = 0; col < kSide; ++col) {
      rb::NodeRecord node;
      node.name = "grid_" + std::to_string(nodes.size());
      node.x = col * kSpacing + jitter(engine);
      node.y = row * kSpacing + jitter(engine);
      node.type = rb::kGridNodeType;
      nodes.push_back(node);
    }
  }
  std::vector<rb::EdgeTriple> edges;
  auto join = [&](std::size_t a, std::size_t b) {
      const double length = std::hypot(nodes[a].x - nodes[b].x, nodes[a].y - nodes[b].y);
      edges.push_back({a, b, length});
      edges.push_back({b, a, length});
    };
  for (int row = 0; row < kSide; ++row) {
    for (int col = 0; col < kSide; ++col) {
      const std::size_t here = static_cast<std::size_t>(row * kSide + col);
      if (col + 1 < kSide) {
        join(here, here + 1);
      }
      if (row + 1 < kSide) {
        join(here, here + kSide);
      }
    }
  }
  rb::write_route_graph_file(path, nodes, edges, "bench_grid");
}

}  // namespace

int main()
{
  std::string folder_pattern =
    (std::filesystem::temp_directory_path() / "route_graph_bench_XXXXXX").string();
  if (::mkdtemp(folder_pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = folder_pattern;
  const std::string path = (folder / "grid.geojson").string();
  write_grid_graph(path);

  const double json_s = best_seconds([&] {(void)korvane_common::read_json_file(path);});
  const double load_s = best_seconds([&] {rf::RouteGraph graph(path);});

  const rf::RouteGraph graph(path);
  const rf::Position corner = *graph.position(0);
  const rf::NodeId far_id = static_cast<rf::NodeId>(kSide * kSide - 1);
  const rf::Position far = *graph.position(far_id);
  std::optional<std::vector<rf::Position>> path_found;
  const double plan_s = best_seconds(
    [&] {path_found = graph.plan(corner.x, corner.y, far.x, far.y);});

  route_follower_test::BglReference reference(graph);
  double bgl_distance = 0.0;
  const double bgl_s = best_seconds([&] {bgl_distance = reference.distance(0, far_id);});

  std::filesystem::remove_all(folder);

  if (!path_found) {
    std::printf("FAIL: no plan between the corners\n");
    return 1;
  }
  const auto plan_distance = route_follower_test::path_length(graph, 0, *path_found);
  if (!plan_distance || std::fabs(*plan_distance - bgl_distance) > 1e-9) {
    std::printf(
      "FAIL: plan distance %.9f differs from Boost's %.9f\n",
      plan_distance ? *plan_distance : -1.0, bgl_distance);
    return 1;
  }
  std::printf(
    "graph: %zu nodes, %zu adjacency entries; corner to corner %.3f m over %zu nodes "
    "(best of %d)\n",
    graph.node_count(), graph.adjacency_entry_count(), *plan_distance, path_found->size(), kRuns);
  std::printf(
    "plan: %.2f ms, Boost dijkstra_shortest_paths: %.2f ms, ratio %.2f (target <= 2.0)\n",
    plan_s * 1e3, bgl_s * 1e3, plan_s / bgl_s);
  std::printf(
    "load: %.1f ms, read_json_file: %.1f ms, ratio %.2f (target <= 1.5)\n",
    load_s * 1e3, json_s * 1e3, load_s / json_s);
  return 0;
}
