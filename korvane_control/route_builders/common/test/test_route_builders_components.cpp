/*
 * Checks connected-component labelling and the removal of small components on byte masks, where
 * cells that touch at a side or a corner belong together. Masks drawn as text pin down small cases
 * by hand, and seeded random masks extend them to many shapes. For the random masks the expected
 * result comes either from a plain row-major scan of the labels or from OpenCV's labelling of the
 * same mask, so the removal is not judged by the project's own labelling. Label numbers are
 * compared exactly, which makes the order of numbering part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "korvane_route_builders/components.hpp"

namespace kr = korvane_route_builders;

namespace
{

// Turns '#' into 1 and any other character into 0. The width is taken from the first row, so there
// must be at least one row and no row may be shorter than the first.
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

// Random masks of many shapes: noise of any density, and rows of long runs with gaps, whose
// runs meet those above at sides, at corners and not at all.
kr::Grid<std::uint8_t> random_mask(std::mt19937 & engine, int round)
{
  std::uniform_int_distribution<int> side(1, 70);
  kr::Grid<std::uint8_t> mask(side(engine), side(engine), 0);
  // Two rounds of three make noise and the third makes runs.
  if (round % 3 != 2) {
    // The density is drawn once per mask, so some masks are nearly empty and others are dominated
    // by one large component.
    std::bernoulli_distribution on(std::uniform_real_distribution<double>(0.02, 0.9)(engine));
    for (std::uint8_t & v : mask.values()) {
      // Odd rounds write 1 and even rounds 255, so code that tests for the value 1 instead of for
      // non-zero fails here.
      v = on(engine) ? (round % 2 ? 1 : 255) : 0;
    }
    return mask;
  }
  std::uniform_int_distribution<int> run(1, 25);
  for (int r = 0; r < mask.rows(); ++r) {
    // The first run starts at column 0 to 3, so some rows touch the left border and others do not.
    int c = run(engine) % 4;
    while (c < mask.cols()) {
      const int end = std::min(mask.cols(), c + run(engine));
      for (; c < end; ++c) {
        mask(r, c) = 1;
      }
      // The gap is 1 to 5 cells. Being at least 1, it keeps two runs of a row from merging, so
      // they can only be joined through a neighbouring row.
      c += run(engine) % 5 + 1;
    }
  }
  return mask;
}

// OpenCV's SAUF labelling of the same mask: labels, and the size of each label 0 .. count.
std::pair<kr::Grid<std::int32_t>, std::vector<std::int64_t>> opencv_labels(
  const kr::Grid<std::uint8_t> & mask)
{
  // The Mat is a view of the grid's own row-major memory, not a copy. The cast is needed because
  // the constructor takes a non-const pointer; the labelling only reads through it.
  const cv::Mat source(mask.rows(), mask.cols(), CV_8UC1, const_cast<std::uint8_t *>(mask.data()));
  cv::Mat labels, stats, centroids;
  // CCL_WU is chosen for its numbering, in row-major order of each component's first pixel,
  // without which the labels could not be compared one for one. CV_32S matches the
  // at<std::int32_t> access below, and n counts the background as well.
  const int n = cv::connectedComponentsWithStats(
    source, labels, stats, centroids, 8, CV_32S, cv::CCL_WU);
  kr::Grid<std::int32_t> grid(mask.rows(), mask.cols(), 0);
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      grid(r, c) = labels.at<std::int32_t>(r, c);
    }
  }
  std::vector<std::int64_t> sizes;
  // Starting at label 0 puts the background area in sizes[0], so the vector has one entry more
  // than there are components.
  for (int label = 0; label < n; ++label) {
    sizes.push_back(stats.at<int>(label, cv::CC_STAT_AREA));
  }
  return {grid, sizes};
}

}  // namespace

TEST(RemoveSmallComponents, KeepsComponentsOfTheMinimumSize)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> mask;
    // The smallest size that is kept: at minimum 3 a component of 3 cells stays and one of 2 goes.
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
    // The mask and the metrics text are both compared whole, so the order of the metric lines and
    // the final newline count too.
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
  // These three cells touch only at corners: (3, 1) and (3, 3) both meet (2, 2), which makes one
  // component of 3.
  mask(2, 2) = 1;
  mask(3, 1) = 1;
  mask(3, 3) = 1;
  const kr::ComponentLabels result = kr::label_components8(mask);
  ASSERT_EQ(result.count, 3);
  EXPECT_EQ(result.labels(0, 20), 1);
  EXPECT_EQ(result.labels(1, 10), 2);
  EXPECT_EQ(result.labels(2, 2), 3);
  EXPECT_EQ(result.labels(0, 0), 0);
  // Entry 0 is the background: 120 cells less the 2 + 3 + 3 that are set leaves 112.
  EXPECT_EQ(result.sizes, (std::vector<std::int64_t>{120 - 8, 2, 3, 3}));
  using P = kr::PixelPoint;
  // A PixelPoint holds the column first, so {1, 3} is row 3, column 1. The list follows the scan
  // order of the mask.
  EXPECT_EQ(std::vector<P>(result.begin(3), result.end(3)),
    (std::vector<P>{{2, 2}, {1, 3}, {3, 3}}));
  EXPECT_EQ(std::vector<P>(result.begin(1), result.end(1)), (std::vector<P>{{20, 0}, {20, 1}}));

  // With nothing set, the sizes still hold the background entry, here all 4 cells.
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
    // One slot more than there are labels lets the label itself be the index; slot 0 stays empty.
    std::vector<std::vector<kr::PixelPoint>> seen(static_cast<std::size_t>(result.count) + 1);
    for (int r = 0; r < mask.rows(); ++r) {
      for (int c = 0; c < mask.cols(); ++c) {
        const int label = result.labels(r, c);
        ASSERT_EQ(label != 0, mask(r, c) != 0);
        if (label == next) {
          ++next;
        }
        // A label may be at most the one just introduced. If label 3 turned up while next was
        // still 2, the step above would not count it and this check would fail.
        ASSERT_LT(label, next) << "round " << round;
        if (label != 0) {
          seen[static_cast<std::size_t>(label)].push_back(kr::PixelPoint{c, r});
        }
      }
    }
    // Catches a count that includes labels found nowhere in the grid.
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
    // Points at one of the vectors above, which must outlive the steps.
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

TEST(LabelComponents8, SameLabelsAndSizesAsOpenCvSauf)
{
  std::mt19937 engine(1205);
  for (int round = 0; round < 900; ++round) {
    const kr::Grid<std::uint8_t> mask = random_mask(engine, round);
    const kr::ComponentLabels ours = kr::label_components8(mask);
    const auto [labels, sizes] = opencv_labels(mask);
    // Equality of the grids demands the same number for each component, not merely the same
    // partition.
    ASSERT_EQ(ours.labels, labels) << "round " << round;
    ASSERT_EQ(ours.sizes, sizes) << "round " << round;
    ASSERT_EQ(ours.count + 1, static_cast<int>(sizes.size())) << "round " << round;
  }
}

TEST(RemoveSmallComponents, KeepsWhatTheLabelSizesSayOnRandomMasks)
{
  std::mt19937 engine(77);
  // Starts at 2 because a minimum of 1 or less returns the mask as it is and prints no metrics.
  std::uniform_int_distribution<int> minimum(2, 12);
  for (int round = 0; round < 600; ++round) {
    const kr::Grid<std::uint8_t> mask = random_mask(engine, round);
    const int min_size = minimum(engine);
    const auto [labels, sizes] = opencv_labels(mask);
    kr::Grid<std::uint8_t> expected(mask.rows(), mask.cols(), 0);
    std::size_t kept = 0;
    std::int64_t cells = 0;
    // Label 0 is skipped, as the background is neither counted nor kept.
    for (std::size_t label = 1; label < sizes.size(); ++label) {
      if (sizes[label] >= min_size) {
        ++kept;
        cells += sizes[label];
      }
    }
    // One flat index serves the three grids because they have the same shape.
    for (std::size_t i = 0; i < mask.size(); ++i) {
      const std::int32_t label = labels.data()[i];
      // Kept cells are expected as 1 even where the input mask held 255, so the result is
      // normalised as well as filtered.
      expected.data()[i] = label != 0 && sizes[static_cast<std::size_t>(label)] >= min_size;
    }
    std::ostringstream metrics;
    ASSERT_EQ(kr::remove_small_components(mask, min_size, metrics), expected) << "round " << round;
    // More than one entry means at least one component. A mask without components prints no
    // metrics, which the table of fixed cases checks.
    if (sizes.size() > 1) {
      ASSERT_EQ(metrics.str(),
        "voronoi_components_before_cleanup = " + std::to_string(sizes.size() - 1) +
        "\nvoronoi_components_kept = " + std::to_string(kept) +
        "\nvoronoi_skeleton_cells_cleaned = " + std::to_string(cells) + "\n") << "round " << round;
    }
  }
}
