/*
 * Tests the reading of map descriptions and images into occupancy cells, and the writing of a
 * ridge mask image. Input files are written into a scratch folder, and streams are compared as
 * exact text, or by their start where an error ends in further detail, so a changed message or
 * metric order fails here. Table rows carry a label that is printed on a mismatch.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "korvane_region/map_input.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kg = korvane_region;
using topology_test::mask_of;
using topology_test::ScratchFolder;

namespace
{

const char * const kMissing =
  "ERROR: map yaml missing required fields (resolution, origin, image)\n";
const std::string kBadResolution = "ERROR: map resolution must be a positive finite number, got ";

class RegionMapYaml : public ScratchFolder
{
protected:
  void SetUp() override
  {
    // The base class goes first, as write and dir_ come from it.
    ScratchFolder::SetUp();
    // load_map_yaml reports an image that does not exist, so the rows meant to load need this
    // one-pixel file.
    write("maps/site.pgm", "P5\n1 1\n255\n\xff");
  }
};

// Grey levels 0 .. 255 in one row.
kr::Grid<std::uint8_t> every_grey()
{
  kr::Grid<std::uint8_t> grey(1, 256);
  for (int g = 0; g < 256; ++g) {
    // The column equals the grey level, so cells(0, g) below is the class of grey g.
    grey(0, g) = static_cast<std::uint8_t>(g);
  }
  return grey;
}

}  // namespace

TEST(RegionOccupancy, GreyRangesOfTheThresholds)
{
  struct Case
  {
    const char * what;
    double free_thresh;
    double occupied_thresh;
    std::int64_t negate;
    // Inclusive grey ranges; the rest is unknown.
    int occupied_lo, occupied_hi, free_lo, free_hi;
  };
  // The ranges follow from (255 - g) / 255, or g / 255 when negated. With the defaults, grey 89
  // gives 166 / 255 = 0.651, above 0.65 and occupied, while 90 gives 0.647 and is unknown; 206
  // gives 0.192 and is free, while 205 gives 0.19608, just over 0.196. In the last row greys 77 to
  // 178 meet both thresholds and count as occupied.
  const Case cases[] = {
    {"defaults", 0.196, 0.65, 0, 0, 89, 206, 255},
    {"negated", 0.196, 0.65, 1, 166, 255, 0, 49},
    {"free_thresh 0: only 255 free", 0.0, 0.65, 0, 0, 89, 255, 255},
    {"free above occupied: occupied wins", 0.7, 0.3, 0, 0, 178, 179, 255},
  };
  for (const Case & tc : cases) {
    const kr::OccupancyGrid grid = kr::occupancy_from_grey(
      every_grey(), kg::threshold_classification(tc.free_thresh, tc.occupied_thresh, tc.negate));
    for (int g = 0; g < 256; ++g) {
      const float expected = g >= tc.occupied_lo && g <= tc.occupied_hi ? kr::kOccupiedCell :
        g >= tc.free_lo && g <= tc.free_hi ? kr::kFreeCell : kr::kUnknownCell;
      EXPECT_EQ(grid.cells(0, g), expected) << tc.what << ", grey " << g;
    }
    // Catches a cell that is classified correctly but counted twice or not at all.
    EXPECT_EQ(grid.free_cells + grid.occupied_cells + grid.unknown_cells, 256u) << tc.what;
  }
}

TEST_F(RegionMapYaml, ValuesAndWhatFailsTheRead)
{
  struct Case
  {
    const char * what;
    std::string body;
    std::string error;  // the whole error stream; "" when it loads
    // Rows may stop early and keep these defaults, which are also the values expected when the
    // yaml leaves the thresholds and negate out. Failing rows do not compare them.
    double resolution = 0.0;
    double free_thresh = 0.196;
    double occupied_thresh = 0.65;
    std::int64_t negate = 0;
  };
  // Lacks the resolution, so that a row can supply its own.
  const std::string fields = "image: site.pgm\norigin: [0, 0, 0]\n";
  const std::string ok = fields + "resolution: 0.05\n";
  const std::string read_failure = "ERROR: failed to read map yaml ";
  // Similar mistakes fail differently: a word as resolution counts as a missing field, a word as
  // threshold is a read failure. For negate, a plain 1.9 becomes 1, but the quoted '1.0' is
  // refused.
  const std::vector<Case> cases = {
    {"minimal description: defaults", ok, "", 0.05},
    {"thresholds and negate as stored", ok + "free_thresh: 0\noccupied_thresh: 0.5\nnegate: 1\n",
      "", 0.05, 0.0, 0.5, 1},
    {"quoted resolution", fields + "resolution: '0.05'\n", "", 0.05},
    {"negate 1.9 truncates", ok + "negate: 1.9\n", "", 0.05, 0.196, 0.65, 1},
    {"empty file", "", kMissing},
    {"resolution a word", fields + "resolution: fine\n", kMissing},
    {"zero resolution", fields + "resolution: 0\n", kBadResolution + "0.0\n"},
    {"negative resolution", fields + "resolution: -0.05\n", kBadResolution + "-0.05\n"},
    {"NaN resolution", fields + "resolution: .nan\n", kBadResolution + "nan\n"},
    {"no origin", "image: site.pgm\nresolution: 0.05\n", kMissing},
    {"threshold a word", ok + "free_thresh: lots\n", read_failure},
    {"null threshold", ok + "occupied_thresh:\n", read_failure},
    {"NaN threshold", ok + "free_thresh: .nan\n", read_failure},
    {"negate not whole", ok + "negate: '1.0'\n", read_failure},
    {"image not a text", "image: [a]\norigin: [0, 0]\nresolution: 1\n", read_failure},
    {"top level a list", "- 1\n- 2\n", read_failure},
  };
  for (const Case & tc : cases) {
    std::ostringstream err;
    // Each row overwrites the same file, and write returns its path.
    const auto description = kg::load_map_yaml(write("maps/case.yaml", tc.body), err);
    EXPECT_EQ(description.has_value(), tc.error.empty()) << tc.what;
    if (tc.error == read_failure) {
      // rfind from position 0 tests only the start of the text. What follows the path is left
      // open, apart from the check that the first line break is the last character.
      EXPECT_EQ(err.str().rfind(read_failure + dir_ + "/maps/case.yaml: ", 0), 0u)
        << tc.what << ": " << err.str();
      EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << tc.what;
    } else {
      EXPECT_EQ(err.str(), tc.error) << tc.what;
    }
    if (description) {
      // Exact comparison: the value read must be the same double as the literal in the table.
      EXPECT_EQ(description->resolution, tc.resolution) << tc.what;
      EXPECT_EQ(description->free_thresh, tc.free_thresh) << tc.what;
      EXPECT_EQ(description->occupied_thresh, tc.occupied_thresh) << tc.what;
      EXPECT_EQ(description->negate, tc.negate) << tc.what;
    }
  }

  std::ostringstream err;
  const std::string none = dir_ + "/maps/none.yaml";
  // A description that cannot be opened gives an empty result and a message, like a malformed one.
  EXPECT_FALSE(kg::load_map_yaml(none, err));
  EXPECT_EQ(err.str().rfind("ERROR: failed to read map yaml " + none + ": ", 0), 0u) << err.str();
}

TEST_F(RegionMapYaml, ImagePathBesideTheDescription)
{
  const std::string body = "image: site.pgm\nresolution: 0.05\norigin: [0, 0]\n";
  std::ostringstream err;
  const auto in_folder = kg::load_map_yaml(write("maps/site.yaml", body), err);
  ASSERT_TRUE(in_folder) << err.str();
  EXPECT_EQ(in_folder->image_path, dir_ + "/maps/site.pgm");

  const std::string here = std::filesystem::current_path().string();
  // A bare file name needs the folder as working directory. It is restored before the assertion,
  // since a failed ASSERT leaves the test at once and later tests would run in the wrong folder.
  std::filesystem::current_path(dir_ + "/maps");
  const auto bare = kg::load_map_yaml("site.yaml", err);
  std::filesystem::current_path(here);
  ASSERT_TRUE(bare) << err.str();
  EXPECT_EQ(bare->image_path, "site.pgm");

  // The yaml lies in other/, so a match shows that an absolute image path is not joined to the
  // folder of the description.
  const auto absolute = kg::load_map_yaml(
    write("other/a.yaml", "image: " + dir_ + "/maps/site.pgm\nresolution: 1\norigin: [0, 0]\n"),
    err);
  ASSERT_TRUE(absolute) << err.str();
  EXPECT_EQ(absolute->image_path, dir_ + "/maps/site.pgm");

  write("maps/gone.yaml", "image: gone.pgm\nresolution: 1\norigin: [0, 0]\n");
  EXPECT_FALSE(kg::load_map_yaml(dir_ + "/maps/gone.yaml", err));
  // The stream is shared by the loads above, so the exact text also shows that they wrote nothing.
  EXPECT_EQ(err.str(), "ERROR: map image not found: " + dir_ + "/maps/gone.pgm\n");
}

TEST_F(ScratchFolder, OccupancyGridMetricsAndFailures)
{
  std::ostringstream mixed;
  // The length of 17, 11 header bytes and 6 pixels, is needed because a plain literal would end at
  // the zero byte. The greys 0, 100, 255 and 205, 206, 89 sit at the edges of the default ranges
  // and give two cells of each class.
  const auto grid = kg::load_occupancy_grid(
    write("mixed.pgm", std::string("P5\n3 2\n255\n\x00\x64\xff\xcd\xce\x59", 17)), 0.196, 0.65, 0,
    mixed);
  ASSERT_TRUE(grid) << mixed.str();
  EXPECT_EQ(grid->width, 3);
  EXPECT_EQ(grid->height, 2);
  EXPECT_EQ(std::vector<float>(grid->cells.values().begin(), grid->cells.values().end()),
    (std::vector<float>{1, 0.5, 0, 0.5, 0, 1}));
  EXPECT_EQ(mixed.str(),
    "image_pixel_min = 0\nimage_pixel_max = 1\nfree_cells = 2\noccupied_cells = 2\n"
    "unknown_cells = 2\n");

  std::ostringstream white;
  const auto all_free = kg::load_occupancy_grid(
    write("white.pgm", "P5\n2 1\n255\n\xff\xff"), 0.196, 0.65, 0, white);
  ASSERT_TRUE(all_free);
  EXPECT_EQ(white.str(),
    "image_pixel_min = 1\nimage_pixel_max = 1\nfree_cells = 2\noccupied_cells = 0\n"
    "unknown_cells = 0\n");

  const std::string bad = write("bad.pgm", "not an image");
  std::ostringstream err;
  EXPECT_FALSE(kg::load_occupancy_grid(bad, 0.196, 0.65, 0, err));
  EXPECT_EQ(err.str().rfind("ERROR: failed to load map image " + bad + ": ", 0), 0u) << err.str();
}

TEST_F(ScratchFolder, RidgeMaskImageFile)
{
  const kr::Grid<std::uint8_t> mask = mask_of({"#..", ".#."});
  // The explicit length keeps the zero bytes. Set mask pixels are stored as 255, the others as 0.
  const std::string raster("\xff\x00\x00\x00\xff\x00", 6);
  const std::string file = "P5\n# raw Voronoi ridge mask\n3 2\n255\n" + raster;
  // 36 header bytes and 6 pixels; a raster cut at a zero byte would fail here rather than in the
  // cases below.
  ASSERT_EQ(file.size(), 42u);

  std::filesystem::create_directories(dir_ + "/existing");
  // Longer than the 42 bytes of the mask file, so leftovers of the old content would show.
  write("old.pgm", std::string(100, 'x'));
  struct Case
  {
    const char * what;
    std::string path;
    std::string written;
  };
  // A trailing separator or an existing folder means the default file name inside it; other paths
  // are taken as the file itself, with parents created as needed.
  const Case cases[] = {
    {"a file path", dir_ + "/mask.pgm", dir_ + "/mask.pgm"},
    {"dbg/ is created", dir_ + "/dbg/", dir_ + "/dbg/raw_voronoi.pgm"},
    {"existing folder without separator", dir_ + "/existing", dir_ + "/existing/raw_voronoi.pgm"},
    {"existing file overwritten", dir_ + "/old.pgm", dir_ + "/old.pgm"},
    {"missing parents", dir_ + "/a/b/m.pgm", dir_ + "/a/b/m.pgm"},
  };
  for (const Case & tc : cases) {
    std::ostringstream out;
    kg::write_binary_mask_pgm(mask, tc.path, out);
    EXPECT_EQ(read(tc.written), file) << tc.what;
    EXPECT_EQ(out.str(), "debug_raw_voronoi_pgm_written = " + tc.written + "\n") << tc.what;
  }

  // A file where a folder is needed: the error reaches the caller.
  std::ostringstream out;
  EXPECT_ANY_THROW(kg::write_binary_mask_pgm(mask, dir_ + "/old.pgm/inner.pgm", out));
  // The metric line must not appear for a file that was not written.
  EXPECT_EQ(out.str(), "");
}
