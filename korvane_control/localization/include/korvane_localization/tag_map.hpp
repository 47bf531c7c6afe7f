// The tag map file (`*.tags.yaml`): the mapped tags in map-frame metres, and the printed tag
// size and family. Each reader tries the YAML reader first and falls back to a line parser
// for files it rejects; neither fails nor logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "korvane_localization/geometry.hpp"

namespace korvane_localization
{

/// Tag id to the tag's map pose (metres; yaw in radians, not wrapped).
using TagMap = std::map<std::int64_t, Pose2D>;

/// What places tag map pixels in the map frame.
struct MapGeometry
{
  double resolution = 0.05;
  double origin_x = 0.0;
  double origin_y = 0.0;
  /// The map image's height in pixels; without it y is not flipped.
  std::optional<std::int64_t> image_height;
};

/// The map geometry of a map description: its resolution (0.05 when missing), the first two
/// origin values ((0, 0) when fewer) and the image height.
MapGeometry map_geometry_from_yaml(const std::string & map_yaml);

struct TagMapReading
{
  TagMap tags;
  /// Entries left out because their id, position or heading is not a finite number (or the
  /// id does not fit an integer); the others are kept.
  std::size_t skipped_entries = 0;
};

/// The tags of the tag map file at `path`, with the map geometry of the description
/// `map_yaml`. A later entry with the same id replaces an earlier one. An entry that is not a
/// mapping or lacks `id`, `x` or `y` is left out. A missing or unreadable file gives an empty
/// map.
TagMapReading read_tag_map(const std::string & path, const std::string & map_yaml);

/// The line parser alone, for files the YAML reader rejects: block layout only, no nesting,
/// "#" has no meaning, double quotes around a value dropped, single quotes kept.
TagMapReading read_tag_map_lines(const std::string & path, const MapGeometry & geometry);

struct TagConfig
{
  /// Metres, greater than 0.
  std::optional<double> size;
  std::optional<std::string> family;
};

/// `tag_size` and `tag_family` of the tag map file at `path`.
TagConfig read_tag_config(const std::string & path);

/// The line parser alone; it stops at the first list entry line.
TagConfig read_tag_config_lines(const std::string & path);

}  // namespace korvane_localization
