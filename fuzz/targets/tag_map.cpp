// Tag map files and the map description geometry they are read with: the input is the tag
// map, optionally followed by a NUL byte and the map description. Both readers (the YAML one
// with its line fallback, and the line parser alone) give finite poses and a tag size above 0.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "korvane_localization/tag_map.hpp"

namespace kl = korvane_localization;

namespace
{

void check(const kl::TagMapReading & reading, const char * reader)
{
  for (const auto & [id, pose] : reading.tags) {
    FUZZ_CHECK(std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.yaw),
      std::string(reader) + ": tag " + std::to_string(id) + " not finite");
  }
}

void check(const kl::TagConfig & config, const char * reader)
{
  if (config.size) {
    FUZZ_CHECK(std::isfinite(*config.size) && *config.size > 0.0,
      std::string(reader) + ": tag size not finite and above 0");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string text(korvane_fuzz::as_text(data, size));
  const std::size_t split = text.find('\0');
  const std::string tags = korvane_fuzz::write_scratch("site.tags.yaml", text.substr(0, split));
  const std::string map = korvane_fuzz::write_scratch("site.yaml",
      split == std::string::npos ? std::string("resolution: 0.05\norigin: [1, 2, 0]\n") :
      text.substr(split + 1));
  const kl::MapGeometry geometry = kl::map_geometry_from_yaml(map);
  check(kl::read_tag_map(tags, map), "read_tag_map");
  check(kl::read_tag_map_lines(tags, geometry), "read_tag_map_lines");
  check(kl::read_tag_config(tags), "read_tag_config");
  check(kl::read_tag_config_lines(tags), "read_tag_config_lines");
  return 0;
}
