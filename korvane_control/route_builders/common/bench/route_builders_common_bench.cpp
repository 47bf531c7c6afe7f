// Times the exact distance transform on a 4000 x 4000 map against OpenCV's precise L2
// distance transform on the same grid, both on one thread, and prints the ratio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "korvane_route_builders/distance_transform.hpp"

namespace kr = korvane_route_builders;

namespace
{

constexpr int kSide = 4000;
constexpr int kRepeats = 5;

// A map-like mask: free space (1) with scattered obstacle cells and a few long walls (0).
kr::Grid<std::uint8_t> make_map()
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

}  // namespace

int main()
{
  cv::setNumThreads(1);
  const kr::Grid<std::uint8_t> mask = make_map();
  const cv::Mat src(kSide, kSide, CV_8UC1, const_cast<std::uint8_t *>(mask.data()));

  kr::Grid<std::int64_t> ours;
  kr::DistanceTransformWithNearest ours_nearest;
  cv::Mat theirs;
  const double t_ours = best_seconds([&] {ours = kr::squared_distance_transform(mask);});
  const double t_nearest = best_seconds(
    [&] {ours_nearest = kr::squared_distance_transform_with_nearest(mask);});
  const double t_cv = best_seconds(
    [&] {cv::distanceTransform(src, theirs, cv::DIST_L2, cv::DIST_MASK_PRECISE);});

  // The two must describe the same distances (OpenCV's are 32-bit floats).
  double worst = 0.0;
  for (int r = 0; r < kSide; ++r) {
    const float * t = theirs.ptr<float>(r);
    for (int c = 0; c < kSide; ++c) {
      worst = std::max(worst, std::abs(std::sqrt(static_cast<double>(ours(r, c))) - t[c]));
    }
  }

  std::printf("grid: %d x %d, one thread, best of %d runs\n", kSide, kSide, kRepeats);
  std::printf("squared_distance_transform:              %8.1f ms\n", t_ours * 1e3);
  std::printf("squared_distance_transform_with_nearest: %8.1f ms\n", t_nearest * 1e3);
  std::printf("cv::distanceTransform DIST_L2 PRECISE:   %8.1f ms\n", t_cv * 1e3);
  std::printf("ratio distances / OpenCV:                %8.2f\n", t_ours / t_cv);
  std::printf("ratio with nearest / OpenCV:             %8.2f\n", t_nearest / t_cv);
  std::printf("largest difference from OpenCV:          %8.2g cells\n", worst);
  return worst < 1e-2 ? 0 : 1;
}
