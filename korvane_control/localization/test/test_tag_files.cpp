// The map description line readers, the tag map reader and the tag size and family reader,
// over files written by each test.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "korvane_localization/map_description_lines.hpp"
#include "korvane_localization/tag_map.hpp"
#include "../../test_support/scatter_fixtures.hpp"

using namespace korvane_localization;
using scatter_test::TempFolder;
using scatter_test::write_text;

namespace
{

// Each test writes small files into a fresh temporary folder, runs a reader on them and compares
// the result with a table of texts and expected values. Two kinds of reading are held against each
// other: the full YAML reading, and a plainer line parser that the full reading falls back to on
// some failures and that tests also call directly. The map description supplies the resolution,
// origin and image height that turn a tag's pixels into metres, so the tag map cases depend on the
// rules set by the description cases. Missing files and bytes that are not UTF-8 give empty
// results here, not errors.
constexpr double kPi = 3.14159265358979323846;

// The comment line sits between the magic number and the sizes, so a reader that does not skip it
// cannot find 480, the second number of the header.
const char * const kHeader480 = "P5\n# made by hand\n640 480\n255\n";

}  // namespace

TEST(MapDescriptionLines, ScalarLines)
{
  TempFolder folder;
  struct Case
  {
    const char * name;
    std::string text;
    std::optional<double> resolution;
    // No value means no origin line was taken. An empty vector means a line was there but held no
    // numbers, as with the block list below.
    std::optional<std::vector<double>> origin;
  };
  // In "x+-1.5.5e+3e,7E5 .e1" the plus has no digit after it, so the first number is -1.5. The
  // search goes on where that ended: .5e+3 is 500, 7E5 is 700000, and the 1 at the end would be a
  // fourth. A resolution that does not convert stops the reading where it stands: the origin
  // before it stays and the one after it is not seen.
  const std::vector<Case> cases = {
    {"plain description",
      "image: map.pgm\nresolution: 0.05\norigin: [-10.0, -10.0, 0.0]\nnegate: 0\n",
      0.05, std::vector<double>{-10.0, -10.0, 0.0}},
    {"first three numbers", "origin: [1e-3, +2, .5, 7]\n", std::nullopt,
      std::vector<double>{0.001, 2.0, 0.5}},
    {"block list origin", "origin:\n  - 1.0\n  - 2.0\nresolution: 0.1\n", 0.1,
      std::vector<double>{}},
    {"commented resolution ends reading",
      "origin: [1, 2, 0]\nresolution: 0.05 # metres\norigin: [5, 6, 0]\n", std::nullopt,
      std::vector<double>{1.0, 2.0, 0.0}},
    {"blank before the colon", "resolution : 0.1\n  origin: [3, 4]\n", std::nullopt,
      std::vector<double>{3.0, 4.0}},
    {"later resolution replaces", "resolution: 0.1\n# resolution: 7\nresolution: 0.2\n", 0.2,
      std::nullopt},
    {"carriage returns", "resolution: 0.1\r\norigin: [1, 2]\r", 0.1,
      std::vector<double>{1.0, 2.0}},
    {"numbers found left to right", "origin: x+-1.5.5e+3e,7E5 .e1\n", std::nullopt,
      std::vector<double>{-1.5, 500.0, 700000.0}},
    {"signs and points without digits", "origin: [+, -., 1., e7]\n", std::nullopt,
      std::vector<double>{1.0, 7.0}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    write_text(folder / "map.yaml", c.text);
    const MapScalars scalars = read_scalar_yaml(folder / "map.yaml");
    EXPECT_EQ(scalars.resolution, c.resolution);
    EXPECT_EQ(scalars.origin, c.origin);
  }
  // The byte 0xff cannot occur in UTF-8. It comes after two good lines, yet both are given up: the
  // file is taken whole or not at all.
  write_text(folder / "bad.yaml", "resolution: 0.1\norigin: [1, 2]\n\xff\n");
  const MapScalars not_utf8 = read_scalar_yaml(folder / "bad.yaml");
  EXPECT_FALSE(not_utf8.resolution);
  EXPECT_FALSE(not_utf8.origin);
  const MapScalars missing = read_scalar_yaml(folder / "missing.yaml");
  EXPECT_FALSE(missing.resolution);
  EXPECT_FALSE(missing.origin);
}

// The origin's numbers are those the pattern below finds, searched left to right: the pattern
// the reader once used, kept here as the reference on short values.
TEST(MapDescriptionLines, OriginNumbersAreThoseThePatternFinds)
{
  TempFolder folder;
  // The form with a point is tried before bare digits, so "5.5" is one number and not 5 followed
  // by .5. For "5." the first form fails and the second gives 5.
  const std::regex number(R"([-+]?(?:\d*\.\d+|\d+)(?:[eE][-+]?\d+)?)");
  // Nearly all signs, points, exponent letters and digits, so that short random values are often
  // almost numbers. The x, blank and comma break them up.
  const std::string alphabet = "-+.e5E0 x,";
  // The fixed seed draws the same values on each run, so a failing value comes back when the test
  // is repeated.
  std::mt19937 rng(62);
  for (int i = 0; i < 2000; ++i) {
    std::string value;
    for (std::size_t n = rng() % 10; n > 0; --n) {
      value += alphabet[rng() % alphabet.size()];
    }
    // Stays empty when the pattern finds nothing. The reader must then give an empty vector too:
    // an origin without a value would not compare equal.
    std::vector<double> expected;
    for (auto it = std::sregex_iterator(value.begin(), value.end(), number);
      it != std::sregex_iterator() && expected.size() < 3; ++it)
    {
      expected.push_back(std::stod(it->str()));
    }
    write_text(folder / "map.yaml", "origin: " + value + "\n");
    ASSERT_EQ(read_scalar_yaml(folder / "map.yaml").origin, expected) << value;
  }
  // An origin line of a million numbers gives the first three.
  std::string many = "origin: [";
  // Each round adds 8 characters, so the line passes 2^20 characters with about 131,000 numbers on
  // it.
  while (many.size() < (std::size_t{1} << 20)) {
    many += "-1.5e0, ";
  }
  write_text(folder / "map.yaml", many + "2]\n");
  EXPECT_EQ(
    read_scalar_yaml(folder / "map.yaml").origin, (std::vector<double>{-1.5, -1.5, -1.5}));
}

TEST(MapDescriptionLines, ImageHeight)
{
  TempFolder folder;
  // The descriptions and images share a subfolder, so a relative image path resolves only if it is
  // taken from the description's own folder.
  std::filesystem::create_directory(folder.path() / "maps");
  write_text(folder / "maps/site.pgm", kHeader480);
  write_text(folder / "maps/one_line.pgm", "P5 640 480 255\n");
  write_text(folder / "maps/short.pgm", "P5\n640\n");
  // The quotes are part of this file's name. Its height of 2, against 480 for site.pgm, shows
  // which of the two was opened.
  write_text(folder / "maps/'site.pgm'", "P5 1 2 255\n");
  const std::string absolute = folder / "maps/site.pgm";
  struct Case
  {
    const char * name;
    std::string description;
    std::optional<std::int64_t> height;
  };
  // The first image line decides, even when its file gives no height, whereas a later resolution
  // line replaces an earlier one.
  const std::vector<Case> cases = {
    {"relative, comment in the header", "image: site.pgm\n", 480},
    {"header on one line", "image: one_line.pgm\n", 480},
    {"double quotes", "resolution: 0.05\nimage: \"site.pgm\"\n", 480},
    {"single quotes stay in the path", "image: 'site.pgm'\n", 2},
    {"absolute path", "image: " + absolute + "\n", 480},
    {"header ends after the width", "image: short.pgm\n", std::nullopt},
    {"image file missing", "image: gone.pgm\n", std::nullopt},
    {"no image line", "resolution: 0.05\n", std::nullopt},
    {"empty image path", "image: \"\"\n", std::nullopt},
    {"first image line counts", "image: short.pgm\nimage: site.pgm\n", std::nullopt},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    write_text(folder / "maps/site.yaml", c.description);
    EXPECT_EQ(pgm_height_from_yaml(folder / "maps/site.yaml"), c.height);
  }
  // The single-quoted name above only resolves because such a file exists; without it the
  // quotes make the image unreadable.
  std::filesystem::remove(folder.path() / "maps/'site.pgm'");
  write_text(folder / "maps/site.yaml", "image: 'site.pgm'\n");
  EXPECT_EQ(pgm_height_from_yaml(folder / "maps/site.yaml"), std::nullopt);
}

// A map of 640 by 200 pixels at 0.05 m with its origin at (-10, -5). Image rows count down from
// the top and map y counts up, so with the height known a pixel y becomes -5 + (199 - y) * 0.05.
class TagMapTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    write_text(folder_ / "map.pgm", "P5\n640 200\n255\n");
    write_text(
      folder_ / "map.yaml",
      "image: map.pgm\nresolution: 0.05\norigin: [-10.0, -5.0, 0.0]\n");
    // Same scale and origin but no image, hence no height: a difference from map.yaml's results
    // comes from the flip alone.
    write_text(folder_ / "no_image.yaml", "resolution: 0.05\norigin: [-10.0, -5.0, 0.0]\n");
  }

  // Takes the whole path: the YAML reading first, then the line parser where that reading hands
  // over. Each call overwrites the same tag file.
  TagMapReading read(const std::string & text, const std::string & map = "map.yaml")
  {
    write_text(folder_ / "site.tags.yaml", text);
    return read_tag_map(folder_ / "site.tags.yaml", folder_ / map);
  }

  // Goes straight to the line parser, so its own rules show even on text the YAML reading would
  // accept. The geometry must be worked out first, as this parser takes it ready made.
  TagMapReading read_lines(const std::string & text)
  {
    write_text(folder_ / "site.tags.yaml", text);
    return read_tag_map_lines(folder_ / "site.tags.yaml", map_geometry_from_yaml(folder_ / "map.yaml"));
  }

  static std::vector<std::int64_t> ids(const TagMapReading & reading)
  {
    std::vector<std::int64_t> out;
    for (const auto & [id, pose] : reading.tags) {
      out.push_back(id);
    }
    return out;
  }

  // The test framework builds a new fixture for each test, so files do not carry over from one
  // test to the next.
  TempFolder folder_;
};

