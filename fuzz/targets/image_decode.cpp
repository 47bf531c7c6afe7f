// Map image decoding (PGM, PNG and the other formats the decoder takes): an image either
// decodes to grey values whose occupancy grid counts every cell once, or is refused with
// ImageDecodeError.
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "korvane_route_builders/image_decode.hpp"
#include "korvane_route_builders/map_description.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string path = korvane_fuzz::write_scratch("image", korvane_fuzz::as_text(data, size));
  std::ostringstream err;
  const auto grid = korvane_route_builders::read_occupancy_grid(path, err);
  if (!grid) {
    FUZZ_CHECK(err.str().rfind("ERROR: failed to load map image ", 0) == 0,
      "a refusal without its ERROR line: " + err.str());
    return 0;
  }
  const std::size_t cells = static_cast<std::size_t>(grid->width) *
    static_cast<std::size_t>(grid->height);
  FUZZ_CHECK(grid->free_cells + grid->occupied_cells + grid->unknown_cells == cells,
    "the cell counts do not add up");
  FUZZ_CHECK(grid->pixel_min >= 0.0f && grid->pixel_max <= 1.0f &&
    grid->pixel_min <= grid->pixel_max, "pixel range outside 0..1");
  return 0;
}
