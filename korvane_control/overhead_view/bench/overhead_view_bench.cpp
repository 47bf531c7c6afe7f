// Per-frame cost of the bird's-eye node's stored tables (decode, remap, encode) against
// decoding, OpenCV's perspective warp with the same homography and output size, and encoding,
// on one OpenCV thread; and the cost of building the tables for each frame size.
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_timing.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_overhead_view/floor_geometry.hpp"

using korvane_control::OverheadGeometry;

namespace
{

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

}  // namespace

int main()
{
  cv::setNumThreads(1);
  OverheadGeometry geometry;
  geometry.camera_pitch_deg = 45.0;
  geometry.max_range_m = 3.0;
  double worst = 0.0;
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
    std::vector<std::uint8_t> out;
    cv::Mat warped;
    char label[64];
    std::snprintf(label, sizeof(label), "%dx%d per frame", size.width, size.height);
    const double ratio = korvane_control::bench::compare(label, [&] {
        korvane_control::warp_frame(korvane_common::decode_jpeg(bytes), *tables);
        korvane_common::encode_jpeg(tables->warped, out);
      }, [&] {
        cv::warpPerspective(korvane_common::decode_jpeg(bytes), warped, homography->H_mat,
          cv::Size(tables->out_w, tables->out_h), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        korvane_common::encode_jpeg(warped, out);
      });
    worst = ratio > worst ? ratio : worst;
  }
  std::printf("worst per-frame ratio %.3f (stored tables against the perspective warp)\n", worst);
  return 0;
}
