// The map description reader: a description it accepts has a finite resolution of at least
// a micrometre per pixel, an image that exists and an origin that places the map or is refused
// as such; every refusal is one ERROR line.
#include <sys/stat.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace
{

// A folder holding the description and a small map image it may name ("map.pgm").
std::string scratch_folder()
{
  static const std::string folder = [] {
      const std::string path = korvane_fuzz::scratch_path("map");
      ::mkdir(path.c_str(), 0700);
      korvane_fuzz::write_scratch("map/map.pgm", "P5\n2 2\n255\n\x00\xff\x80\xff");
      return path;
    }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string folder = scratch_folder();
  const std::string path = korvane_fuzz::write_scratch("map/site.yaml",
      korvane_fuzz::as_text(data, size));
  std::ostringstream err;
  const auto description = korvane_route_builders::load_map_yaml(path, err);
  if (!description) {
    const std::string lines = err.str();
    FUZZ_CHECK(lines.rfind("ERROR: ", 0) == 0, "a refusal without its ERROR line: " + lines);
    FUZZ_CHECK(lines.find('\n') == lines.size() - 1, "more than one line: " + lines);
    return 0;
  }
  FUZZ_CHECK(err.str().empty(), "an accepted description wrote " + err.str());
  FUZZ_CHECK(std::isfinite(description->resolution) &&
    description->resolution >= korvane_route_builders::kMinResolutionM,
    "resolution not finite or below a micrometre");
  FUZZ_CHECK(std::isfinite(description->free_thresh) &&
    std::isfinite(description->occupied_thresh), "thresholds not finite");
  try {
    const auto origin = korvane_route_builders::map_origin(description->origin);
    FUZZ_CHECK(std::isfinite(origin.x) && std::isfinite(origin.y), "origin not finite");
    try {
      const auto point = korvane_route_builders::image_to_map_frame(
        1, 1, description->resolution, origin, 2, 2);
      FUZZ_CHECK(std::isfinite(point.x) && std::isfinite(point.y), "map point not finite");
      (void)korvane_route_builders::map_frame_to_image(
        point.x, point.y, description->resolution, origin, 2, 2);
    } catch (const std::overflow_error &) {
    }
  } catch (const std::invalid_argument &) {
  }
  return 0;
}
