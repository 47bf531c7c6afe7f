/*
 * Finds which nodes of a route graph hang together and warns about waypoints that cannot reach the
 * others. GraphParts is a union-find that the rest builds on: AttachmentParts runs it once over
 * the ordinary nodes, freezes the result into numbered parts and then only grows those, while the
 * waypoint report joins all links and compares each waypoint's part with that of one reference
 * waypoint. Links are treated as two-way, and those naming a node out of range are skipped.
 */
#include "korvane_route_builders/graph_parts.hpp"

#include <numeric>

#include "korvane_common/conversions.hpp"
#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{
namespace
{

// Names beyond these are counted, not listed: the line stays readable on a large site.
constexpr std::size_t kNamesListed = 10;

}  // namespace

GraphParts::GraphParts(std::size_t node_count)
: parent_(node_count), nodes_(node_count, 1), part_count_(node_count)
{
  std::iota(parent_.begin(), parent_.end(), std::size_t{0});
}

std::size_t GraphParts::add_node()
{
  parent_.push_back(parent_.size());
  nodes_.push_back(1);
  ++part_count_;
  return parent_.size() - 1;
}

// Halves the path while climbing, so even a lookup writes to parent_. The root returned may change
// after a later join.
std::size_t GraphParts::part_of(std::size_t node)
{
  while (parent_[node] != node) {
    parent_[node] = parent_[parent_[node]];
    node = parent_[node];
  }
  return node;
}

bool GraphParts::join(std::size_t a, std::size_t b)
{
  a = part_of(a);
  b = part_of(b);
  if (a == b) {
    return false;
  }
  // The smaller part goes under the larger root, which keeps paths short. Only a root's nodes_
  // entry is current; the absorbed root keeps its old count.
  if (nodes_[a] < nodes_[b]) {
    std::swap(a, b);
  }
  parent_[b] = a;
  nodes_[a] += nodes_[b];
  --part_count_;
  return true;
}

GraphParts parts_over_edges(std::size_t node_count, const std::vector<EdgeTriple> & edges)
{
  GraphParts parts(node_count);
  for (const EdgeTriple & edge : edges) {
    if (edge.from < node_count && edge.to < node_count) {
      parts.join(edge.from, edge.to);
    }
  }
  return parts;
}

// Waypoints stay outside every part, so two areas linked only through a waypoint count as
// separate. With four nodes, node 1 a waypoint and one link 0-3, nodes 0 and 3 form part 0 and
// node 2 forms part 1.
AttachmentParts::AttachmentParts(
  const std::vector<std::pair<std::size_t, std::size_t>> & links,
  const std::vector<char> & is_waypoint)
: part_of_(is_waypoint.size(), kNoPart)
{
  const std::size_t n = is_waypoint.size();
  GraphParts parts(n);
  for (const auto & [a, b] : links) {
    if (a < n && b < n && !is_waypoint[a] && !is_waypoint[b]) {
      parts.join(a, b);
    }
  }
  std::vector<std::size_t> number_of_root(n, kNoPart);
  for (std::size_t i = 0; i < n; ++i) {
    if (is_waypoint[i]) {
      continue;
    }
    std::size_t & number = number_of_root[parts.part_of(i)];
    if (number == kNoPart) {
      number = part_nodes_.size();
      part_nodes_.push_back(0);
    }
    part_of_[i] = number;
    ++part_nodes_[number];
    ++counted_;
  }
  for (std::size_t part = 0; part < part_nodes_.size(); ++part) {
    // Strictly greater, so the lowest-numbered part wins a tie.
    if (largest_ == kNoPart || part_nodes_[part] > part_nodes_[largest_]) {
      largest_ = part;
    }
  }
}

