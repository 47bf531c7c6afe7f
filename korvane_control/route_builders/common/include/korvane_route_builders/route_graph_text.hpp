// The building blocks of a route graph file's text, for builders whose features carry their own
// properties: the collection around the features, the opening of a feature, its property
// keys, its Point or LineString geometry, and the numbers in the forms the file uses. Each
// block is appended to a text in the file's layout (indent 2, no trailing spaces), so that a
// writer is the blocks in order with its properties in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_route_builders
{

// How node and edge coordinates are written; length_m is always rounded to 3 decimals.
enum class CoordinatePrecision
{
  kMillimetres,  // rounded to 3 decimals (nearest multiple of 0.001, ties to even)
  kFull          // the shortest text that reads back as the same double
};

// The text of round_decimals(value, 3) in its shortest round-trip form: 1/16 gives 0.062,
// 2 gives 2.0, -0.0001 gives -0.0. Throws korvane_common::ValueError for NaN or an infinity,
// which JSON cannot hold.
void append_millimetres(std::string & out, double value);

// The shortest round-trip text of a finite double (2.0, 1e-05); throws as above.
void append_full_double(std::string & out, double value);

// The value a reader of the file gets for a coordinate written with `precision`: the double
// its text reads back as (round_decimals(value, 3) for millimetres, the value itself in full).
// A check of what the file will hold, such as whether an edge stays clear, runs on these.
double written_coordinate(double value, CoordinatePrecision precision);

void append_integer(std::string & out, std::uint64_t value);
void append_integer(std::string & out, std::int64_t value);

// A text as a JSON string, pure ASCII ("é" as \u00e9). Throws korvane_common::ValueError for
// text that is not UTF-8.
void append_json_string(std::string & out, const std::string & text);

// `{`, "type", "name" (the graph name), "crs", and the key "features" with its colon and space.
void append_collection_start(std::string & out, const std::string & graph_name);

// Before the first feature: the opening bracket of the feature array. After the last one: the
// closing bracket and the closing brace (no line break after it). Without a feature both give
// together "[]" and the brace.
void append_features_start(std::string & out, bool has_features);
void append_collection_end(std::string & out, bool has_features);

// The feature's opening brace (after a comma unless it is the first), its "type" and the key
// "properties" with the opening brace of the property object.
void append_feature_start(std::string & out, bool first_feature);

// One property's key, its colon and space, after a comma unless it is the first property; the
// caller appends the value.
void append_property_key(std::string & out, std::string_view key, bool first_property);

// The written x and y of every node, made once: every edge feature repeats them.
class CoordinateTexts
{
public:
  explicit CoordinateTexts(CoordinatePrecision precision) : precision_(precision) {}
  void reserve(std::size_t node_count) {texts_.reserve(2 * node_count);}
  // Throws korvane_common::ValueError for a coordinate JSON cannot hold.
  void add(double x, double y);
  std::size_t size() const {return texts_.size() / 2;}
  std::string_view x(std::size_t node) const {return texts_[2 * node];}
  std::string_view y(std::size_t node) const {return texts_[2 * node + 1];}

private:
  CoordinatePrecision precision_;
  std::vector<std::string> texts_;
};

// The end of the property object, then the Point geometry of `node` and the feature's closing
// brace.
void append_point_end(std::string & out, const CoordinateTexts & coordinates, std::size_t node);

// The end of the property object, then the LineString from node `from` to node `to` and the
// feature's closing brace. Throws std::out_of_range when either names no node.
void append_line_end(
  std::string & out, const CoordinateTexts & coordinates, std::size_t from, std::size_t to);

}  // namespace korvane_route_builders
