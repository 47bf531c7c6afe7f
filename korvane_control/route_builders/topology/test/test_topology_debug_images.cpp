/*
 * Checks the debug image writers through the files they leave in a scratch folder: the path they
 * build, the exact bytes of the binary PGM (header, comment line, one byte per pixel) and the
 * metric line that reports the path. A failed write must throw and report no metric.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "korvane_topology/debug_images.hpp"
#include "topology_fixtures.hpp"

namespace kr = korvane_route_builders;
namespace kt = korvane_topology;
using topology_test::mask_of;
using topology_test::ScratchFolder;

TEST(DebugImagePath, JoinsWithOneSeparatorAndExpandsHome)
{
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  struct Case
  {
    std::string folder;
    std::string expected;
  };
  // The tilde stands for the home folder only at the start of the path; in "x~/dbg" it is an
  // ordinary character.
  const std::vector<Case> cases = {
    {"out", "out/raw_voronoi.pgm"},
    {"out/", "out/raw_voronoi.pgm"},
    {"/a/b", "/a/b/raw_voronoi.pgm"},
    {"~/dbg", home + "/dbg/raw_voronoi.pgm"},
    {"x~/dbg", "x~/dbg/raw_voronoi.pgm"},
  };
  for (const Case & tc : cases) {
    EXPECT_EQ(kt::resolve_debug_pgm_path(tc.folder, "raw_voronoi.pgm"), tc.expected) << tc.folder;
  }
}

TEST_F(ScratchFolder, MaskImageBytesAndMetricLine)
{
  const kr::Grid<std::uint8_t> mask = mask_of({"#.#", "..#"});
  // The test does not create these nested folders, so the writer has to.
  const std::string folder = dir_ + "/one/two/three";
  std::ostringstream metrics;
  kt::write_binary_mask_pgm(mask, folder, metrics);
  const std::string path = folder + "/raw_voronoi.pgm";
  const std::string header = "P5\n# raw Voronoi ridge mask\n3 2\n255\n";
  // The explicit length 6 (3 x 2 pixels) is needed because the zero bytes would otherwise end the
  // string early. Rows follow top to bottom: ff 00 ff, then 00 00 ff.
  EXPECT_EQ(read(path), header + std::string("\xff\x00\xff\x00\x00\xff", 6));
  EXPECT_EQ(std::filesystem::file_size(path), header.size() + 6);
  EXPECT_EQ(metrics.str(), "debug_raw_voronoi_pgm_written = " + path + "\n");

  // A second run overwrites; another name, metric and comment go where they are asked to.
  std::ostringstream again;
  kt::write_binary_mask_pgm(mask_of({"#"}), folder, again, "trace.pgm", "trace_written", "trace");
  EXPECT_EQ(read(folder + "/trace.pgm"), "P5\n# trace\n1 1\n255\n\xff");
  EXPECT_EQ(again.str(), "trace_written = " + folder + "/trace.pgm\n");
}

TEST_F(ScratchFolder, InflatedMapIsWhiteBelowHalf)
{
  kr::Grid<float> grid(1, 4, 0.0f);
  // Exactly 0.5 is already black; 0.49 is still white.
  grid(0, 1) = 0.5f;
  grid(0, 2) = 0.49f;
  grid(0, 3) = 1.0f;
  std::ostringstream metrics;
  kt::write_inflated_map_pgm(grid, dir_ + "/out/", metrics);
  const std::string path = dir_ + "/out/inflated_map.pgm";
  // 40 is 36 header bytes plus 4 pixels; change it along with the comment text.
  EXPECT_EQ(read(path), std::string("P5\n# inflated occupancy map\n4 1\n255\n\xff\x00\xff\x00", 40));
  EXPECT_EQ(metrics.str(), "debug_inflated_map_pgm_written = " + path + "\n");
}

TEST_F(ScratchFolder, UnwritableFolderThrowsWithoutAMetricLine)
{
  // A regular file stands where the folder should be, so neither it nor a folder below it can be
  // used.
  const std::string file = write("plain", "x");
  std::ostringstream metrics;
  EXPECT_THROW(kt::write_binary_mask_pgm(mask_of({"#"}), file, metrics), std::exception);
  EXPECT_THROW(kt::write_inflated_map_pgm(kr::Grid<float>(1, 1), file + "/deeper", metrics),
    std::exception);
  EXPECT_EQ(metrics.str(), "");
}
