#include "korvane_route_builders/map_description.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "korvane_route_builders/finite_numbers.hpp"
#include "korvane_route_builders/image_decode.hpp"
#include "korvane_route_builders/metric_lines.hpp"
#include "korvane_route_builders/output_path.hpp"

namespace korvane_route_builders
{
namespace
{

using korvane_common::Value;

const char * const kMissingFields = "map yaml missing required fields (resolution, origin, image)";

// The folder part of a path as the system's path functions give it: everything before the
// last "/", without trailing slashes unless it is all slashes ("/site.yaml" gives "/").
std::string folder_of(const std::string & path)
{
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return "";
  }
  std::string head = path.substr(0, slash + 1);
  if (head.find_first_not_of('/') != std::string::npos) {
    while (!head.empty() && head.back() == '/') {
      head.pop_back();
    }
  }
  return head;
}

std::string join_path(const std::string & folder, const std::string & name)
{
  if (!name.empty() && name.front() == '/') {
    return name;
  }
  if (folder.empty() || folder.back() == '/') {
    return folder + name;
  }
  return folder + "/" + name;
}

const Value * member(const Value & doc, const char * key)
{
  const auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

// Absent, or stored as null, false, zero, an empty text, list or mapping.
bool is_empty(const Value * value)
{
  return value == nullptr || !korvane_common::truth_value(*value);
}

// Threshold values: the stored value when not empty (not absent with `as_stored`), else the
// default.
double threshold(const Value & doc, const char * key, double fallback, bool as_stored)
{
  const Value * value = member(doc, key);
  if (as_stored ? value == nullptr : is_empty(value)) {
    return fallback;
  }
  try {
    return as_stored ? finite_number(*value) : korvane_common::to_number(*value);
  } catch (const korvane_common::ValueError & e) {
    throw korvane_common::ValueError(std::string("invalid ") + key + " value: " + e.what());
  }
}

}  // namespace

std::optional<MapDescription> load_map_yaml(
  const std::string & map_yaml_path, std::ostream & err, const MapYamlRules & rules)
{
  Value doc;
  try {
    doc = korvane_common::read_yaml_file(map_yaml_path);
  } catch (const korvane_common::Error & e) {
    print_error(err, "failed to read map yaml " + map_yaml_path + ": " + e.what());
    return std::nullopt;
  }
  if (!korvane_common::truth_value(doc)) {
    doc = Value::object();
  }

  MapDescription description;
  const Value * image = nullptr;
  bool have_resolution = false;
  try {
    if (!doc.is_object()) {
      throw korvane_common::ValueError("the top level is not a mapping");
    }
    const Value * negate = member(doc, "negate");
    if (negate != nullptr) {
      try {
        description.negate = korvane_common::to_integer(*negate);
      } catch (const korvane_common::ValueError & e) {
        throw korvane_common::ValueError(std::string("invalid negate value: ") + e.what());
      }
    }
    // A resolution that does not convert counts as missing; one that converts is tested for
    // its range once the required fields are known to be there.
    if (const Value * resolution = member(doc, "resolution")) {
      if (const std::optional<double> number = korvane_common::try_to_number(*resolution)) {
        description.resolution = *number;
        have_resolution = true;
      }
    }
    if (const Value * origin = member(doc, "origin")) {
      description.origin = *origin;
    }
    image = member(doc, "image");
    if (rules.read_thresholds) {
      description.free_thresh =
        threshold(doc, "free_thresh", kDefaultFreeThresh, rules.thresholds_as_stored);
      description.occupied_thresh =
        threshold(doc, "occupied_thresh", kDefaultOccupiedThresh, rules.thresholds_as_stored);
    }
  } catch (const korvane_common::ValueError & e) {
    print_error(err, "failed to read map yaml " + map_yaml_path + ": " + e.what());
    return std::nullopt;
  }

  const Value * origin = member(doc, "origin");
  const bool missing = rules.empty_counts_as_missing ?
    is_empty(origin) || is_empty(image) :
    origin == nullptr || image == nullptr;
  if (!have_resolution || missing) {
    print_error(err, kMissingFields);
    return std::nullopt;
  }
  // Zero or below blocks every cell and puts every node on the origin; NaN and the infinities
  // would reach the route graph file; below kMinResolutionM a map of any size spans nothing
  // and the pixel conversions overflow.
  if (!std::isfinite(description.resolution) || !(description.resolution >= kMinResolutionM)) {
    print_error(
      err, "map resolution must be a positive finite number, got " +
      korvane_common::double_text(description.resolution));
    return std::nullopt;
  }
  if (!image->is_string()) {
    print_error(
      err, "failed to read map yaml " + map_yaml_path + ": invalid image value: " +
      korvane_common::value_repr(*image));
    return std::nullopt;
  }
  description.image_path = join_path(folder_of(map_yaml_path), image->get<std::string>());
  if (!is_existing_regular_file(description.image_path)) {
    print_error(err, "map image not found: " + description.image_path);
    return std::nullopt;
  }
  return description;
}

GreyClassification fixed_thresholds(const MapDescription & description)
{
  GreyClassification rule;
  rule.negate = description.negate != 0;
  return rule;
}

OccupancyGrid occupancy_from_grey(const Grid<std::uint8_t> & grey, const GreyClassification & rule)
{
  // The cell of every grey value, decided once: the thresholds apply to the normalised 32-bit
  // value of the grey as read (inverted with negate), not to the grey level itself.
  float cell_of[256];
  for (int g = 0; g < 256; ++g) {
    const float n = static_cast<float>(rule.negate ? 255 - g : g) / 255.0f;
    cell_of[g] = n <= rule.occupied_at_most ? kOccupiedCell :
      (n >= rule.free_at_least ? kFreeCell : kUnknownCell);
  }
  OccupancyGrid result;
  result.width = grey.cols();
  result.height = grey.rows();
  result.cells = Grid<float>(grey.rows(), grey.cols(), kUnknownCell);
  std::size_t by_grey[256] = {};
  const std::uint8_t * in = grey.data();
  float * out = result.cells.data();
  for (std::size_t i = 0; i < grey.size(); ++i) {
    out[i] = cell_of[in[i]];
    ++by_grey[in[i]];
  }
  int lowest = 256;
  int highest = -1;
  for (int g = 0; g < 256; ++g) {
    if (by_grey[g] == 0) {
      continue;
    }
    const int read = rule.negate ? 255 - g : g;
    lowest = std::min(lowest, read);
    highest = std::max(highest, read);
    if (cell_of[g] == kOccupiedCell) {
      result.occupied_cells += by_grey[g];
    } else if (cell_of[g] == kFreeCell) {
      result.free_cells += by_grey[g];
    } else {
      result.unknown_cells += by_grey[g];
    }
  }
  if (!grey.empty()) {
    result.pixel_min = static_cast<float>(lowest) / 255.0f;
    result.pixel_max = static_cast<float>(highest) / 255.0f;
  }
  return result;
}

std::optional<OccupancyGrid> read_occupancy_grid(
  const std::string & image_path, std::ostream & err, const GreyClassification & rule)
{
  try {
    return occupancy_from_grey(decode_greyscale_image(image_path), rule);
  } catch (const std::bad_alloc &) {
    print_error(err, "failed to load map image " + image_path + ": out of memory");
  } catch (const std::exception & e) {
    print_error(err, "failed to load map image " + image_path + ": " + e.what());
  }
  return std::nullopt;
}

std::optional<OccupancyGrid> load_occupancy_grid(
  const std::string & image_path, std::ostream & diagnostics, const GreyClassification & rule)
{
  std::optional<OccupancyGrid> result = read_occupancy_grid(image_path, diagnostics, rule);
  if (!result) {
    return std::nullopt;
  }
  print_metric(diagnostics, "image_pixel_min", static_cast<double>(result->pixel_min));
  print_metric(diagnostics, "image_pixel_max", static_cast<double>(result->pixel_max));
  print_metric(diagnostics, "free_cells", result->free_cells);
  print_metric(diagnostics, "occupied_cells", result->occupied_cells);
  print_metric(diagnostics, "unknown_cells", result->unknown_cells);
  return result;
}

}  // namespace korvane_route_builders
