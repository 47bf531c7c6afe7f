// The scan merge over plain arrays: binning, field of view, range and intensity tests, the
// neighbour filter and the derived bin counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane_lidar/scan_merger.hpp"

using korvane_lidar::BeamScan;
using korvane_lidar::MergedBins;
using korvane_lidar::MergeSettings;
using korvane_lidar::ScanMerger;

namespace
{

constexpr double kPi = 3.141592653589793;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

double deg(double d) {return d * kPi / 180.0;}

// A scan that owns its arrays; view() borrows them.
struct Scan
{
  float angle_min = 0.0f;
  float angle_increment = static_cast<float>(deg(0.5));
  float range_min = 0.05f;
  float range_max = 12.0f;
  std::vector<float> ranges;
  std::vector<float> intensities;

  BeamScan view() const
  {
    return {angle_min, angle_increment, range_min, range_max, ranges.data(), ranges.size(),
      intensities.data(), intensities.size()};
  }
};

// One beam at `angle_deg` in the lidar's frame.
Scan beam(double angle_deg, float range, std::vector<float> intensities = {})
{
  Scan s;
  s.angle_min = static_cast<float>(deg(angle_deg));
  s.ranges = {range};
  s.intensities = std::move(intensities);
  return s;
}

// The node's defaults.
MergeSettings defaults()
{
  MergeSettings s;
  s.back.yaw = kPi;
  s.valid_half_angle = deg(103.0);
  s.resolution = deg(0.5);
  s.bin_count = korvane_lidar::bin_count_for(0.5);
  s.min_intensity = 0.0;
  s.min_neighbors = 1;
  s.neighbor_window_bins = korvane_lidar::neighbor_window_bins_for(2.0, 0.5);
  s.neighbor_dist_tol = 0.3;
  return s;
}

MergeSettings unfiltered()
{
  MergeSettings s = defaults();
  s.min_neighbors = 0;
  return s;
}

// The bins that hold a return, as (bin, range) pairs.
std::vector<std::pair<int, float>> returns(const MergedBins & bins)
{
  std::vector<std::pair<int, float>> out;
  for (std::size_t i = 0; i < bins.ranges.size(); ++i) {
    if (std::isfinite(bins.ranges[i])) {
      out.emplace_back(static_cast<int>(i), bins.ranges[i]);
    }
  }
  return out;
}

const Scan kNothing;

}  // namespace

