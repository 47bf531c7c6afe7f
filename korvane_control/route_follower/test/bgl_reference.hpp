// Shortest distances by Boost Graph Library's Dijkstra over the adjacency lists of a loaded
// route graph: the reference that the planner's tests and bench compare with.
#pragma once

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <boost/property_map/property_map.hpp>

#include <cstddef>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "korvane_route_follower/route_graph.hpp"

namespace route_follower_test
{

class BglReference
{
public:
  // Every adjacency entry of `graph` becomes one directed edge, repetitions included.
  explicit BglReference(const korvane_route_follower::RouteGraph & graph)
  {
    const auto & ids = graph.node_ids();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      index_[ids[i]] = i;
    }
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<Edge> lengths;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (const auto & next : graph.neighbours(ids[i])) {
        edges.emplace_back(i, index_.at(next.id));
        lengths.push_back(Edge{next.length});
      }
    }
    graph_ = Graph(
      boost::edges_are_sorted, edges.begin(), edges.end(), lengths.begin(), ids.size());
    distance_.resize(ids.size());
    predecessor_.resize(ids.size());
  }

  // The shortest distance between two nodes (+infinity when unreachable).
  double distance(korvane_route_follower::NodeId from, korvane_route_follower::NodeId to)
  {
    boost::dijkstra_shortest_paths(
      graph_, index_.at(from),
      boost::predecessor_map(
        boost::make_iterator_property_map(
          predecessor_.begin(), boost::get(boost::vertex_index, graph_)))
      .distance_map(
        boost::make_iterator_property_map(
          distance_.begin(), boost::get(boost::vertex_index, graph_)))
      .weight_map(boost::get(&Edge::length, graph_)));
    return distance_[index_.at(to)];
  }

private:
  struct Edge
  {
    double length = 0.0;
  };
  using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, Edge>;

  std::map<korvane_route_follower::NodeId, std::size_t> index_;
  Graph graph_;
  std::vector<double> distance_;
  std::vector<Graph::vertex_descriptor> predecessor_;
};

}  // namespace route_follower_test
