// Image decoding, of map image files (PGM, PNG and the other formats the map reader takes) and
// of camera frames:
// - a map image either decodes to grey values whose occupancy grid counts every cell once, or
//   is refused with ImageDecodeError;
// - the camera nodes' frame header reader either refuses a frame or states the size that the
//   decoder then reports for it: whatever bytes a publisher sends, no frame is decoded that is
//   larger than the header said, or larger than the nodes take.
#include <sstream>
#include <string>

#include <opencv2/core.hpp>

#include "fuzz_support.hpp"
#include "korvane_common/frame_header.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_route_builders/image_decode.hpp"
#include "korvane_route_builders/map_description.hpp"

namespace
{

void check_camera_frame(const std::uint8_t * data, std::size_t size)
{
  const korvane_common::FrameHeader header = korvane_common::frame_header(data, size);
  const bool within = korvane_common::frame_within_bound(header);
  FUZZ_CHECK(within == (header.sized && !korvane_common::frame_refusal(header) &&
    header.width >= 1 && header.height >= 1), "bound and refusal disagree");
  const cv::Mat frame = korvane_common::decode_jpeg(data, size);
  if (!within) {
    FUZZ_CHECK(frame.empty(), "decoded a frame the header reader refuses");
    return;
  }
  if (!frame.empty()) {
    FUZZ_CHECK(static_cast<std::uint32_t>(frame.cols) == header.width &&
      static_cast<std::uint32_t>(frame.rows) == header.height,
      "header states " + std::to_string(header.width) + "x" + std::to_string(header.height) +
      ", the decoder gave " + std::to_string(frame.cols) + "x" + std::to_string(frame.rows));
    FUZZ_CHECK(frame.type() == CV_8UC3, "not a BGR image");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  check_camera_frame(data, size);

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