// Pixel (100, 50) gives x = -10 + 100 * 0.05 = -5 and, flipped, y = -5 + (199 - 50) * 0.05 = 2.45.
// Unflipped, y = -5 + 50 * 0.05 = -2.5.
TEST_F(TagMapTest, PixelsToMapFrame)
{
  const std::string entry = "tags:\n  - id: 3\n    x: 100\n    y: 50\n    theta: 90\n";
  const TagMapReading flipped = read(entry);
  ASSERT_EQ(ids(flipped), (std::vector<std::int64_t>{3}));
  EXPECT_DOUBLE_EQ(flipped.tags.at(3).x, -5.0);
  EXPECT_DOUBLE_EQ(flipped.tags.at(3).y, 2.45);
  EXPECT_DOUBLE_EQ(flipped.tags.at(3).yaw, kPi / 2);

  const TagMapReading unflipped = read(entry, "no_image.yaml");
  EXPECT_DOUBLE_EQ(unflipped.tags.at(3).x, -5.0);
  EXPECT_DOUBLE_EQ(unflipped.tags.at(3).y, -2.5);

  // A missing description gives resolution 0.05 and origin (0, 0), unflipped.
  const TagMapReading defaults = read(entry, "missing.yaml");
  EXPECT_DOUBLE_EQ(defaults.tags.at(3).x, 5.0);
  EXPECT_DOUBLE_EQ(defaults.tags.at(3).y, 2.5);

  // An origin of one number is dropped whole: x is 100 * 0.1 = 10 and not 17. The resolution
  // beside it still counts.
  write_text(folder_ / "short_origin.yaml", "resolution: 0.1\norigin: [7]\n");
  const TagMapReading short_origin = read(entry, "short_origin.yaml");
  EXPECT_DOUBLE_EQ(short_origin.tags.at(3).x, 10.0);
  EXPECT_DOUBLE_EQ(short_origin.tags.at(3).y, 5.0);
}

