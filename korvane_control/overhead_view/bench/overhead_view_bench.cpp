// The bird's-eye node's warp through its stored tables against OpenCV's perspective warp with
// the same homography and output size, on the decoded frame alone and per frame (decode, warp,
// encode on both sides), on one OpenCV thread; and the cost of building the tables for each
// frame size. The timed tables carry the lens distortion, as the node's do; tables built
// without it must give the perspective warp's pixels wherever the view fan reaches. Exit 1
// when the warp's ratio is above kWarpBound or a per-frame ratio above kBound, when the timed
// work produced no warped image, or when the pixels differ.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_report.hpp"
#include "bench_timing.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_overhead_view/floor_geometry.hpp"
#include "warm_heap.hpp"

using korvane_control::OverheadGeometry;

namespace
{

// Measured at 0.67 to 0.84. The codec takes most of a frame's time: with the warp at twice its
// time this read 1.11 to 1.21, which kWarpBound holds.
constexpr double kBound = 1.15;
// The warp alone: measured at 0.51 to 0.60, and at twice its time 1.19 to 1.47.
constexpr double kWarpBound = 0.8;

// A camera frame with some texture, so that the JPEG codec does real work.
std::vector<std::uint8_t> camera_frame(int width, int height)
{
  cv::Mat frame(height, width, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(frame, frame, cv::Size(7, 7), 2.0);
  std::vector<std::uint8_t> bytes;
  cv::imencode(".jpg", frame, bytes, korvane_common::jpeg_parameters());
  return bytes;
}

// The largest difference between the tables' warp and the perspective warp over the output
// pixels the tables have a source for. Both interpolate bilinearly at 1/32 pixel, so they
// differ only where a source position rounds to the next step.
double largest_difference(const cv::Mat & frame, korvane_control::RemapTables & tables,
  const cv::Mat & homography)
{
  korvane_control::warp_frame(frame, tables);
  cv::Mat warped;
  cv::warpPerspective(frame, warped, homography, cv::Size(tables.out_w, tables.out_h),
    cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::Mat unsourced;
  cv::inRange(tables.remap1, cv::Scalar(-2, -2), cv::Scalar(-2, -2), unsourced);
  cv::Mat difference;
  cv::absdiff(tables.warped, warped, difference);
  difference.setTo(cv::Scalar::all(0), unsourced);
  double largest = 0.0;
  cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
  return largest;
}

}  // namespace

int main()
{
  korvane_bench::report_title(
    "overhead_view_bench", "stored remap tables against cv::warpPerspective per frame");
  cv::setNumThreads(1);
  korvane_bench::keep_freed_memory();
  OverheadGeometry geometry;
  geometry.camera_pitch_deg = 45.0;
  geometry.max_range_m = 3.0;
  bool ok = true;
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
    const auto intrinsics = korvane_control::fov_intrinsics(size.width, size.height);
    const std::vector<double> distortion = {-0.12, 0.03, 0.0, 0.0, 0.0};
    auto tables = korvane_control::build_remap_tables(
      geometry, intrinsics, distortion, size.width, size.height);
    const auto homography = korvane_control::_build_homography(
      intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy, size.width, size.height,
      geometry.camera_height, geometry.cam_x_offset, geometry.cam_y_offset,
      geometry.camera_pitch_deg, geometry.output_ppm);
    if (!tables || !homography) {
      std::fprintf(stderr, "no tables for %dx%d\n", size.width, size.height);
      return 1;
    }
    const double build_us = korvane_control::bench::medianMicros([&] {
        korvane_control::build_remap_tables(
          geometry, intrinsics, distortion, size.width, size.height);
      }, 5, 3);
    std::printf("%dx%d: table build %.1f ms for a %dx%d output\n", size.width, size.height,
      build_us / 1000.0, tables->out_w, tables->out_h);

    const std::vector<std::uint8_t> bytes = camera_frame(size.width, size.height);
    std::vector<std::uint8_t> ours;
    std::vector<std::uint8_t> theirs;
    cv::Mat warped;
    const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
    const cv::Mat decoded = korvane_common::decode_jpeg(bytes);
    const double warp_ratio = korvane_control::bench::compare((dims + " warp").c_str(), [&] {
        korvane_control::warp_frame(decoded, *tables);
      }, [&] {
        cv::warpPerspective(decoded, warped, homography->H_mat,
          cv::Size(tables->out_w, tables->out_h), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
      });
    ok &= korvane_bench::report_ratio(
      ("stored tables' warp / cv::warpPerspective " + dims).c_str(), warp_ratio, kWarpBound);
    const double ratio = korvane_control::bench::compare((dims + " per frame").c_str(), [&] {
        korvane_control::warp_frame(korvane_common::decode_jpeg(bytes), *tables);
        korvane_common::encode_jpeg(tables->warped, ours);
      }, [&] {
        cv::warpPerspective(korvane_common::decode_jpeg(bytes), warped, homography->H_mat,
          cv::Size(tables->out_w, tables->out_h), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        korvane_common::encode_jpeg(warped, theirs);
      });
    ok &= korvane_bench::report_ratio(
      ("stored tables / cv::warpPerspective " + dims).c_str(), ratio, kBound);

    const cv::Mat published = korvane_common::decode_jpeg(ours);
    ok &= korvane_bench::report_check(("the timed frames were warped and encoded " + dims).c_str(),
      published.cols == tables->out_w && published.rows == tables->out_h &&
      cv::countNonZero(tables->warped.reshape(1)) > 0);
    auto undistorted = korvane_control::build_remap_tables(
      geometry, intrinsics, std::nullopt, size.width, size.height);
    const double largest = undistorted ?
      largest_difference(korvane_common::decode_jpeg(bytes), *undistorted, homography->H_mat) :
      255.0;
    std::printf("  largest difference from cv::warpPerspective without distortion: %.0f\n",
      largest);
    ok &= korvane_bench::report_check(
      ("without distortion the tables give the perspective warp's pixels " + dims).c_str(),
      largest <= 1.0);
  }
  return ok ? 0 : 1;
}
