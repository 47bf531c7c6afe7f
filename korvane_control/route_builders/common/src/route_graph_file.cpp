#include "korvane_route_builders/route_graph_file.hpp"

#include <stdexcept>

#include "korvane_common/json_reader.hpp"
#include "korvane_common/json_writer.hpp"
#include "korvane_common/number_text.hpp"

namespace korvane_route_builders
{
namespace
{

using korvane_common::Value;

Value rounded_point(const NodeRecord & node)
{
  return Value::array(
    {korvane_common::round_decimals(node.x, 3), korvane_common::round_decimals(node.y, 3)});
}

}  // namespace

Value build_geojson(
  const std::vector<NodeRecord> & nodes, const std::vector<EdgeTriple> & edges,
  const std::string & graph_name)
{
  Value features = Value::array();
  for (std::size_t node_id = 0; node_id < nodes.size(); ++node_id) {
    const NodeRecord & node = nodes[node_id];
    Value properties = Value::object();
    properties["id"] = node_id;
    properties["name"] = node.name;
    properties["is_waypoint"] = node.type && *node.type == kWaypointNodeType;
    properties["type"] = node.type.value_or("unknown");
    Value geometry = Value::object();
    geometry["type"] = "Point";
    geometry["coordinates"] = rounded_point(node);
    Value feature = Value::object();
    feature["type"] = "Feature";
    feature["properties"] = std::move(properties);
    feature["geometry"] = std::move(geometry);
    features.push_back(std::move(feature));
  }
  std::size_t edge_id = nodes.size();
  for (const EdgeTriple & edge : edges) {
    const NodeRecord & from = nodes.at(edge.from);
    const NodeRecord & to = nodes.at(edge.to);
    Value properties = Value::object();
    properties["id"] = edge_id;
    properties["startid"] = edge.from;
    properties["endid"] = edge.to;
    properties["length_m"] = korvane_common::round_decimals(edge.length_m, 3);
    Value geometry = Value::object();
    geometry["type"] = "LineString";
    geometry["coordinates"] = Value::array({rounded_point(from), rounded_point(to)});
    Value feature = Value::object();
    feature["type"] = "Feature";
    feature["properties"] = std::move(properties);
    feature["geometry"] = std::move(geometry);
    features.push_back(std::move(feature));
    ++edge_id;
  }

  Value crs_properties = Value::object();
  crs_properties["name"] = "urn:ogc:def:crs:EPSG::3857";
  Value crs = Value::object();
  crs["type"] = "name";
  crs["properties"] = std::move(crs_properties);
  Value doc = Value::object();
  doc["type"] = "FeatureCollection";
  doc["name"] = graph_name;
  doc["crs"] = std::move(crs);
  doc["features"] = std::move(features);
  return doc;
}

std::string route_graph_text(const Value & geojson)
{
  return korvane_common::write_json(geojson, korvane_common::indented_layout());
}

void write_route_graph_file(const std::string & path, const Value & geojson)
{
  korvane_common::write_json_file(path, geojson, korvane_common::indented_layout());
  // Only proves that the file reads back; the parsed document is not needed.
  (void)korvane_common::read_json_file(path);
}

}  // namespace korvane_route_builders
