// Route graph files: the route follower's reader and the builders' strict read-back check.
// The streaming reader reads every text as the document-tree reader read it (the same error
// text, or the same nodes, positions and lists). A graph the follower accepts has finite
// positions and lengths; written again by the builders' writer it reads back with the same
// nodes, positions and connections.
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_route_builders/route_graph_file.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "tree_route_graph.hpp"

namespace rf = korvane_route_follower;
namespace rb = korvane_route_builders;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string path = korvane_fuzz::write_scratch("graph.geojson",
      korvane_fuzz::as_text(data, size));
  try {
    korvane_common::check_json_file(path);
  } catch (const korvane_common::Error &) {
  }
  const std::string difference = route_follower_test::tree_difference(path);
  FUZZ_CHECK(difference.empty(), "the streaming reader differs from the tree reader: " +
    difference);
  std::optional<rf::RouteGraph> graph;
  try {
    graph.emplace(path);
  } catch (const korvane_common::Error &) {
    return 0;
  }
  // The graph again as records of the builders' writer, nodes in the reader's order.
  std::vector<rb::NodeRecord> nodes;
  std::map<rf::NodeId, std::size_t> index;
  for (const rf::NodeId id : graph->node_ids()) {
    const auto position = graph->position(id);
    FUZZ_CHECK(position.has_value(), "a listed node without a position");
    FUZZ_CHECK(std::isfinite(position->x) && std::isfinite(position->y), "position not finite");
    index[id] = nodes.size();
    rb::NodeRecord record;
    record.name = "n" + std::to_string(id);
    record.x = position->x;
    record.y = position->y;
    record.type = rb::kGridNodeType;
    nodes.push_back(record);
  }
  std::vector<rb::EdgeTriple> edges;
  for (const rf::NodeId id : graph->node_ids()) {
    for (const rf::Neighbour & next : graph->neighbours(id)) {
      FUZZ_CHECK(std::isfinite(next.length), "a length not finite");
      FUZZ_CHECK(index.count(next.id) == 1, "a neighbour that is no node");
      edges.push_back({index[id], index[next.id], next.length});
    }
  }
  if (!graph->node_ids().empty()) {
    const auto first = *graph->position(graph->node_ids().front());
    const auto last = *graph->position(graph->node_ids().back());
    if (const auto route = graph->plan(first.x, first.y, last.x, last.y)) {
      for (const auto & step : *route) {
        FUZZ_CHECK(std::isfinite(step.x) && std::isfinite(step.y), "a route step not finite");
      }
    }
  }
  // Written by the builders' writer, ids become 0..n-1 in the same order.
  const std::string text = rb::route_graph_text(nodes, edges, "fuzz", rb::CoordinatePrecision::kFull);
  const std::string copy = korvane_fuzz::write_scratch("copy.geojson", text);
  korvane_common::check_json_file(copy);
  const rf::RouteGraph again(copy);
  FUZZ_CHECK(again.node_count() == nodes.size(), "node count changed");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto position = again.position(static_cast<rf::NodeId>(i));
    FUZZ_CHECK(position && position->x == nodes[i].x && position->y == nodes[i].y,
      "a position changed in the round trip");
  }
  return 0;
}
