/*
 * Covers the way from a map description to an inflated occupancy grid, plus the conversion of map
 * points to pixels. The yaml loader yields image path, resolution and negate flag; grey values
 * become free or occupied cells; inflation then blocks free cells too near a non-free one. The
 * loaders report failure through an empty result and a line on the error stream, while counts go
 * to a separate metrics stream, and both texts are compared here. Grids are indexed by row first,
 * then column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "korvane_route_builders/map_frame.hpp"
#include "korvane_topology/map_input.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;
using topology_test::ScratchFolder;

namespace
{

const char * const kMissing =
  "ERROR: map yaml missing required fields (resolution, origin, image)\n";
// Only the start of the line; each row of the table adds the value as printed and the newline.
const std::string kBadResolution = "ERROR: map resolution must be a positive finite number, got ";

// A one-row grey image of the given values.
kr::Grid<std::uint8_t> grey_row(const std::vector<int> & values)
{
  // One row and as many columns as values, so the index in the vector is the column.
  kr::Grid<std::uint8_t> grey(1, static_cast<int>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    grey(0, static_cast<int>(i)) = static_cast<std::uint8_t>(values[i]);
  }
  return grey;
}

// Adds a one-pixel image in a maps folder to the scratch folder, which the yaml files of the tests
// refer to. The base set-up has to come first because write works inside the folder it provides.
class MapYamlTest : public ScratchFolder
{
protected:
  void SetUp() override
  {
    ScratchFolder::SetUp();
    write("maps/site.pgm", "P5\n1 1\n255\n\xff");
  }
};

}  // namespace

TEST_F(MapYamlTest, ImagePathAndValues)
{
  // The resolution is a quoted string here, and must still be read as the number 0.05. There is no
  // negate key, which counts as 0.
  const std::string body = "image: site.pgm\nresolution: '0.05'\norigin: [1, 2, 0]\n";
  std::ostringstream err;
  // A relative image name is resolved against the folder of the yaml file, not against the working
  // folder.
  const auto in_folder = kt::load_map_yaml(write("maps/site.yaml", body), err);
  ASSERT_TRUE(in_folder) << err.str();
  EXPECT_EQ(in_folder->image_path, dir_ + "/maps/site.pgm");
  EXPECT_EQ(in_folder->resolution, 0.05);
  EXPECT_EQ(in_folder->negate, 0);

  // Without a folder part the image stays relative to the working folder.
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_ + "/maps");
  const auto bare = kt::load_map_yaml("site.yaml", err);
  // Restored before the assertion: ASSERT_TRUE returns from the test on failure and would
  // otherwise leave the whole process in the scratch folder.
  std::filesystem::current_path(here);
  ASSERT_TRUE(bare) << err.str();
  EXPECT_EQ(bare->image_path, "site.pgm");

  // The yaml lies in another folder than the image, so joining its folder to the absolute path
  // would show in the result.
  const auto absolute = kt::load_map_yaml(
    write("other/a.yaml", "image: " + dir_ + "/maps/site.pgm\nresolution: 1\norigin: [0, 0]\n"),
    err);
  ASSERT_TRUE(absolute) << err.str();
  EXPECT_EQ(absolute->image_path, dir_ + "/maps/site.pgm");
  EXPECT_EQ(err.str(), "");
}

// A resolution that is absent or not a number counts as a missing field, while a number that is
// zero, negative or infinite gets the message naming its value. Zero written as 0 is reported as
// 0.0, since it has become a floating-point number by then. A fractional negate is cut to a whole
// number, 1.9 to 1, and true counts as 1.
TEST_F(MapYamlTest, WhatCountsAsMissingOrWrong)
{
  struct Case
  {
    const char * what;
    std::string body;
    bool loads;
    std::string error;  // the whole of the error stream; "" when it loads
    // Defaulted so that just the rows about negate need to state it.
    std::int64_t negate = 0;
  };
  const std::string fields = "image: site.pgm\norigin: [0, 0, 0]\n";
  const std::vector<Case> cases = {
    {"empty file", "", false, kMissing},
    {"no resolution", fields, false, kMissing},
    {"text resolution", fields + "resolution: fine\n", false, kMissing},
    {"zero resolution", fields + "resolution: 0\n", false, kBadResolution + "0.0\n"},
    {"negative resolution", fields + "resolution: -0.05\n", false, kBadResolution + "-0.05\n"},
    {"infinite resolution", fields + "resolution: .inf\n", false, kBadResolution + "inf\n"},
    {"no origin", "image: site.pgm\nresolution: 0.05\n", false, kMissing},
    {"no image", "origin: [0, 0]\nresolution: 0.05\n", false, kMissing},
    // Present keys pass untested: an origin of any shape, bad thresholds, a mode.
    {"origin of one entry", "image: site.pgm\norigin: [3]\nresolution: 0.05\n", true, ""},
    {"bad thresholds are not read",
      fields + "resolution: 0.05\nfree_thresh: lots\noccupied_thresh: []\nmode: raw\n", true, ""},
    {"negate 1.9 is 1", fields + "resolution: 0.05\nnegate: 1.9\n", true, "", 1},
    {"negate true", fields + "resolution: 0.05\nnegate: true\n", true, "", 1},
  };
  for (const Case & tc : cases) {
    std::ostringstream err;
    const auto description = kt::load_map_yaml(write("maps/case.yaml", tc.body), err);
    EXPECT_EQ(description.has_value(), tc.loads) << tc.what;
    EXPECT_EQ(err.str(), tc.error) << tc.what;
    // A failed load has no value to look into; its rows are fully covered by the two checks above.
    if (description) {
      EXPECT_EQ(description->negate, tc.negate) << tc.what;
    }
  }

  std::ostringstream err;
  EXPECT_FALSE(kt::load_map_yaml(dir_ + "/maps/none.yaml", err));
  // A file that cannot be read has its own message, distinct from missing fields. The prefix alone
  // is compared because the path and cause follow.
  EXPECT_EQ(err.str().rfind("ERROR: failed to read map yaml ", 0), 0u) << err.str();
}

// Grey 250 and above is free (0), anything lower is occupied (1). With negate set, each value is
// first replaced by 255 minus itself: 5 becomes 250 and is free, 6 becomes 249 and is occupied.
// The minimum and maximum are taken after that step, so the grey values 5, 6, 0, 128 report 127
// and 255.
TEST(TopologyOccupancy, FreeFromGrey250AfterTheInversion)
{
  struct Case
  {
    const char * what;
    std::vector<int> grey;
    std::int64_t negate;
    std::vector<float> cells;
    std::string metrics;
  };
  const std::vector<Case> cases = {
    {"249 occupied, 250 free", {249, 250, 255, 0}, 0, {1, 0, 0, 1},
      "image_pixel_min = 0\nimage_pixel_max = 255\nfree_cells = 2\noccupied_cells = 2\n"
      "unknown_cells = 0\n"},
    {"negated: 5 free, 6 occupied", {5, 6, 0, 128}, 1, {0, 1, 0, 1},
      "image_pixel_min = 127\nimage_pixel_max = 255\nfree_cells = 2\noccupied_cells = 2\n"
      "unknown_cells = 0\n"},
    {"map_server grey is occupied", {205, 254}, 0, {1, 0},
      "image_pixel_min = 205\nimage_pixel_max = 254\nfree_cells = 1\noccupied_cells = 1\n"
      "unknown_cells = 0\n"},
  };
  for (const Case & tc : cases) {
    std::ostringstream metrics;
    const kt::OccupancyGrid grid = kt::occupancy_from_grey(grey_row(tc.grey), tc.negate, metrics);
    // Copied into a plain vector so that the cells compare in one go and print on failure.
    EXPECT_EQ(std::vector<float>(grid.cells.values().begin(), grid.cells.values().end()),
      tc.cells) << tc.what;
    EXPECT_EQ(grid.width, static_cast<int>(tc.grey.size())) << tc.what;
    EXPECT_EQ(grid.height, 1) << tc.what;
    EXPECT_EQ(metrics.str(), tc.metrics) << tc.what;
  }
}

TEST_F(ScratchFolder, UndecodableOrEmptyImageIsALoadFailure)
{
  // One content is no image at all, the other has a valid header with zero width and height. Both
  // must fail the same way.
  for (const std::string & bytes : {std::string("not an image"), std::string("P5\n0 0\n255\n")}) {
    const std::string path = write("bad.pgm", bytes);
    std::ostringstream metrics;
    std::ostringstream err;
    EXPECT_FALSE(kt::load_occupancy_grid(path, 0, metrics, err)) << bytes;
    EXPECT_EQ(err.str().rfind("ERROR: failed to load map image " + path + ": ", 0), 0u)
      << err.str();
    // Nothing may reach the metrics when loading fails, or a reader would take partial counts for
    // a result.
    EXPECT_EQ(metrics.str(), "") << bytes;
  }
  std::ostringstream metrics;
  std::ostringstream err;
  const auto grid =
    kt::load_occupancy_grid(write("ok.pgm", "P5\n2 1\n255\n\xfa\x10"), 0, metrics, err);
  ASSERT_TRUE(grid) << err.str();
  EXPECT_EQ(grid->cells(0, 0), 0.0f);
  EXPECT_EQ(grid->cells(0, 1), 1.0f);
}

// A cell is blocked when its centre distance in metres is at most the clearance. At 0.05 per cell,
// 5 cells are 0.25 and sqrt(26) cells about 0.255, both within 0.26; sqrt(29) cells are about
// 0.269 and stay free.
TEST(TopologyInflation, ClearanceMeasuredToEveryNonFreeCell)
{
  // One non-free cell at (10, 10); offsets (dx, dy) from it.
  struct Case
  {
    const char * what;
    double resolution;
    double clearance;
    int dx;
    int dy;
    bool blocked;
  };
  const std::vector<Case> cases = {
    {"clearance 0 keeps the neighbour free", 0.05, 0.0, 1, 0, false},
    {"clearance 0 blocks the cell itself", 0.05, 0.0, 0, 0, true},
    {"distance equal to the clearance", 0.5, 1.0, 0, 2, true},
    {"5 cells at 0.26", 0.05, 0.26, 5, 0, true},
    {"sqrt 26 cells at 0.26", 0.05, 0.26, 5, 1, true},
    {"sqrt 29 cells at 0.26", 0.05, 0.26, 5, 2, false},
  };
  // The value of the source cell must not matter: occupied, 0.5 and 0.25 all block the same
  // neighbours, and blocked cells come out as 1.0.
  for (const float source : {1.0f, 0.5f, 0.25f}) {
    for (const Case & tc : cases) {
      // With the source in the middle of 21 by 21 cells, offsets of up to 5 stay well inside the
      // grid.
      kr::Grid<float> grid(21, 21, 0.0f);
      grid(10, 10) = source;
      std::ostringstream metrics;
      const kr::Grid<float> inflated =
        kt::inflate_obstacles(grid, tc.resolution, tc.clearance, metrics);
      // dy moves the row and dx the column, so dy comes first.
      EXPECT_EQ(inflated(10 + tc.dy, 10 + tc.dx), tc.blocked ? 1.0f : 0.0f)
        << tc.what << ", source value " << source;
    }
  }
}

TEST(TopologyInflation, FiveMetricLines)
{
  kr::Grid<float> grid(3, 4, 0.0f);
  grid(0, 0) = 1.0f;
  grid(2, 3) = 0.5f;
  std::ostringstream metrics;
  // Of 12 cells 10 are free. At one cell of clearance each corner source blocks its two direct
  // neighbours but not the diagonal one at sqrt(2), leaving 10 - 4 = 6. The 0.5 cell is counted as
  // unknown, yet it inflates like the occupied one.
  kt::inflate_obstacles(grid, 1.0, 1.0, metrics);
  EXPECT_EQ(metrics.str(),
    "occupied_cells_before_inflation = 1\nunknown_cells_before_inflation = 1\n"
    "non_free_cells_before_inflation = 2\nfree_cells_before_inflation = 10\n"
    "free_cells_after_inflation = 6\n");

  // Without a non-free cell nothing is blocked, whatever the clearance.
  std::ostringstream all_free;
  const kr::Grid<float> untouched = kt::inflate_obstacles(kr::Grid<float>(2, 3, 0.0f), 0.05,
      100.0, all_free);
  EXPECT_EQ(untouched, kr::Grid<float>(2, 3, 0.0f));
  EXPECT_EQ(all_free.str(),
    "occupied_cells_before_inflation = 0\nunknown_cells_before_inflation = 0\n"
    "non_free_cells_before_inflation = 0\nfree_cells_before_inflation = 6\n"
    "free_cells_after_inflation = 6\n");
}

// With 0.5 per pixel and 8 rows, a y offset of 1.75 is 3.5 cells, rounds to 4 and flips to row 7 -
// 4 = 3. Flipping first would give 7 - 3.5 = 3.5 and round to row 4, so the order matters.
// Clamping comes last and brings far points to the nearest edge, infinity included; an empty image
// yields 0 rather than -1.
TEST(MapFrameHalfEven, RoundsHalvesToEvenThenFlipsThenClamps)
{
  const kr::MapOrigin origin{1.0, -2.0};
  struct Case
  {
    const char * what;
    double mx;
    double my;
    int width;
    int height;
    kr::PixelPoint expected;
  };
  const std::vector<Case> cases = {
    {"origin is the bottom-left cell", 1.0, -2.0, 10, 8, {0, 7}},
    {"2.5 cells gives 2", 1.0 + 1.25, -2.0, 10, 8, {2, 7}},
    {"3.5 cells gives 4", 1.0 + 1.75, -2.0 + 1.75, 10, 8, {4, 3}},
    {"-0.5 cells gives 0", 1.0 - 0.25, -2.0 - 0.25, 10, 8, {0, 7}},
    {"left of the image", -50.0, 0.0, 10, 8, {0, 3}},
    {"below the image", 2.0, -50.0, 10, 8, {2, 7}},
    {"right of the image", 50.0, -1.0, 10, 8, {9, 5}},
    {"above the image", 2.0, 50.0, 10, 8, {2, 0}},
    {"infinite point clamps", std::numeric_limits<double>::infinity(), 0.0, 10, 8, {9, 3}},
    {"empty image gives 0", 5.0, 5.0, 0, 0, {0, 0}},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kr::map_frame_to_image_half_even(tc.mx, tc.my, 0.5, origin, tc.width, tc.height),
      tc.expected) << tc.what;
  }
  // NaN has no nearest pixel to clamp to, so it is the one kind of input here that throws.
  EXPECT_THROW(kr::map_frame_to_image_half_even(std::nan(""), 0.0, 0.5, origin, 10, 8),
    std::domain_error);
}
