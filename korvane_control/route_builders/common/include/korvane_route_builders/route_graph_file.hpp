// The route graph file: a GeoJSON FeatureCollection of Point nodes and LineString edges,
// written as a stream so that its size, not a document tree, bounds the work.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_route_builders/graph_records.hpp"
#include "korvane_route_builders/route_graph_text.hpp"

namespace korvane_route_builders
{

// Receives the text of a route graph in consecutive pieces.
using TextSink = std::function<void(std::string_view)>;

// Whether write_route_graph_file reads the new file back before it replaces the old one.
enum class ReadBack
{
  kCheck,
  kNone
};

// Writes the document {type, name, crs, features} feature by feature into `sink`: one Point
// feature per node (properties id, name, is_waypoint, type; "unknown" when the record has no
// type), then one LineString feature per edge (properties id continuing after the node ids,
// startid, endid, length_m). length_m, and with kMillimetres the coordinates, are rounded to
// 3 decimals (nearest multiple of 0.001 of the exact double, ties to even) as they are
// written; the records keep full precision. Layout: indent 2, ASCII only, reals in their shortest form, no final line
// break. Throws korvane_common::ValueError for a name JSON has no place for (NaN, bad UTF-8)
// and std::out_of_range for an edge index that names no node; the sink has then received
// part of the text.
void write_route_graph(
  const std::vector<NodeRecord> & nodes, const std::vector<EdgeTriple> & edges,
  const std::string & graph_name, const TextSink & sink,
  CoordinatePrecision precision = CoordinatePrecision::kMillimetres);

// The whole text of write_route_graph, for small graphs.
std::string route_graph_text(
  const std::vector<NodeRecord> & nodes, const std::vector<EdgeTriple> & edges,
  const std::string & graph_name,
  CoordinatePrecision precision = CoordinatePrecision::kMillimetres);

// The number of entries of the document's features: one per node and one per edge.
inline std::size_t route_graph_feature_count(
  const std::vector<NodeRecord> & nodes, const std::vector<EdgeTriple> & edges)
{
  return nodes.size() + edges.size();
}

// Writes the route graph into a temporary file beside `path`, with kCheck checks that the file
// reads back as JSON (a parse that builds nothing), and only then renames it over `path`. On any
// failure, running out of memory included, the temporary file is removed and an existing
// file at `path` stays as it was. A `path` naming a character device or a FIFO (after
// symbolic links) is written in place and not read back (korvane_common::ReplacingFile);
// one naming a socket or a block device is refused with NotRegularFileError. Throws korvane_common::Error (FileError, ValueError) with
// the description that follows "ERROR: failed to write/validate GeoJSON: ", std::out_of_range
// as write_route_graph, std::bad_alloc.
void write_route_graph_file(
  const std::string & path, const std::vector<NodeRecord> & nodes,
  const std::vector<EdgeTriple> & edges, const std::string & graph_name,
  CoordinatePrecision precision = CoordinatePrecision::kMillimetres,
  ReadBack read_back = ReadBack::kCheck);

// Hands its sink the whole text of a route graph, in pieces.
using TextProducer = std::function<void(const TextSink &)>;

// The same for a text that another writer produces: written, checked and renamed over `path`
// in the same way, with the same errors (and whatever `write_text` throws).
void write_route_graph_file(
  const std::string & path, const TextProducer & write_text,
  ReadBack read_back = ReadBack::kCheck);

// The ERROR line of a write_route_graph_file that threw `error`: the error's own line
// "output path <path> is not a regular file" for a path it refuses to put a file in place
// of, else `failure` ("failed to write/validate GeoJSON: ") followed by the error's text.
void print_write_failure(
  std::ostream & err, const std::string & failure, const korvane_common::Error & error);

}  // namespace korvane_route_builders
