// The three facts of a map description (ROS map_server layout) that place tag map pixels in
// the map frame, read line by line and leniently: what cannot be read is simply missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane_localization
{

struct MapScalars
{
  std::optional<double> resolution;
  /// Zero to three numbers; present (possibly empty) once an `origin` line was read.
  std::optional<std::vector<double>> origin;
};

/// `resolution` and `origin` of the description at `path`. Each key must open its line
/// (blanks before it allowed) and be followed directly by ":". The first three numbers
/// anywhere in the origin's value count. A resolution that is not a number ends the reading
/// with what was found before it; an unreadable file gives an empty result. Never throws.
MapScalars read_scalar_yaml(const std::string & path);

/// The height of the image named by the description's `image` line (absolute, or relative
/// to the description's folder; double quotes around it dropped), from the third token of
/// the image header (comments after "#" dropped). Nothing when any of that cannot be had.
/// Never throws.
std::optional<std::int64_t> pgm_height_from_yaml(const std::string & map_yaml);

}  // namespace korvane_localization