TEST(ScanMerger, PlacesPointsInTheBinOfTheirBearingFromTheBase)
{
  struct Case
  {
    const char * name;
    korvane_lidar::MountPose front;
    Scan front_scan;
    Scan back_scan;
    std::vector<std::pair<int, float>> expected;
  };
  const std::vector<Case> cases = {
    // A wall 1 m ahead of a lidar 0.2 m forward: bearing 0 is the lower edge of bin 360.
    {"front ahead", {0.2, 0.0, 0.0}, beam(0.0, 1.0f), kNothing, {{360, 1.2f}}},
    // The back lidar looks backwards: its beam 0 lands at bearing +pi, folded into bin 0.
    {"back behind", {}, kNothing, beam(0.0, 2.0f), {{0, 2.0f}}},
    // Bearing and distance from the base origin, not from the lidar: (1, 0.5) lies at
    // 26.57 deg, in bin (180 + 26.57) / 0.5.
    {"offset lidar", {0.0, 0.5, 0.0}, beam(0.0, 1.0f), kNothing,
      {{413, static_cast<float>(std::hypot(1.0, 0.5))}}},
    // The mount yaw turns the point, but the field of view stays in the lidar's own frame.
    {"yawed lidar", {0.0, 0.0, deg(90.0)}, beam(10.2, 3.0f), kNothing, {{560, 3.0f}}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    MergeSettings s = unfiltered();
    s.front = c.front;
    const MergedBins bins = ScanMerger(s).merge(c.front_scan.view(), c.back_scan.view());
    ASSERT_EQ(bins.ranges.size(), 720u);
    ASSERT_EQ(bins.intensities.size(), 720u);
    EXPECT_EQ(returns(bins), c.expected);
  }
}

TEST(ScanMerger, UsesOnlyBeamsInsideTheFieldOfViewAndTheScansOwnLimits)
{
  struct Case
  {
    const char * name;
    Scan scan;
    bool used;
  };
  Scan tight = beam(0.0, 0.5f);
  tight.range_min = 0.5f;
  tight.range_max = 0.5f;
  Scan below = beam(0.0, 0.49f);
  below.range_min = 0.5f;
  Scan above = beam(0.0, 12.5f);
  const std::vector<Case> cases = {
    {"150 deg lies between 103 and 257", beam(150.0, 1.0f), false},
    {"-100 deg reduces to 260", beam(-100.0, 1.0f), true},
    {"just inside 103 deg", beam(102.99, 1.0f), true},
    {"two turns round", beam(720.0 + 30.0, 1.0f), true},
    {"NaN range", beam(0.0, kNaN), false},
    {"infinite range", beam(0.0, kInf), false},
    {"below the scan's range_min", below, false},
    {"above the scan's range_max", above, false},
    {"on both limits", tight, true},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const MergedBins bins = ScanMerger(unfiltered()).merge(c.scan.view(), kNothing.view());
    EXPECT_EQ(returns(bins).size(), c.used ? 1u : 0u);
  }
}

TEST(ScanMerger, KeepsTheBeamAngleInDoubleAcrossTheScan)
{
  // 4000 beams of 0.1 deg from -90.395 deg: the last one turns 1.4 times round to bearing
  // -50.495 deg, 0.01 of a bin past the lower edge of bin 259. An angle summed in single
  // precision would have drifted 0.02 of a bin back, into bin 258.
  Scan s;
  s.angle_min = static_cast<float>(deg(-90.395));
  s.angle_increment = static_cast<float>(deg(0.1));
  s.ranges.assign(4000, kInf);
  s.ranges.back() = 1.0f;
  const MergedBins bins = ScanMerger(unfiltered()).merge(s.view(), kNothing.view());
  EXPECT_EQ(returns(bins), (std::vector<std::pair<int, float>>{{259, 1.0f}}));
}

TEST(ScanMerger, NearestPointWinsAndTheEarlierOneOnEqualDistances)
{
  // The back lidar 4 m ahead looking backwards sees the front lidar's point 2 m ahead of the
  // base: both land in bin 360 at 2 m.
  MergeSettings s = unfiltered();
  s.back.x = 4.0;
  const Scan front = beam(0.0, 2.0f, {5.0f});
  Scan back = beam(0.0, 2.0f, {7.0f});
  MergedBins bins = ScanMerger(s).merge(front.view(), back.view());
  EXPECT_EQ(bins.ranges[360], 2.0f);
  EXPECT_EQ(bins.intensities[360], 5.0f) << "equal distances keep the front point";

  // Within one scan the lower beam index keeps the bin on a tie, a nearer later beam takes it.
  Scan two;
  two.angle_increment = 0.0f;
  two.ranges = {3.0f, 3.0f, 2.5f, 2.5f};
  two.intensities = {1.0f, 2.0f, 3.0f, 4.0f};
  bins = ScanMerger(unfiltered()).merge(two.view(), kNothing.view());
  EXPECT_EQ(bins.ranges[360], 2.5f);
  EXPECT_EQ(bins.intensities[360], 3.0f);

  // A nearer point from a scan without intensities keeps the intensity already in the bin.
  back = beam(0.0, 3.0f);  // 1 m ahead of the base
  bins = ScanMerger(s).merge(front.view(), back.view());
  EXPECT_EQ(bins.ranges[360], 1.0f);
  EXPECT_EQ(bins.intensities[360], 5.0f);
}

TEST(ScanMerger, DropsDimBeamsOnlyFromScansWithOneIntensityPerRange)
{
  struct Case
  {
    const char * name;
    std::vector<float> intensities;
    double min_intensity;
    bool used;
  };
  const std::vector<Case> cases = {
    {"49 below 50", {49.0f}, 50.0, false},
    {"50 is enough", {50.0f}, 50.0, true},
    {"no intensities", {}, 50.0, true},
    {"intensities not one per range", {49.0f, 49.0f}, 50.0, true},
    {"minimum 0 filters nothing", {0.0f}, 0.0, true},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    MergeSettings s = unfiltered();
    s.min_intensity = c.min_intensity;
    const Scan scan = beam(0.0, 1.0f, c.intensities);
    const MergedBins bins = ScanMerger(s).merge(scan.view(), kNothing.view());
    EXPECT_EQ(returns(bins).size(), c.used ? 1u : 0u);
    if (c.used) {
      // A scan that does not carry one intensity per range leaves the bin's intensity at 0.
      EXPECT_EQ(bins.intensities[360], c.intensities.size() == 1 ? c.intensities[0] : 0.0f);
    }
  }
}

TEST(ScanMerger, NeighbourFilterClearsIsolatedReturns)
{
  const float step = static_cast<float>(deg(0.5));
  struct Case
  {
    const char * name;
    std::vector<float> ranges;  // front beams from bearing 0 on, one per bin
    int min_neighbors;
    int window;
    std::vector<std::pair<int, float>> expected;
  };
  const std::vector<Case> cases = {
    {"isolated return", {1.0f}, 1, 4, {}},
    {"two returns 0.2 m apart", {1.0f, 1.2f}, 1, 4, {{360, 1.0f}, {361, 1.2f}}},
    {"0.4 m apart are no neighbours", {1.0f, 1.4f}, 1, 4, {}},
    {"neighbour 4 bins away", {1.0f, kInf, kInf, kInf, 1.1f}, 1, 4,
      {{360, 1.0f}, {364, 1.1f}}},
    {"neighbour 5 bins away", {1.0f, kInf, kInf, kInf, kInf, 1.1f}, 1, 4, {}},
    {"two neighbours needed, one each side", {1.0f, 1.0f, 1.0f}, 2, 1, {{361, 1.0f}}},
    {"filter off keeps everything", {1.0f}, 0, 4, {{360, 1.0f}}},
    {"empty window keeps nothing", {1.0f, 1.0f}, 1, 0, {}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    MergeSettings s = defaults();
    s.min_neighbors = c.min_neighbors;
    s.neighbor_window_bins = c.window;
    Scan scan;
    // Beams a quarter bin past each bin edge, so each lands in its own bin.
    scan.angle_min = step / 4;
    scan.angle_increment = step;
    scan.ranges = c.ranges;
    EXPECT_EQ(returns(ScanMerger(s).merge(scan.view(), kNothing.view())), c.expected);
  }
}

TEST(ScanMerger, NeighbourWindowWrapsAroundTheCircle)
{
  // Bin 0 (bearing +pi from the back lidar) and bin 719 (just below +pi from the front lidar).
  MergeSettings s = defaults();
  s.valid_half_angle = deg(180.0);
  const MergedBins bins =
    ScanMerger(s).merge(beam(180.0 - 0.25, 1.0f).view(), beam(0.0, 1.1f).view());
  EXPECT_EQ(returns(bins), (std::vector<std::pair<int, float>>{{0, 1.1f}, {719, 1.0f}}));
}

TEST(ScanMerger, ResolutionThatDoesNotDivideTheCircleFoldsThePartialBinIntoBinZero)
{
  MergeSettings s = unfiltered();
  s.resolution = deg(0.7);
  s.bin_count = korvane_lidar::bin_count_for(0.7);
  s.valid_half_angle = deg(180.0);
  ASSERT_EQ(s.bin_count, 514);
  // Bearing 179.9 deg lies past the last full bin (514 * 0.7 = 359.8 deg from -180).
  const MergedBins bins = ScanMerger(s).merge(beam(179.9, 1.0f).view(), kNothing.view());
  EXPECT_EQ(returns(bins), (std::vector<std::pair<int, float>>{{0, 1.0f}}));
}

TEST(ScanMerger, MountPoseThatIsNotFiniteContributesNothing)
{
  MergeSettings s = unfiltered();
  s.front.x = std::numeric_limits<double>::quiet_NaN();
  s.back.y = std::numeric_limits<double>::infinity();
  const MergedBins bins = ScanMerger(s).merge(beam(0.0, 1.0f).view(), beam(0.0, 1.0f).view());
  EXPECT_TRUE(returns(bins).empty());
}

TEST(DerivedBinCounts, RoundAndRefuseWhatCannotBeServed)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Good
  {
    double resolution;
    int bins;
  };
  for (const Good & c : std::vector<Good>{{0.5, 720}, {0.7, 514}, {1.0, 360}, {720.0, 1},
      {0.3333, 1080}, {0.25, 1440}, {0.00036, 1000000}})
  {
    EXPECT_EQ(korvane_lidar::bin_count_for(c.resolution), c.bins) << c.resolution;
  }
  struct Bad
  {
    double resolution;
    const char * message;
  };
  for (const Bad & c : std::vector<Bad>{
      {0.0, "output_resolution_deg=0: the output resolution must be above 0 degrees"},
      {-1.0, "output_resolution_deg=-1: the output resolution must be above 0 degrees"},
      {800.0, "output_resolution_deg=800: gives fewer than one output bin"},
      {nan, "output_resolution_deg=nan: the output resolution must be a finite number of "
        "degrees"},
      {inf, "output_resolution_deg=inf: the output resolution must be a finite number of "
        "degrees"},
      // Each merge would allocate and walk that many bins.
      {0.0003599, "output_resolution_deg=0.0003599: gives more than 1000000 output bins"},
      {1e-5, "output_resolution_deg=1e-05: gives more than 1000000 output bins"},
      {1e-300, "output_resolution_deg=1e-300: gives more than 1000000 output bins"}})
  {
    try {
      korvane_lidar::bin_count_for(c.resolution);
      ADD_FAILURE() << "accepted " << c.resolution;
    } catch (const std::invalid_argument & e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }

  EXPECT_EQ(korvane_lidar::neighbor_window_bins_for(2.0, 0.5), 4);
  EXPECT_EQ(korvane_lidar::neighbor_window_bins_for(2.1, 0.5), 5);
  EXPECT_EQ(korvane_lidar::neighbor_window_bins_for(0.0, 0.5), 0);
  EXPECT_EQ(korvane_lidar::neighbor_window_bins_for(-1.2, 0.5), -2);
  for (double window : {nan, inf, 1e10}) {
    EXPECT_THROW(korvane_lidar::neighbor_window_bins_for(window, 0.5), std::invalid_argument)
      << window;
  }
}