// The part must be kNoPart or an existing number, since it indexes part_nodes_ unchecked.
void AttachmentParts::add_node(std::size_t part)
{
  part_of_.push_back(part);
  if (part == kNoPart) {
    return;
  }
  ++part_nodes_[part];
  ++counted_;
  // The second test keeps the constructor's tie rule as parts grow.
  if (part_nodes_[part] > part_nodes_[largest_] ||
    (part_nodes_[part] == part_nodes_[largest_] && part < largest_))
  {
    largest_ = part;
  }
}

// With 1000 counted nodes a part of 9 gives way (900 < 1000) and one of 10 does not. The largest
// part never does.
bool AttachmentParts::gives_way(std::size_t part) const
{
  // In integers: nodes / counted < 1 / 100.
  return part != kNoPart && part != largest_ && part_nodes_[part] * 100 < counted_;
}

void report_waypoint_reach(
  std::ostream & err, std::size_t node_count,
  const std::vector<std::pair<std::size_t, std::size_t>> & links,
  const std::vector<GraphWaypoint> & waypoints)
{
  if (waypoints.empty()) {
    return;
  }
  GraphParts parts(node_count);
  std::vector<char> has_edge(node_count, 0);
  for (const auto & [a, b] : links) {
    // A link from a node to itself leads nowhere, so it does not count as an edge.
    if (a < node_count && b < node_count && a != b) {
      parts.join(a, b);
      has_edge[a] = 1;
      has_edge[b] = 1;
    }
  }
  // Reach is measured from the first waypoint that has an edge: one without any reaches no
  // other, and measuring from it would name every connected waypoint as cut off. When none
  // has an edge, every waypoint is named as without one.
  const GraphWaypoint * from = &waypoints.front();
  for (const GraphWaypoint & waypoint : waypoints) {
    // Indexes has_edge unchecked, so every waypoint index must be below node_count.
    if (has_edge[waypoint.index]) {
      from = &waypoint;
      break;
    }
  }
  const std::size_t first_part = parts.part_of(from->index);
  std::vector<const GraphWaypoint *> cut_off;
  for (const GraphWaypoint & waypoint : waypoints) {
    // The edge test also catches the reference waypoint itself when no waypoint has an edge.
    if (!has_edge[waypoint.index] || parts.part_of(waypoint.index) != first_part) {
      cut_off.push_back(&waypoint);
    }
  }
  if (cut_off.empty()) {
    return;
  }
  std::string names;
  for (std::size_t k = 0; k < cut_off.size() && k < kNamesListed; ++k) {
    names += (k == 0 ? "'" : ", '") + cut_off[k]->name + "'";
    if (!has_edge[cut_off[k]->index]) {
      names += " (no edge)";
    }
  }
  if (cut_off.size() > kNamesListed) {
    names += " and " + std::to_string(cut_off.size() - kNamesListed) + " more";
  }
  print_warning(
    err, std::to_string(cut_off.size()) + " of " + std::to_string(waypoints.size()) +
    " waypoints have no edge or no route from '" + from->name + "': " + names);
  // Counts the parts of the whole graph, with each isolated node as a part of its own.
  print_metric(err, "route_graph_parts", parts.part_count());
}

std::vector<std::pair<std::size_t, std::size_t>> edge_links(const std::vector<EdgeTriple> & edges)
{
  std::vector<std::pair<std::size_t, std::size_t>> links;
  links.reserve(edges.size());
  for (const EdgeTriple & edge : edges) {
    links.emplace_back(edge.from, edge.to);
  }
  return links;
}

void report_waypoint_reach(
  std::ostream & err, const std::vector<NodeRecord> & nodes,
  const std::vector<EdgeTriple> & edges)
{
  std::vector<GraphWaypoint> waypoints;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].type == kWaypointNodeType) {
      // The position in nodes serves as the index that the edges refer to.
      waypoints.push_back(GraphWaypoint{i, korvane_common::to_text(nodes[i].name)});
    }
  }
  report_waypoint_reach(err, nodes.size(), edge_links(edges), waypoints);
}

}  // namespace korvane_route_builders
