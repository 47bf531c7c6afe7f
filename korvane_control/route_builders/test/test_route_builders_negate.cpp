// One map description gives one map to every builder: an inverted image whose description
// says `negate` is read as the plain image, by every builder and for every way of writing a
// value that is not 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "every_builder.hpp"
#include "scatter_fixtures.hpp"

namespace
{

using route_builders_test::Builder;
using route_builders_test::builders;

// A small arena in the manner of a simulator's saved map: free 254, walls 0, unknown 205
// outside and in a patch, and greys near each builder's limits (240: free for the fixed
// thresholds only, 230 and 25 on their edges, 20 occupied, 100 unknown), a hexagon of
// pillars inside.
std::vector<std::uint8_t> arena(int width, int height)
{
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width * height), 254);
  const auto set = [&](int col, int row, std::uint8_t value) {
      grey[static_cast<std::size_t>(row * width + col)] = value;
    };
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      if (row < 3 || col < 3 || row >= height - 3 || col >= width - 3) {
        set(col, row, 205);
      } else if (row < 5 || col < 5 || row >= height - 5 || col >= width - 5) {
        set(col, row, 0);
      }
    }
  }
  const int pillars[][2] = {{20, 15}, {40, 15}, {50, 30}, {40, 45}, {20, 45}, {10, 30}};
  for (const auto & p : pillars) {
    for (int row = p[1] - 2; row <= p[1] + 2; ++row) {
      for (int col = p[0] - 2; col <= p[0] + 2; ++col) {
        set(col, row, 0);
      }
    }
  }
  for (int col = 27; col < 34; ++col) {
    set(col, 28, 205);
    set(col, 29, 100);
    set(col, 30, 240);
    set(col, 31, 230);
    set(col, 32, 25);
    set(col, 33, 20);
  }
  return grey;
}

void write_grey_pgm(
  const std::string & path, const std::vector<std::uint8_t> & grey, int width, int height)
{
  scatter_test::write_text(path, "P5\n" + std::to_string(width) + " " + std::to_string(height) +
    "\n255\n" + std::string(grey.begin(), grey.end()));
}

}  // namespace

TEST(EveryRouteBuilder, ReadsAnInvertedImageWithNegateAsThePlainOne)
{
  const int width = 61;
  const int height = 61;
  const std::vector<std::uint8_t> plain = arena(width, height);
  std::vector<std::uint8_t> inverted = plain;
  for (std::uint8_t & value : inverted) {
    value = static_cast<std::uint8_t>(255 - value);
  }
  scatter_test::TempFolder folder;
  write_grey_pgm(folder / "plain.pgm", plain, width, height);
  write_grey_pgm(folder / "inverted.pgm", inverted, width, height);
  scatter_test::write_text(folder / "site.points.yaml",
    "waypoints:\n  - {name: a, x: 15, y: 30}\n  - {name: b, x: 45, y: 30}\n"
    "  - {name: c, x: 30, y: 10}\n  - {name: d, x: 30, y: 52}\n");
  const std::string common = "resolution: 0.05\norigin: [-1.5, -1.5, 0.0]\n";
  // The graph a builder writes from the description `yaml`, read back whole (empty when the
  // run writes none).
  const auto graph_of = [&](const Builder & builder, const std::string & yaml) {
      scatter_test::write_text(folder / "site.yaml", yaml);
      std::filesystem::remove(folder / "graph.geojson");
      route_builders_test::run_builder(builder,
        {"--map-yaml", folder / "site.yaml", "--waypoints", folder / "site.points.yaml",
          "--output", folder / "graph.geojson"});
      return scatter_test::read_text(folder / "graph.geojson");
    };
  for (const Builder & builder : builders()) {
    SCOPED_TRACE(builder.name);
    const std::string expected = graph_of(builder, "image: plain.pgm\n" + common);
    ASSERT_NE(expected.find("LineString"), std::string::npos) << "a graph without edges";
    for (const char * negate : {"1", "true", "'1'", "2", "-1", "1.9"}) {
      EXPECT_EQ(graph_of(builder, "image: inverted.pgm\n" + common + "negate: " + negate + "\n"),
        expected) << "negate: " << negate;
    }
    // Not negated, the inverted image is another map.
    EXPECT_NE(graph_of(builder, "image: inverted.pgm\n" + common + "negate: 0\n"), expected);
    EXPECT_NE(graph_of(builder, "image: plain.pgm\n" + common + "negate: 1\n"), expected);
  }
}
