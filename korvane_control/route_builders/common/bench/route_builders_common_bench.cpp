// Times the exact distance transforms on two 4000 x 4000 maps (a building floor and a field
// of scattered obstacles with long walls) against OpenCV's precise L2 distance transform on
// the same mask, both on one thread in this process, and prints the ratios. The bar is a
// ratio of at most 1.0 for the distances and 1.5 with the nearest cells.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "floor_plan.hpp"
#include "korvane_route_builders/distance_transform.hpp"

namespace kr = korvane_route_builders;

namespace
{

constexpr int kSide = 4000;
constexpr int kRepeats = 5;

// The building floor: free space (1) between walls (0).
kr::Grid<std::uint8_t> floor_map()
{
  const std::vector<std::uint8_t> pixels = korvane_bench::floor_plan_pixels(kSide, kSide);
  kr::Grid<std::uint8_t> mask(kSide, kSide, 1);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    mask.data()[i] = pixels[i] != 0 ? 1 : 0;
  }
  return mask;
}

// Free space with scattered obstacle cells and a few long walls.
kr::Grid<std::uint8_t> scattered_map()
{
  kr::Grid<std::uint8_t> mask(kSide, kSide, 1);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(0, kSide - 1);
  for (int i = 0; i < kSide * kSide / 500; ++i) {
    mask(pos(rng), pos(rng)) = 0;
  }
  for (int i = 0; i < 40; ++i) {
    const int a = pos(rng);
    const int from = pos(rng);
    const int to = std::min(kSide, from + kSide / 4);
    for (int j = from; j < to; ++j) {
      if (i % 2 == 0) {
        mask(a, j) = 0;
      } else {
        mask(j, a) = 0;
      }
    }
  }
  return mask;
}

template <typename F>
double best_seconds(F && run)
{
  double best = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Times one map; false when the distances differ from OpenCV's.
bool time_map(const char * name, const kr::Grid<std::uint8_t> & mask)
{
  const cv::Mat src(kSide, kSide, CV_8UC1, const_cast<std::uint8_t *>(mask.data()));
  kr::Grid<std::int64_t> squared;
  kr::Grid<double> euclidean;
  kr::DistanceTransformWithNearest with_nearest;
  cv::Mat theirs;
  // OpenCV first and last, so that a change of machine load shows in its own two figures.
  const double t_cv = best_seconds(
    [&] {cv::distanceTransform(src, theirs, cv::DIST_L2, cv::DIST_MASK_PRECISE);});
  const double t_squared = best_seconds([&] {squared = kr::squared_distance_transform(mask);});
  const double t_euclidean =
    best_seconds([&] {euclidean = kr::euclidean_distance_transform(mask);});
  const double t_nearest = best_seconds(
    [&] {with_nearest = kr::squared_distance_transform_with_nearest(mask);});
  const double t_cv_again = best_seconds(
    [&] {cv::distanceTransform(src, theirs, cv::DIST_L2, cv::DIST_MASK_PRECISE);});
  const double t_reference = std::min(t_cv, t_cv_again);

  double worst = 0.0;
  bool same = squared == with_nearest.squared_distance;
  for (int r = 0; r < kSide; ++r) {
    const float * t = theirs.ptr<float>(r);
    for (int c = 0; c < kSide; ++c) {
      worst = std::max(worst, std::abs(euclidean(r, c) - t[c]));
      same = same && euclidean(r, c) == std::sqrt(static_cast<double>(squared(r, c)));
    }
  }

  std::printf("%s map, %d x %d, one thread, best of %d runs\n", name, kSide, kSide, kRepeats);
  std::printf("  cv::distanceTransform DIST_L2 PRECISE:   %8.1f ms (%.1f ms when timed again)\n",
    t_cv * 1e3, t_cv_again * 1e3);
  std::printf("  squared_distance_transform:              %8.1f ms  ratio %5.2f\n",
    t_squared * 1e3, t_squared / t_reference);
  std::printf("  euclidean_distance_transform:            %8.1f ms  ratio %5.2f\n",
    t_euclidean * 1e3, t_euclidean / t_reference);
  std::printf("  squared_distance_transform_with_nearest: %8.1f ms  ratio %5.2f\n",
    t_nearest * 1e3, t_nearest / t_reference);
  std::printf("  largest difference from OpenCV:          %8.2g cells\n", worst);
  return worst < 1e-2 && same;
}

}  // namespace

int main()
{
  cv::setNumThreads(1);
  const bool floor_ok = time_map("floor", floor_map());
  const bool scattered_ok = time_map("scattered", scattered_map());
  return floor_ok && scattered_ok ? 0 : 1;
}
