/*
 * Checks how a map description in YAML is read and how its image becomes a grid of free, occupied
 * and unknown cells. The fixture gives each of its tests a fresh temporary folder, into which the
 * test writes descriptions and images before calling the loaders. Loaders report through the
 * stream they are given and return an empty result on failure, so the tests check both the result
 * and the exact text. The grid tests without the fixture work on grey values in memory, covering
 * the limits between cell states and the inverted reading of an image.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "korvane_route_builders/map_description.hpp"

namespace kr = korvane_route_builders;
using korvane_common::Value;

namespace
{

// Prepares a folder with a one-pixel image at the top, another in a subfolder, and a directory
// named folder.pgm that stands where an image would be expected. Each test gets its own copy, so
// files written by one test cannot affect another.
class MapDescriptionTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/route_builders_map_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::mkdir((dir_ + "/sub").c_str(), 0700);
    ::mkdir((dir_ + "/folder.pgm").c_str(), 0700);
    write("site.pgm", "P5\n1 1\n255\n\xff");
    write("sub/site.pgm", "P5\n1 1\n255\n\xff");
  }

  void TearDown() override
  {
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Writes the text byte for byte, replacing an earlier file of that name, and returns the full
  // path. The temporary stream is destroyed at the end of its statement, so the file is closed
  // before a loader opens it. A subfolder in the name must already exist.
  std::string write(const std::string & name, const std::string & text)
  {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
};

// One message covers all three required fields, whichever of them is absent or empty.
const char * const kMissing =
  "ERROR: map yaml missing required fields (resolution, origin, image)\n";
const std::string kBadResolution = "ERROR: map resolution must be a positive finite number, got ";

}  // namespace

TEST_F(MapDescriptionTest, ReadsTheSixValues)
{
  struct Case
  {
    const char * what;
    std::string yaml;
    double resolution;
    Value origin;
    std::string image;  // relative to the test folder
    double free_thresh;
    double occupied_thresh;
    std::int64_t negate;
  };
  // The smallest description that loads. Cases append optional keys to it, so each line must keep
  // its newline.
  const std::string required = "image: site.pgm\nresolution: 0.05\norigin: [-10.0, -5.0, 0.0]\n";
  const Value origin = Value::array({-10.0, -5.0, 0.0});
  // Without usable optional keys the expected values are 0.196, 0.65 and 0. A threshold stored as
  // zero or null counts as not given, whereas quoted numbers are converted.
  const std::vector<Case> cases = {
    {"all keys", required + "negate: 1\noccupied_thresh: 0.7\nfree_thresh: 0.25\nmode: trinary\n",
      0.05, origin, "site.pgm", 0.25, 0.7, 1},
    {"defaults", required, 0.05, origin, "site.pgm", 0.196, 0.65, 0},
    {"stored zero thresholds take the defaults", required + "free_thresh: 0\noccupied_thresh: 0.0\n",
      0.05, origin, "site.pgm", 0.196, 0.65, 0},
    {"null thresholds take the defaults", required + "free_thresh: ~\noccupied_thresh:\n", 0.05,
      origin, "site.pgm", 0.196, 0.65, 0},
    {"quoted resolution", "image: site.pgm\nresolution: '0.05'\norigin: [1, 2]\n", 0.05,
      Value::array({1, 2}), "site.pgm", 0.196, 0.65, 0},
    {"the finest resolution taken", "image: site.pgm\nresolution: 1e-6\norigin: [0, 0]\n", 1e-6,
      Value::array({0, 0}), "site.pgm", 0.196, 0.65, 0},
    {"negate as a real, cut toward zero", required + "negate: 1.9\n", 0.05, origin, "site.pgm",
      0.196, 0.65, 1},
    {"negate as text and as a boolean", required + "negate: '0'\n", 0.05, origin, "site.pgm",
      0.196, 0.65, 0},
    {"negate yes", required + "negate: yes\n", 0.05, origin, "site.pgm", 0.196, 0.65, 1},
    {"threshold as text", required + "free_thresh: '0.3'\n", 0.05, origin, "site.pgm", 0.3, 0.65,
      0},
    {"image in a subfolder", "image: sub/site.pgm\nresolution: 0.05\norigin: [0, 0]\n", 0.05,
      Value::array({0, 0}), "sub/site.pgm", 0.196, 0.65, 0},
  };
  for (const Case & tc : cases) {
    const std::string path = write("site.yaml", tc.yaml);
    std::ostringstream err;
    const auto description = kr::load_map_yaml(path, err);
    // Fatal on purpose: the lines below dereference the result, which is empty after a failed
    // load.
    ASSERT_TRUE(description) << tc.what << ": " << err.str();
    EXPECT_EQ(err.str(), "") << tc.what;
    EXPECT_EQ(description->resolution, tc.resolution) << tc.what;
    EXPECT_EQ(description->origin, tc.origin) << tc.what;
    EXPECT_EQ(description->image_path, dir_ + "/" + tc.image) << tc.what;
    EXPECT_EQ(description->free_thresh, tc.free_thresh) << tc.what;
    EXPECT_EQ(description->occupied_thresh, tc.occupied_thresh) << tc.what;
    EXPECT_EQ(description->negate, tc.negate) << tc.what;
  }
}

TEST_F(MapDescriptionTest, EveryFailureWritesOneErrorLine)
{
  struct Case
  {
    const char * what;
    std::string yaml;
    std::string line;  // the whole line, or its start when `prefix_only`
    bool prefix_only;
  };
  const std::string read_failure = "ERROR: failed to read map yaml ";
  // The kind of failure depends on the field: the text abc as a resolution counts as a missing
  // field, but as a threshold it is a read failure. In the alias case every level repeats the one
  // before ten times, from 10 items at a to 10^9 at i, and the load must end in an error line
  // instead of expanding them.
  const std::vector<Case> cases = {
    {"empty file", "", kMissing, false},
    {"only a comment", "# nothing here\n", kMissing, false},
    {"text resolution", "image: site.pgm\nresolution: abc\norigin: [0, 0]\n", kMissing, false},
    {"no resolution", "image: site.pgm\norigin: [0, 0]\n", kMissing, false},
    // A resolution that reads as a number but places no pixel anywhere usable.
    {"zero resolution", "image: site.pgm\nresolution: 0\norigin: [0, 0]\n",
      kBadResolution + "0.0\n", false},
    {"negative resolution", "image: site.pgm\nresolution: -0.05\norigin: [0, 0]\n",
      kBadResolution + "-0.05\n", false},
    {"resolution below a micrometre", "image: site.pgm\nresolution: 9.99e-7\norigin: [0, 0]\n",
      kBadResolution + "9.99e-07\n", false},
    {"false resolution", "image: site.pgm\nresolution: false\norigin: [0, 0]\n",
      kBadResolution + "0.0\n", false},
    {"NaN resolution", "image: site.pgm\nresolution: .nan\norigin: [0, 0]\n",
      kBadResolution + "nan\n", false},
    {"infinite resolution", "image: site.pgm\nresolution: '-inf'\norigin: [0, 0]\n",
      kBadResolution + "-inf\n", false},
    // The missing field is told first.
    {"zero resolution, no origin", "image: site.pgm\nresolution: 0\n", kMissing, false},
    {"empty origin", "image: site.pgm\nresolution: 0.05\norigin: []\n", kMissing, false},
    {"no origin", "image: site.pgm\nresolution: 0.05\n", kMissing, false},
    {"empty image", "image: ''\nresolution: 0.05\norigin: [0, 0]\n", kMissing, false},
    {"no image", "resolution: 0.05\norigin: [0, 0]\n", kMissing, false},
    {"syntax error", "image: [site.pgm\nresolution: 0.05\n", read_failure, true},
    {"two documents", "image: site.pgm\n---\nresolution: 0.05\n", read_failure, true},
    {"alias bomb", "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\nc: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\ne: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\ng: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\nh: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\ni: &i [*h, *h, *h, *h, *h, *h, *h, *h, *h, *h]\nimage: site.pgm\nresolution: 0.05\norigin: *i\n",
      read_failure, true},
    {"top level is a list", "- image\n- site.pgm\n", read_failure, true},
    {"null negate", "image: site.pgm\nresolution: 0.05\norigin: [0, 0]\nnegate: ~\n",
      read_failure, true},
    {"text threshold", "image: site.pgm\nresolution: 0.05\norigin: [0, 0]\nfree_thresh: abc\n",
      read_failure, true},
    {"image not a text", "image: [a, b]\nresolution: 0.05\norigin: [0, 0]\n", read_failure,
      true},
    {"image missing", "image: gone.pgm\nresolution: 0.05\norigin: [0, 0]\n",
      "ERROR: map image not found: " + dir_ + "/gone.pgm\n", false},
    {"image is a folder", "image: folder.pgm\nresolution: 0.05\norigin: [0, 0]\n",
      "ERROR: map image not found: " + dir_ + "/folder.pgm\n", false},
  };
  for (const Case & tc : cases) {
    const std::string path = write("site.yaml", tc.yaml);
    std::ostringstream err;
    EXPECT_FALSE(kr::load_map_yaml(path, err)) << tc.what;
    const std::string text = err.str();
    // The YAML cases include parser errors, whose description must also fit on the single line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << tc.what << ": " << text;
    if (tc.prefix_only) {
      // rfind with position 0 matches only at the start, so this is a prefix test.
      EXPECT_EQ(text.rfind(tc.line + path + ": ", 0), 0u) << tc.what << ": " << text;
      // The 3 stands for the colon, the space and the final newline; anything longer means that
      // some description follows the path.
      EXPECT_GT(text.size(), tc.line.size() + path.size() + 3) << "no description: " << tc.what;
    } else {
      EXPECT_EQ(text, tc.line) << tc.what;
    }
  }

  // A description file that does not exist is reported with the same prefix as one that cannot be
  // parsed.
  std::ostringstream err;
  EXPECT_FALSE(kr::load_map_yaml(dir_ + "/none.yaml", err));
  EXPECT_EQ(err.str().rfind(read_failure + dir_ + "/none.yaml: ", 0), 0u) << err.str();
}

TEST_F(MapDescriptionTest, ImagePathIsJoinedToTheDescriptionFolder)
{
  const std::string absolute = dir_ + "/site.pgm";
  std::ostringstream err;
  // An absolute image path is kept as it is, without the description's folder in front.
  auto description = kr::load_map_yaml(
    write("abs.yaml", "image: " + absolute + "\nresolution: 1\norigin: [0, 0]\n"), err);
  ASSERT_TRUE(description) << err.str();
  EXPECT_EQ(description->image_path, absolute);

  // A description named without a folder leaves the image relative to the working folder.
  write("bare.yaml", "image: site.pgm\nresolution: 1\norigin: [0, 0]\n");
  // The working folder belongs to the whole process, so it is saved here and must be put back for
  // the tests that follow.
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  description = kr::load_map_yaml("bare.yaml", err);
  // Restored before the result is checked, because a failing ASSERT_TRUE returns at once and would
  // leave the process in the temporary folder.
  ASSERT_EQ(::chdir(saved), 0);
  ASSERT_TRUE(description) << err.str();
  EXPECT_EQ(description->image_path, "site.pgm");
}

// Grey values are scaled to 0..1 before they are classified: 0 becomes an occupied 1.0, 255 a free
// 0.0, and 128 / 255 = 0.502 falls between the limits and becomes 0.5.
TEST(OccupancyGrid, GreyValuesBecomeFreeOccupiedOrUnknown)
{
  kr::Grid<std::uint8_t> grey(2, 2);
  grey(0, 0) = 0;
  grey(0, 1) = 128;
  grey(1, 0) = 255;
  grey(1, 1) = 255;
  const kr::OccupancyGrid grid = kr::occupancy_from_grey(grey);
  EXPECT_EQ(std::vector<float>(grid.cells.values().begin(), grid.cells.values().end()),
    (std::vector<float>{1.0f, 0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(grid.width, 2);
  EXPECT_EQ(grid.height, 2);
  EXPECT_EQ(grid.pixel_min, 0.0f);
  EXPECT_EQ(grid.pixel_max, 1.0f);
  EXPECT_EQ(grid.free_cells, 2u);
  EXPECT_EQ(grid.occupied_cells, 1u);
  EXPECT_EQ(grid.unknown_cells, 1u);

  struct Case
  {
    int grey;
    float cell;
  };
  // The pairs straddle the limits 0.9 and 0.1: 230 / 255 = 0.902 is free and 229 / 255 = 0.898 is
  // unknown, while 26 / 255 = 0.102 is unknown and 25 / 255 = 0.098 is occupied.
  for (const Case & tc : {Case{255, 0.0f}, Case{230, 0.0f}, Case{229, 0.5f}, Case{128, 0.5f},
      Case{26, 0.5f}, Case{25, 1.0f}, Case{0, 1.0f}})
  {
    kr::Grid<std::uint8_t> one(1, 1, static_cast<std::uint8_t>(tc.grey));
    EXPECT_EQ(kr::occupancy_from_grey(one).cells(0, 0), tc.cell) << "grey " << tc.grey;
  }
}

// With negate the image is inverted before anything else, so every grey value of an inverted
// image gives the cell its plain value gives, whatever the limits (a limit that a grey value
// meets exactly included: 0.8 is 204 / 255), and the pixel range is that of the plain image.
TEST(OccupancyGrid, NegateReadsTheInvertedImageAsThePlainOne)
{
  // One row holding each possible grey value once, so the comparison covers the full 8-bit range.
  kr::Grid<std::uint8_t> plain(1, 256);
  kr::Grid<std::uint8_t> inverted(1, 256);
  for (int g = 0; g < 256; ++g) {
    plain(0, g) = static_cast<std::uint8_t>(g);
    inverted(0, g) = static_cast<std::uint8_t>(255 - g);
  }
  // The last rule puts its limits on the neighbouring grey values 250 and 249, so no grey value
  // lies between them and a rounding difference after inversion would change a cell.
  const kr::GreyClassification rules[] = {
    {}, {0.8f, 0.35f, false}, {static_cast<float>(1.0 - 0.2), static_cast<float>(1.0 - 0.65),
      false}, {250.0f / 255.0f, 249.0f / 255.0f, false}};
  for (const kr::GreyClassification & rule : rules) {
    SCOPED_TRACE(std::to_string(rule.free_at_least) + " / " +
      std::to_string(rule.occupied_at_most));
    // Only the flag differs from the plain rule. The limits keep their values because the pixels
    // are inverted, not the limits.
    kr::GreyClassification negated = rule;
    negated.negate = true;
    const kr::OccupancyGrid expected = kr::occupancy_from_grey(plain, rule);
    const kr::OccupancyGrid read = kr::occupancy_from_grey(inverted, negated);
    EXPECT_EQ(read.cells.values(), expected.cells.values());
    EXPECT_EQ(read.free_cells, expected.free_cells);
    EXPECT_EQ(read.occupied_cells, expected.occupied_cells);
    EXPECT_EQ(read.unknown_cells, expected.unknown_cells);
    EXPECT_EQ(read.pixel_min, expected.pixel_min);
    EXPECT_EQ(read.pixel_max, expected.pixel_max);
    // And the plain image read with negate is the inverted one.
    EXPECT_EQ(kr::occupancy_from_grey(plain, negated).cells.values(),
      kr::occupancy_from_grey(inverted, rule).cells.values());
  }
  // The free-space and skeleton builders' rule takes only negate from a description: any
  // value but 0 inverts, and the thresholds stay fixed.
  kr::MapDescription description;
  // Chosen to differ from the fixed 0.9 and 0.1, so a threshold taken over from the description
  // would show up below.
  description.free_thresh = 0.5;
  description.occupied_thresh = 0.9;
  for (const std::int64_t negate : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2},
      std::int64_t{-1}})
  {
    description.negate = negate;
    const kr::GreyClassification rule = kr::fixed_thresholds(description);
    EXPECT_EQ(rule.negate, negate != 0) << negate;
    EXPECT_EQ(rule.free_at_least, 0.9f) << negate;
    EXPECT_EQ(rule.occupied_at_most, 0.1f) << negate;
  }
}

TEST_F(MapDescriptionTest, LoadingTheGridWritesFiveMetricLines)
{
  cv::Mat image(2, 2, CV_8UC1);
  image.at<std::uint8_t>(0, 0) = 0;
  image.at<std::uint8_t>(0, 1) = 128;
  image.at<std::uint8_t>(1, 0) = 255;
  image.at<std::uint8_t>(1, 1) = 255;
  // PGM and PNG store 8-bit grey without loss, so the loader sees exactly the values set above.
  ASSERT_TRUE(cv::imwrite(dir_ + "/map.pgm", image));
  std::ostringstream diagnostics;
  const auto grid = kr::load_occupancy_grid(dir_ + "/map.pgm", diagnostics);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->cells(0, 0), 1.0f);
  EXPECT_EQ(
    diagnostics.str(),
    "image_pixel_min = 0\nimage_pixel_max = 1\nfree_cells = 2\noccupied_cells = 1\n"
    "unknown_cells = 1\n");

  // Three rows by four columns give 12 free cells. Counts of zero must still be printed.
  cv::Mat white(3, 4, CV_8UC1, cv::Scalar(255));
  ASSERT_TRUE(cv::imwrite(dir_ + "/white.png", white));
  std::ostringstream white_lines;
  const auto all_free = kr::load_occupancy_grid(dir_ + "/white.png", white_lines);
  ASSERT_TRUE(all_free);
  EXPECT_EQ(all_free->free_cells, 12u);
  EXPECT_NE(white_lines.str().find("occupied_cells = 0\n"), std::string::npos);

  // One file exists but cannot be decoded and the other does not exist. Both must give an empty
  // result and one error line that names the path, with no metric lines beside it.
  for (const std::string & bad : {write("junk.pgm", "not an image"), dir_ + "/missing.png"}) {
    std::ostringstream err;
    EXPECT_FALSE(kr::load_occupancy_grid(bad, err));
    const std::string text = err.str();
    EXPECT_EQ(text.rfind("ERROR: failed to load map image " + bad + ": ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}
