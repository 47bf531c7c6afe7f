#include "korvane_localization/tag_map.hpp"

#include <cmath>
#include <string_view>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/text.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "korvane_localization/map_description_lines.hpp"
#include "text_lines.hpp"

namespace korvane_localization
{

using korvane_common::Value;

namespace
{

constexpr double kPi = 3.14159265358979323846;

/// Converts one tag entry and stores it. Entries without the three keys are left out
/// silently; a value that does not convert throws ValueError to the reading path. An entry
/// whose numbers are not finite is left out and counted: a NaN tag pose would pass every
/// later jump gate (comparisons with NaN are false) and poison map to odom for good.
void add_tag(TagMapReading & reading, const Value & raw, const MapGeometry & geometry)
{
  if (!raw.is_object() || !raw.contains("id") || !raw.contains("x") || !raw.contains("y")) {
    return;
  }
  const Value & id_value = raw["id"];
  if (id_value.is_number_float() && !std::isfinite(id_value.get<double>())) {
    ++reading.skipped_entries;
    return;
  }
  const std::int64_t tag_id = korvane_common::to_integer(id_value);
  const double px = korvane_common::to_number(raw["x"]);
  const double py = korvane_common::to_number(raw["y"]);
  double heading = 0.0;
  if (raw.contains("theta")) {
    heading = korvane_common::to_number(raw["theta"]);
  } else if (raw.contains("yaw")) {
    heading = korvane_common::to_number(raw["yaw"]);
  }
  const double yaw = heading * kPi / 180.0;
  const double x = geometry.origin_x + px * geometry.resolution;
  const double y = geometry.image_height ?
    geometry.origin_y + (static_cast<double>(*geometry.image_height) - 1.0 - py) *
    geometry.resolution :
    geometry.origin_y + py * geometry.resolution;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(yaw)) {
    ++reading.skipped_entries;
    return;
  }
  reading.tags[tag_id] = Pose2D{x, y, yaw};
}

/// The full reading; nothing when the file must go to the line parser.
std::optional<TagMapReading> read_tag_map_yaml(
  const std::string & path, const MapGeometry & geometry)
{
  try {
    Value document = korvane_common::read_yaml_file(path);
    if (!korvane_common::truth_value(document)) {
      document = Value::object();
    }
    Value candidate;
    if (document.is_object()) {
      candidate = document.contains("tags") ? document["tags"] : Value::array();
    } else {
      candidate = document;
    }
    if (!candidate.is_array()) {
      return std::nullopt;
    }
    TagMapReading reading;
    for (const Value & entry : candidate) {
      add_tag(reading, entry, geometry);
    }
    return reading;
  } catch (const korvane_common::Error &) {
    return std::nullopt;
  }
}

struct KeyValue
{
  std::string_view key;
  std::string_view value;
};

/// Splits a stripped line at its first ":"; key and value stripped, double quotes dropped
/// from both ends of the value.
KeyValue split_key_value(std::string_view line, std::size_t colon)
{
  return KeyValue{
    korvane_common::strip(line.substr(0, colon)),
    strip_double_quotes(korvane_common::strip(line.substr(colon + 1)))};
}

}  // namespace

MapGeometry map_geometry_from_yaml(const std::string & map_yaml)
{
  const MapScalars scalars = read_scalar_yaml(map_yaml);
  MapGeometry geometry;
  if (scalars.resolution) {
    geometry.resolution = *scalars.resolution;
  }
  if (scalars.origin && scalars.origin->size() >= 2) {
    geometry.origin_x = (*scalars.origin)[0];
    geometry.origin_y = (*scalars.origin)[1];
  }
  geometry.image_height = pgm_height_from_yaml(map_yaml);
  return geometry;
}

TagMapReading read_tag_map_lines(const std::string & path, const MapGeometry & geometry)
{
  TagMapReading reading;
  const auto lines = read_text_lines(path);
  if (!lines) {
    return reading;
  }
  Value current = Value::object();
  // Every value here is a double, so only an id beyond the integer range can fail to
  // convert; that entry is left out like one with a NaN id, and the others stay.
  const auto flush = [&]() {
      try {
        add_tag(reading, current, geometry);
      } catch (const korvane_common::Error &) {
        ++reading.skipped_entries;
      }
    };
  for (const std::string & raw : *lines) {
    std::string_view line = korvane_common::strip(raw);
    if (line.empty()) {
      continue;
    }
    if (line.substr(0, 2) == "- ") {
      flush();
      current = Value::object();
      line = korvane_common::strip(line.substr(2));
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const KeyValue kv = split_key_value(line, colon);
    if (kv.key == "id" || kv.key == "x" || kv.key == "y" || kv.key == "theta" ||
      kv.key == "yaw")
    {
      if (const auto number = korvane_common::try_parse_float(kv.value)) {
        current[std::string(kv.key)] = *number;
      }
    }
  }
  flush();
  return reading;
}

TagMapReading read_tag_map(const std::string & path, const std::string & map_yaml)
{
  const MapGeometry geometry = map_geometry_from_yaml(map_yaml);
  if (auto reading = read_tag_map_yaml(path, geometry)) {
    return std::move(*reading);
  }
  return read_tag_map_lines(path, geometry);
}

TagConfig read_tag_config_lines(const std::string & path)
{
  TagConfig config;
  const auto lines = read_text_lines(path);
  if (!lines) {
    return config;
  }
  for (const std::string & raw : *lines) {
    const auto setting = setting_line(raw);
    if (!setting) {
      continue;
    }
    const std::string_view line = setting->line;
    const std::size_t colon = setting->colon;
    // A list line ends the reading only once it holds a colon: keys after the first tag
    // entry belong to the tags.
    if (line.substr(0, 2) == "- ") {
      break;
    }
    const KeyValue kv = split_key_value(line, colon);
    if (kv.key == "tag_size") {
      const auto size = korvane_common::try_parse_float(kv.value);
      // An infinite size would give every tag pose an infinite range.
      if (size && std::isfinite(*size) && *size > 0.0) {
        config.size = size;
      }
    } else if (kv.key == "tag_family" && !kv.value.empty()) {
      config.family = std::string(kv.value);
    }
  }
  return config;
}

TagConfig read_tag_config(const std::string & path)
{
  try {
    Value document = korvane_common::read_yaml_file(path);
    if (!korvane_common::truth_value(document)) {
      document = Value::object();
    }
    if (document.is_object()) {
      TagConfig config;
      if (document.contains("tag_size") && !document["tag_size"].is_null()) {
        const double size = korvane_common::to_number(document["tag_size"]);
        if (std::isfinite(size) && size > 0.0) {
          config.size = size;
        }
      }
      if (document.contains("tag_family") &&
        korvane_common::truth_value(document["tag_family"]))
      {
        config.family = std::string(
          korvane_common::strip(korvane_common::to_text(document["tag_family"])));
      }
      return config;
    }
  } catch (const korvane_common::Error &) {
  }
  return read_tag_config_lines(path);
}

}  // namespace korvane_localization
