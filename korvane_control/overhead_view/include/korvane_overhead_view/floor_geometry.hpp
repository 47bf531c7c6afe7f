// The bird's-eye geometry: the floor homography of a camera frame, the view fan, and the
// output-to-input remap tables built from them once per frame size.
//
// Output image: out_w columns by out_h rows at output_ppm pixels per metre; columns grow
// forward from the floor point below the camera, which lies on the left edge half-way down
// (0, out_h / 2); rows grow toward the robot's right.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "korvane_overhead_view/calibration.hpp"

namespace korvane_control
{

/// The camera mounting and output scale, fixed at start-up.
struct OverheadGeometry
{
  double camera_height = 1.5;     ///< m above the floor
  double cam_x_offset = 0.0;      ///< m ahead of the robot centre
  double cam_y_offset = 0.0;      ///< m right of the robot centre
  double camera_pitch_deg = 0.0;  ///< degrees below level: 0 forward, 90 straight down
  double output_ppm = 200.0;      ///< output pixels per metre
  double max_range_m = 0.0;       ///< view range limit; 0 or less is unlimited
};

/// A floor homography and the output size it was fitted for.
struct FloorHomography
{
  cv::Mat H_mat;        ///< 3 x 3 doubles: undistorted camera pixel (u, v, 1) to output pixel
  int out_w = 0;        ///< at least 16
  int out_h = 0;        ///< at least 16
  double top_v = 0.0;   ///< first camera row of the fitted band
  double bot_v = 0.0;   ///< last camera row of the band (may be img_h, one past the last row)
};

/// Fits the homography that carries an undistorted camera pixel onto the floor image: six
/// points of the frame that see the floor are cast onto the floor plane and fitted by
/// least squares. The pitch is clamped to 0..90 (not-a-number counts as 90). Nothing when
/// the camera height or the scale is not a positive finite number, a focal length is 0 or not
/// finite, no band of frame rows sees the floor, fewer than four points reach the floor, an
/// output size does not fit an int, or the fit gives nothing. Keeps no state, logs nothing.
std::optional<FloorHomography> _build_homography(
  double fx, double fy, double cx, double cy, int img_w, int img_h, double camera_height,
  double cam_x_offset, double cam_y_offset, double camera_pitch_deg, double output_ppm);

/// The output width after the range limit: out_w, or less when max_range_m > 0 (never below
/// 16).
int range_cropped_width(int out_w, double max_range_m, double output_ppm);

/// The view wedge as a polygon of output pixels: the apex (0, out_h / 2) and 65 arc points of
/// radius `radius` across the camera's horizontal field of view.
struct ViewFan
{
  int radius = 0;
  std::vector<cv::Point> vertices;  ///< 66: the apex, then the arc from the upper edge down
};

/// The fan for an output of out_w x out_h: of radius max_range_m x output_ppm when the range
/// is limited, else reaching past every output pixel; the half-angle is that of a w_img wide
/// frame with focal length fx.
ViewFan view_fan(int out_w, int out_h, double max_range_m, double output_ppm, int w_img, double fx);

/// The inverse of a homography, as 32-bit floats. Throws std::runtime_error when it is singular
/// or not finite.
cv::Mat inverse_homography(const cv::Mat & H_mat);

/// The tables of one frame size and the work image the per-frame remap writes into.
struct RemapTables
{
  int out_w = 0;
  int out_h = 0;
  cv::Mat remap1;  ///< CV_16SC2 integer source positions, out_h x out_w; (-2, -2) for none
  cv::Mat remap2;  ///< CV_16UC1 interpolation indices, out_h x out_w
  cv::Mat warped;  ///< CV_8UC3 work image, out_h x out_w, contents not initialised
};

/// Builds the tables for a w_img x h_img frame: inverse homography, fan and range mask, and
/// the lens distortion when `distortion` holds a coefficient other than 0 (up to 14, padded to
/// a length OpenCV takes). Output pixels without a source read wholly outside the frame, so
/// remap gives them the border colour without interpolating. Nothing when the homography gives
/// nothing. Throws std::runtime_error when the homography cannot be inverted, and passes on
/// what OpenCV throws.
std::optional<RemapTables> build_remap_tables(
  const OverheadGeometry & geometry, const Intrinsics & intrinsics,
  const std::optional<std::vector<double>> & distortion, int w_img, int h_img);

/// Whether any output pixel of the tables takes its value from inside a w_img x h_img frame;
/// tables without one give an all-black view.
bool tables_reach_frame(const RemapTables & tables, int w_img, int h_img);

/// Warps one decoded frame through the tables into tables.warped: bilinear, black where an
/// output pixel has no source.
void warp_frame(const cv::Mat & frame, RemapTables & tables);

}  // namespace korvane_control
