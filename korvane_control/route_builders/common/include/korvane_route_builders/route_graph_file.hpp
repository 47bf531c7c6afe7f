// The route graph file: a GeoJSON FeatureCollection of Point nodes and LineString edges.
#pragma once

#include <string>
#include <vector>

#include "korvane_common/value.hpp"
#include "korvane_route_builders/graph_records.hpp"

namespace korvane_route_builders
{

// The document {type, name, crs, features}: one Point feature per node (properties id, name,
// is_waypoint, type; "unknown" when the record has no type), then one LineString feature per
// edge (properties id continuing after the node ids, startid, endid, length_m). Coordinates
// and length_m are rounded to 3 decimals (nearest multiple of 0.001 of the exact double, ties
// to even) when written; the records keep full precision. Throws std::out_of_range for an
// edge index that names no node.
korvane_common::Value build_geojson(
  const std::vector<NodeRecord> & nodes, const std::vector<EdgeTriple> & edges,
  const std::string & graph_name);

// The file's text: indent 2, ASCII only, reals in their shortest form, no final line break.
// Throws korvane_common::ValueError for a value JSON has no place for (NaN, bad UTF-8).
std::string route_graph_text(const korvane_common::Value & geojson);

// Writes the document to `path` (created or emptied) and parses the file again to prove it
// reads back. Throws korvane_common::Error (FileError, ValueError) with the description that
// follows "ERROR: failed to write/validate GeoJSON: ".
void write_route_graph_file(const std::string & path, const korvane_common::Value & geojson);

}  // namespace korvane_route_builders
