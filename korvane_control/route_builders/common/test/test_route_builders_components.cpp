#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "korvane_route_builders/components.hpp"

namespace kr = korvane_route_builders;

namespace
{

kr::Grid<std::uint8_t> mask_of(const std::vector<std::string> & rows)
{
  kr::Grid<std::uint8_t> mask(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), 0);
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      mask(r, c) = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == '#';
    }
  }
  return mask;
}

}  // namespace

TEST(RemoveSmallComponents, KeepsComponentsOfTheMinimumSize)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> mask;
    int minimum;
    std::vector<std::string> cleaned;
    std::string metrics;
  };
  const std::vector<Case> cases = {
    {"sizes 2 and 3 at minimum 3", {"##...", ".....", "..###"}, 3,
      {".....", ".....", "..###"},
      "voronoi_components_before_cleanup = 2\nvoronoi_components_kept = 1\n"
      "voronoi_skeleton_cells_cleaned = 3\n"},
    {"a corner touch is one component", {"#..", ".#.", "..."}, 2, {"#..", ".#.", "..."},
      "voronoi_components_before_cleanup = 1\nvoronoi_components_kept = 1\n"
      "voronoi_skeleton_cells_cleaned = 2\n"},
    {"all too small", {"#.#", "...", "#.."}, 3, {"...", "...", "..."},
      "voronoi_components_before_cleanup = 3\nvoronoi_components_kept = 0\n"
      "voronoi_skeleton_cells_cleaned = 0\n"},
    {"minimum 1 returns the mask and prints nothing", {"#.#", "..."}, 1, {"#.#", "..."}, ""},
    {"minimum 0 likewise", {"#..", "..."}, 0, {"#..", "..."}, ""},
    {"empty mask prints nothing", {"...", "..."}, 3, {"...", "..."}, ""},
  };
  for (const Case & tc : cases) {
    std::ostringstream metrics;
    EXPECT_EQ(kr::remove_small_components(mask_of(tc.mask), tc.minimum, metrics),
      mask_of(tc.cleaned)) << tc.what;
    EXPECT_EQ(metrics.str(), tc.metrics) << tc.what;
  }
}

TEST(LabelComponents8, LabelsInOrderOfFirstPixelWithSizesAndPixels)
{
  // The component whose first pixel is (0, 20) comes before the one starting at (1, 10),
  // though the second reaches further left below; block-based algorithms number them the
  // other way round.
  kr::Grid<std::uint8_t> mask(4, 30, 0);
  mask(0, 20) = 1;
  mask(1, 20) = 1;
  for (int c = 10; c <= 12; ++c) {
    mask(1, c) = 1;
  }
  mask(2, 2) = 1;
  mask(3, 1) = 1;
  mask(3, 3) = 1;
  const kr::ComponentLabels result = kr::label_components8(mask);
  ASSERT_EQ(result.count, 3);
  EXPECT_EQ(result.labels(0, 20), 1);
  EXPECT_EQ(result.labels(1, 10), 2);
  EXPECT_EQ(result.labels(2, 2), 3);
  EXPECT_EQ(result.labels(0, 0), 0);
  EXPECT_EQ(result.sizes, (std::vector<std::int64_t>{120 - 8, 2, 3, 3}));
  using P = kr::PixelPoint;
  EXPECT_EQ(std::vector<P>(result.begin(3), result.end(3)),
    (std::vector<P>{{2, 2}, {1, 3}, {3, 3}}));
  EXPECT_EQ(std::vector<P>(result.begin(1), result.end(1)), (std::vector<P>{{20, 0}, {20, 1}}));

  const kr::ComponentLabels none = kr::label_components8(kr::Grid<std::uint8_t>(2, 2, 0));
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.sizes, (std::vector<std::int64_t>{4}));
}

TEST(LabelComponents8, RowMajorFirstPixelOrderOnRandomMasks)
{
  std::mt19937 engine(99);
  std::uniform_int_distribution<int> side(1, 60);
  std::uniform_real_distribution<double> density(0.05, 0.7);
  for (int round = 0; round < 300; ++round) {
    kr::Grid<std::uint8_t> mask(side(engine), side(engine), 0);
    std::bernoulli_distribution on(density(engine));
    for (std::uint8_t & v : mask.values()) {
      v = on(engine);
    }
    const kr::ComponentLabels result = kr::label_components8(mask);
    // Scanning row-major, each new label is the next number; every label's pixel list is
    // its cells in scan order.
    int next = 1;
    std::vector<std::vector<kr::PixelPoint>> seen(static_cast<std::size_t>(result.count) + 1);
    for (int r = 0; r < mask.rows(); ++r) {
      for (int c = 0; c < mask.cols(); ++c) {
        const int label = result.labels(r, c);
        ASSERT_EQ(label != 0, mask(r, c) != 0);
        if (label == next) {
          ++next;
        }
        ASSERT_LT(label, next) << "round " << round;
        if (label != 0) {
          seen[static_cast<std::size_t>(label)].push_back(kr::PixelPoint{c, r});
        }
      }
    }
    ASSERT_EQ(next - 1, result.count);
    for (int label = 1; label <= result.count; ++label) {
      ASSERT_EQ(std::vector<kr::PixelPoint>(result.begin(label), result.end(label)),
        seen[static_cast<std::size_t>(label)]);
      ASSERT_EQ(result.sizes[label], static_cast<std::int64_t>(seen[label].size()));
    }
  }
}

TEST(RemoveSmallComponents, RepeatedCallsOnGridsOfOneOrOtherSizes)
{
  // Each call must see only its own mask, whatever the calls before it labelled.
  const std::vector<std::string> a = {"##..#", ".....", "###.#"};
  const std::vector<std::string> b = {"#...#", ".#..#", "#...#"};
  const std::vector<std::string> c = {"###", "...", "..#", "..#"};
  struct Step
  {
    const std::vector<std::string> * mask;
    std::vector<std::string> cleaned;
  };
  const std::vector<Step> steps = {
    {&a, {".....", ".....", "###.."}},
    {&b, {"#...#", ".#..#", "#...#"}},
    {&c, {"###", "...", "...", "..."}},
    {&a, {".....", ".....", "###.."}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::ostringstream metrics;
    EXPECT_EQ(kr::remove_small_components(mask_of(*steps[i].mask), 3, metrics),
      mask_of(steps[i].cleaned)) << "step " << i;
  }
}