TEST_F(TagMapTest, FullReading)
{
  struct Case
  {
    const char * name;
    std::string text;
    std::vector<std::int64_t> ids;
    std::vector<double> yaws;
  };
  // The leading zero makes 010 octal, hence tag 8. In the case without a tags key the line parser
  // would have found tag 1, so the empty result shows it did not run. An x of abc sends the whole
  // file to the line parser, which drops that entry and keeps tag 1.
  const std::vector<Case> cases = {
    {"theta over yaw, yaw alone, neither",
      "tags:\n  - {id: 1, x: 0, y: 0, theta: 90, yaw: 45}\n  - {id: 2, x: 0, y: 0, yaw: 180}\n"
      "  - {id: 3, x: 0, y: 0}\n", {1, 2, 3}, {kPi / 2, kPi, 0.0}},
    {"later duplicate wins", "tags:\n  - {id: 5, x: 0, y: 0, theta: 10}\n"
      "  - {id: 5, x: 0, y: 0, theta: 20}\n", {5}, {20 * kPi / 180}},
    {"YAML 1.1 typing", "tags:\n  - {id: 010, x: 1e3, y: '2', theta: \"30\"}\n", {8},
      {30 * kPi / 180}},
    {"bare list", "- {id: 4, x: 1, y: 2}\n", {4}, {0.0}},
    {"entries without id, x or y and non-mappings skipped",
      "tags:\n  - {x: 1, y: 2}\n  - {id: 6, y: 2}\n  - 7\n  - {id: 9, x: 1, y: 2}\n", {9}, {0.0}},
    {"no tags key: the line parser is not run",
      "tag_size: 0.16\nother:\n  - id: 1\n    x: 2\n    y: 3\n", {}, {}},
    {"empty document", "", {}, {}},
    {"tags with no value: line parser", "tags:\nother:\n  - id: 4\n    x: 10\n    y: 20\n", {4},
      {0.0}},
    {"rejected block layout: line parser",
      "tags:\n  - id: 1\n    x: 10\n    y: 20\n  - id: 2\n    x: 5\n    y: 6\n   bad: [\n",
      {1, 2}, {0.0, 0.0}},
    {"one bad x: line parser keeps the others",
      "tags:\n  - id: 1\n    x: 10\n    y: 20\n  - id: 2\n    x: abc\n    y: 5\n", {1}, {0.0}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const TagMapReading reading = read(c.text);
    // Stops the test on a mismatch, which keeps the index into yaws below within its range.
    ASSERT_EQ(ids(reading), c.ids);
    std::size_t i = 0;
    for (const auto & [id, pose] : reading.tags) {
      EXPECT_DOUBLE_EQ(pose.yaw, c.yaws[i++]) << id;
    }
    // Entries lacking a key or holding text that is no number are left out without being counted.
    // The count is for numbers that are not finite or do not fit, as the next two tests show.
    EXPECT_EQ(reading.skipped_entries, 0u);
  }
  const TagMapReading typed = read("tags:\n  - {id: 010, x: 1e3, y: 0}\n", "missing.yaml");
  EXPECT_DOUBLE_EQ(typed.tags.at(8).x, 50.0);
  EXPECT_TRUE(read("tags: []\n").tags.empty());
  EXPECT_TRUE(read_tag_map(folder_ / "gone.tags.yaml", folder_ / "map.yaml").tags.empty());
}

// A tag pose that is not finite would pass every later jump gate and keep map to odom NaN:
// such entries are left out, counted, and the others kept.
TEST_F(TagMapTest, NonFiniteEntriesAreSkippedAlone)
{
  struct Case
  {
    const char * name;
    std::string text;
  };
  // The middle of three block entries carries the bad value.
  const auto three = [](const std::string & middle) {
      return "tags:\n  - id: 1\n    x: 1\n    y: 2\n  - " + middle +
             "\n  - id: 3\n    x: 1\n    y: 2\n";
    };
  // Both spellings, plain nan and YAML's .nan, have to be caught, and theta as well as the
  // position. Tag 3 comes after the bad entry and shows that reading goes on past it.
  const std::vector<Case> cases = {
    {"id nan as text", three("id: nan\n    x: 1\n    y: 2")},
    {"id .nan", three("id: .nan\n    x: 1\n    y: 2")},
    {"x .nan", three("id: 2\n    x: .nan\n    y: 2")},
    {"theta .inf", three("id: 2\n    x: 1\n    y: 2\n    theta: .inf")},
    {"y inf as text", three("id: 2\n    x: 1\n    y: inf")},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const TagMapReading reading = read(c.text);
    EXPECT_EQ(ids(reading), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(reading.skipped_entries, 1u);
  }
}

TEST_F(TagMapTest, LineParser)
{
  struct Case
  {
    const char * name;
    std::string text;
    std::vector<std::int64_t> ids;
    std::size_t skipped;
  };
  // Values here are stricter than in YAML: a comment after y or single quotes around x leave the
  // key unread, and its entry is lost uncounted. A fractional id is cut, 7.9 to 7. An id of 1e30
  // is far beyond the 64-bit limit of about 9.2e18, so it is skipped and counted.
  const std::vector<Case> cases = {
    {"block layout", "tags:\n  - id: 1\n    x: 10\n    y: 20\n  - id: 2\n    x: 5\n    y: 6\n",
      {1, 2}, 0},
    {"comment after y", "- id: 1\n  x: 10\n  y: 20 # corner\n- id: 2\n  x: 5\n  y: 6\n", {2}, 0},
    {"commented key line", "- id: 1\n  x: 10\n  #y: 20\n", {}, 0},
    {"double quoted x", "- id: 1\n  x: \"10\"\n  y: 20\n", {1}, 0},
    {"single quoted x", "- id: 1\n  x: '10'\n  y: 20\n", {}, 0},
    {"id 7.9 is tag 7", "- id: 7.9\n  x: 10\n  y: 20\n", {7}, 0},
    {"id nan skipped alone", "- id: 1\n  x: 1\n  y: 1\n- id: nan\n  x: 1\n  y: 1\n"
      "- id: 3\n  x: 1\n  y: 1\n", {1, 3}, 1},
    {"id beyond the integer range skipped alone", "- id: 1e30\n  x: 1\n  y: 1\n- id: 3\n"
      "  x: 1\n  y: 1\n", {3}, 1},
    {"keys before the first entry line", "id: 4\nx: 1\ny: 2\n- id: 5\n  x: 1\n  y: 2\n", {4, 5},
      0},
    {"one-line braces not understood", "- {id: 1, x: 2, y: 3}\n", {}, 0},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const TagMapReading reading = read_lines(c.text);
    EXPECT_EQ(ids(reading), c.ids);
    EXPECT_EQ(reading.skipped_entries, c.skipped);
  }
  const TagMapReading quoted = read_lines("- id: 1\n  x: \"10\"\n  y: 20\n  theta: \"90\"\n");
  EXPECT_DOUBLE_EQ(quoted.tags.at(1).x, -9.5);
  EXPECT_DOUBLE_EQ(quoted.tags.at(1).y, -5.0 + 179 * 0.05);
  EXPECT_DOUBLE_EQ(quoted.tags.at(1).yaw, kPi / 2);
  // The entry before the bad byte is complete, yet no tag comes back: falling back to the line
  // parser does not rescue a file that is not UTF-8.
  write_text(folder_ / "site.tags.yaml", "- id: 1\n  x: 1\n  y: 1\n\xfe\n");
  EXPECT_TRUE(read_tag_map(folder_ / "site.tags.yaml", folder_ / "map.yaml").tags.empty());
}

TEST(TagConfig, BothPaths)
{
  TempFolder folder;
  struct Case
  {
    const char * name;
    std::string text;
    TagConfig yaml;
    // Expected from the line parser run directly on the same text. It differs from the full
    // reading where the two disagree on quotes or nesting.
    TagConfig lines;
  };
  // The line parser ignores indentation, so it takes camera's tag_size of 0.2, which the full
  // reading does not see as a top-level key. It also keeps single quotes and the blanks inside
  // them in a family. A size of 0 or infinity counts as no size on both paths.
  const std::vector<Case> cases = {
    {"size and family", "tag_size: 0.165\ntag_family: tag36h11\ntags: []\n",
      {0.165, "tag36h11"}, {0.165, "tag36h11"}},
    {"size 0", "tag_size: 0\ntag_family: tag36h11\n", {std::nullopt, "tag36h11"},
      {std::nullopt, "tag36h11"}},
    {"quoted size", "tag_size: \"0.165\"\n", {0.165, std::nullopt}, {0.165, std::nullopt}},
    {"infinite size", "tag_size: .inf\ntag_family: f\n", {std::nullopt, "f"}, {std::nullopt, "f"}},
    {"infinity as text", "tag_size: infinity\n", {}, {}},
    {"no blank after the colon: the line parser reads it", "tag_size:infinity", {}, {}},
    {"empty family", "tag_size: 0.1\ntag_family: \"\"\n", {0.1, std::nullopt},
      {0.1, std::nullopt}},
    {"family stripped", "tag_family: ' tag25h9 '\n", {std::nullopt, "tag25h9"},
      {std::nullopt, "' tag25h9 '"}},
    {"bare list", "- id: 1\n  tag_size: 0.2\n", {}, {}},
    {"neither key: the line parser is not run", "camera:\n  tag_size: 0.2\n", {},
      {0.2, std::nullopt}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    write_text(folder / "t.tags.yaml", c.text);
    const TagConfig yaml = read_tag_config(folder / "t.tags.yaml");
    EXPECT_EQ(yaml.size, c.yaml.size);
    EXPECT_EQ(yaml.family, c.yaml.family);
    const TagConfig lines = read_tag_config_lines(folder / "t.tags.yaml");
    EXPECT_EQ(lines.size, c.lines.size);
    EXPECT_EQ(lines.family, c.lines.family);
  }
  // Rejected by the YAML reader: the line parser stops at the first tag entry.
  write_text(
    folder / "t.tags.yaml", "tag_family: tag36h11\ntags:\n  - id: 1\n   bad: [\ntag_size: 0.2\n");
  // The family stands before the first entry and is kept. The size stands after it and is not
  // reached, so in a file YAML rejects the order of the keys matters.
  const TagConfig rejected = read_tag_config(folder / "t.tags.yaml");
  EXPECT_EQ(rejected.size, std::nullopt);
  EXPECT_EQ(rejected.family, "tag36h11");
  // A size that does not convert in the full reading goes to the line parser too.
  write_text(folder / "t.tags.yaml", "tag_size: [1]\ntag_family: f\n");
  const TagConfig unconvertible = read_tag_config(folder / "t.tags.yaml");
  // The line parser cannot read [1] as a size either, but the family survives the failed
  // conversion.
  EXPECT_EQ(unconvertible.size, std::nullopt);
  EXPECT_EQ(unconvertible.family, "f");
  const TagConfig missing = read_tag_config(folder / "missing.tags.yaml");
  EXPECT_FALSE(missing.size);
  EXPECT_FALSE(missing.family);
}
