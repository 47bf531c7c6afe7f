#include "korvane_overhead_view/floor_geometry.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "korvane_common/image_codec.hpp"

namespace korvane_control
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
// Forward reach of the top source row, in output pixels.
constexpr double kMaxOutputPx = 1024.0;
// Largest lateral half-extent, in output pixels.
constexpr double kLateralLimitPx = 512.0;
constexpr double kMinExtentM = 0.08;
constexpr int kMinSize = 16;
constexpr int kFanPoints = 64;
// OpenCV's remap refuses images and maps of SHRT_MAX pixels or more along a side.
constexpr int kRemapLimit = SHRT_MAX - 1;
// Larger than any image: a range beyond it limits nothing, and the fan stays in int.
constexpr double kMaxFanRadius = 1 << 30;
// The fixed-point position of an output pixel without a source: two pixels before the frame's
// first column and row, so that no pixel of its 2 x 2 neighbourhood lies inside the frame.
const cv::Vec2s kWhollyOutside(-2, -2);

double radians(double degrees) {return degrees * (kPi / 180.0);}
double degrees(double radians) {return radians * (180.0 / kPi);}

// An output size from a real: at least 16, nothing when it does not fit an int.
std::optional<int> output_size(double pixels)
{
  const double size = std::max(static_cast<double>(kMinSize), std::ceil(pixels));
  if (!(size <= static_cast<double>(INT_MAX))) {
    return std::nullopt;
  }
  return static_cast<int>(size);
}

// The -1.0 that marks an output pixel without a source converts to the position (-1, -1) with
// no fraction. remap sees that position touch the frame (its neighbour (0, 0) is inside) and
// sends the pixel through its per-pixel border path, which costs several times its vector
// path, only to give it the border colour: all the weight lies on (-1, -1), outside. Over the
// half of the output that lies outside the fan this made the stored tables slower than a
// perspective warp. Moved one more pixel out, the entry takes the border colour at once; every
// output pixel stays the same.
void move_unsourced_outside(cv::Mat & remap1, const cv::Mat & remap2)
{
  for (int r = 0; r < remap1.rows; ++r) {
    cv::Vec2s * position = remap1.ptr<cv::Vec2s>(r);
    const std::uint16_t * fraction = remap2.ptr<std::uint16_t>(r);
    for (int c = 0; c < remap1.cols; ++c) {
      if (position[c][0] == -1 && position[c][1] == -1 && fraction[c] == 0) {
        position[c] = kWhollyOutside;
      }
    }
  }
}

}  // namespace

std::optional<FloorHomography> _build_homography(
  double fx, double fy, double cx, double cy, int img_w, int img_h, double camera_height,
  double cam_x_offset, double cam_y_offset, double camera_pitch_deg, double output_ppm)
{
  const double H = camera_height;
  // A NaN height or scale, and a focal length of 0, would leave every size undefined.
  if (!(H > 0) || !(output_ppm > 0) || !std::isfinite(H) || !std::isfinite(output_ppm) ||
    !std::isfinite(fx) || !std::isfinite(fy) || fx == 0.0 || fy == 0.0)
  {
    return std::nullopt;
  }
  // In this operand order a NaN pitch becomes 90 degrees.
  const double pitch = radians(std::max(0.0, std::min(90.0, camera_pitch_deg)));
  const double sin_p = std::sin(pitch);
  const double cos_p = std::cos(pitch);

  // The floor point seen through (u, v), or nothing when the ray does not fall to the floor.
  const auto project_to_floor = [&](double u, double v) -> std::optional<cv::Point2d> {
      const double x_norm = (u - cx) / fx;
      const double y_norm = (v - cy) / fy;
      const double ray_x = cos_p - y_norm * sin_p;
      const double ray_y = x_norm;
      const double ray_z = (-sin_p) - y_norm * cos_p;
      if (ray_z >= -1e-06) {
        return std::nullopt;
      }
      const double t = (-H) / ray_z;
      return cv::Point2d(cam_x_offset + t * ray_x, cam_y_offset + t * ray_y);
    };

  const double max_floor_m = kMaxOutputPx / std::max(output_ppm, 1.0);
  const double safe_margin = cos_p > 0.01 ?
    std::max(2.0, (H * fy) / (max_floor_m * cos_p)) : static_cast<double>(img_h);
  const double horizon_v = cy - fy * std::tan(pitch);
  const double top_v =
    std::max(0.0, std::min(static_cast<double>(img_h - 1), horizon_v + safe_margin));
  const double v_equator = sin_p > 0.01 ?
    cy + (fy * cos_p) / sin_p : static_cast<double>(img_h);
  const double bot_v = std::min(static_cast<double>(img_h), v_equator);
  if (top_v >= bot_v) {
    return std::nullopt;
  }

  const double w = img_w;
  const cv::Point2d src_points[] = {
    {0.0, top_v}, {w, top_v}, {w, bot_v}, {0.0, bot_v}, {cx, bot_v}, {cx, (top_v + bot_v) * 0.5}};
  std::vector<cv::Point2d> image_points;
  std::vector<cv::Point2d> floor_points;
  for (const cv::Point2d & p : src_points) {
    const auto floor = project_to_floor(p.x, p.y);
    if (floor && std::isfinite(floor->x) && std::isfinite(floor->y)) {
      image_points.push_back(p);
      floor_points.push_back(*floor);
    }
  }
  if (floor_points.size() < 4) {
    return std::nullopt;
  }

  double forward = floor_points[0].x - cam_x_offset;
  double lateral = std::fabs(floor_points[0].y - cam_y_offset);
  for (const cv::Point2d & f : floor_points) {
    forward = std::max(forward, f.x - cam_x_offset);
    lateral = std::max(lateral, std::fabs(f.y - cam_y_offset));
  }
  const double fwd_extent = std::max(kMinExtentM, forward);
  const double max_lateral_m = kLateralLimitPx / std::max(output_ppm, 1.0);
  const double max_y_extent = std::max(kMinExtentM, std::min(max_lateral_m, lateral));
  const auto out_w = output_size(fwd_extent * output_ppm);
  const auto out_h = output_size((max_y_extent * 2.0) * output_ppm);
  if (!out_w || !out_h) {
    return std::nullopt;
  }

  // Only the two arrays handed to the fit are single precision.
  std::vector<cv::Point2f> source;
  std::vector<cv::Point2f> dst_points;
  for (std::size_t i = 0; i < floor_points.size(); ++i) {
    source.emplace_back(static_cast<float>(image_points[i].x), static_cast<float>(image_points[i].y));
    dst_points.emplace_back(
      static_cast<float>((floor_points[i].x - cam_x_offset) * output_ppm),
      static_cast<float>((floor_points[i].y - cam_y_offset) * output_ppm + *out_h / 2.0));
  }
  cv::Mat H_mat = cv::findHomography(source, dst_points);
  if (H_mat.empty()) {
    return std::nullopt;
  }
  return FloorHomography{H_mat, *out_w, *out_h, top_v, bot_v};
}

int range_cropped_width(int out_w, double max_range_m, double output_ppm)
{
  if (!(max_range_m > 0)) {
    return out_w;
  }
  const double limit = std::max(static_cast<double>(kMinSize), std::trunc(max_range_m * output_ppm));
  return static_cast<int>(std::min(static_cast<double>(out_w), limit));
}

ViewFan view_fan(int out_w, int out_h, double max_range_m, double output_ppm, int w_img, double fx)
{
  const double hfov_half_deg = degrees(std::atan2(w_img / 2.0, fx));
  const cv::Point apex(0, out_h / 2);
  ViewFan fan;
  if (max_range_m > 0) {
    fan.radius = static_cast<int>(std::min(kMaxFanRadius, std::trunc(max_range_m * output_ppm)));
  } else {
    fan.radius = static_cast<int>(std::trunc(std::hypot(out_w, out_h / 2.0))) + 2;
  }
  fan.vertices.reserve(kFanPoints + 2);
  fan.vertices.push_back(apex);
  for (int i = 0; i <= kFanPoints; ++i) {
    // The order of the operations fixes the last bit of each angle.
    const double a = radians(-hfov_half_deg + 2.0 * hfov_half_deg * i / kFanPoints);
    fan.vertices.emplace_back(
      apex.x + static_cast<int>(std::trunc(fan.radius * std::cos(a))),
      apex.y + static_cast<int>(std::trunc(fan.radius * std::sin(a))));
  }
  return fan;
}

cv::Mat inverse_homography(const cv::Mat & H_mat)
{
  // invert gives 0 and a zero matrix for a singular matrix instead of throwing.
  cv::Mat inverse;
  if (cv::invert(H_mat, inverse, cv::DECOMP_LU) == 0.0 || !cv::checkRange(inverse)) {
    throw std::runtime_error("the floor homography is singular");
  }
  cv::Mat inv_h;
  inverse.convertTo(inv_h, CV_32F);
  return inv_h;
}

std::optional<RemapTables> build_remap_tables(
  const OverheadGeometry & geometry, const Intrinsics & intrinsics,
  const std::optional<std::vector<double>> & distortion, int w_img, int h_img)
{
  const auto homography = _build_homography(
    intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy, w_img, h_img,
    geometry.camera_height, geometry.cam_x_offset, geometry.cam_y_offset,
    geometry.camera_pitch_deg, geometry.output_ppm);
  if (!homography) {
    return std::nullopt;
  }
  const int out_h = homography->out_h;
  const int out_w = range_cropped_width(homography->out_w, geometry.max_range_m, geometry.output_ppm);
  // Checked before anything of the output size is allocated.
  if (out_w > kRemapLimit || out_h > kRemapLimit || w_img > kRemapLimit || h_img > kRemapLimit) {
    throw std::runtime_error(
      "output " + std::to_string(out_w) + "x" + std::to_string(out_h) + " or frame " +
      std::to_string(w_img) + "x" + std::to_string(h_img) + " exceeds the remap limit of " +
      std::to_string(kRemapLimit) + " pixels per side");
  }

  const ViewFan fan = view_fan(
    out_w, out_h, geometry.max_range_m, geometry.output_ppm, w_img, intrinsics.fx);
  cv::Mat valid_mask = cv::Mat::zeros(out_h, out_w, CV_8UC1);
  cv::fillPoly(valid_mask, std::vector<std::vector<cv::Point>>{fan.vertices}, cv::Scalar(255));

  const cv::Mat inv_h = inverse_homography(homography->H_mat);
  const float * k = inv_h.ptr<float>(0);

  // Single precision, in the written order of the sums.
  cv::Mat map_x(out_h, out_w, CV_32FC1, cv::Scalar(-1.0));
  cv::Mat map_y(out_h, out_w, CV_32FC1, cv::Scalar(-1.0));
  for (int r = 0; r < out_h; ++r) {
    float * mx = map_x.ptr<float>(r);
    float * my = map_y.ptr<float>(r);
    const float y = static_cast<float>(r);
    for (int c = 0; c < out_w; ++c) {
      const float x = static_cast<float>(c);
      const float denom = (k[6] * x + k[7] * y) + k[8];
      if (std::fabs(denom) > 1e-6f) {
        mx[c] = ((k[0] * x + k[1] * y) + k[2]) / denom;
        my[c] = ((k[3] * x + k[4] * y) + k[5]) / denom;
      }
    }
  }

  const bool distorted = distortion &&
    std::any_of(distortion->begin(), distortion->end(), [](double d) {return d != 0.0;});
  if (distorted) {
    const cv::Mat coefficients = korvane_common::distortion_row(*distortion);
    if (coefficients.empty()) {
      throw std::runtime_error(
        std::to_string(distortion->size()) + " distortion coefficients; at most 14 are taken");
    }
    const cv::Mat k_mat = (cv::Mat_<double>(3, 3) <<
      intrinsics.fx, 0.0, intrinsics.cx, 0.0, intrinsics.fy, intrinsics.cy, 0.0, 0.0, 1.0);
    cv::Mat undistort_x;
    cv::Mat undistort_y;
    cv::initUndistortRectifyMap(
      k_mat, coefficients, cv::noArray(), k_mat, cv::Size(w_img, h_img), CV_32FC1,
      undistort_x, undistort_y);
    cv::Mat map_x_distorted;
    cv::Mat map_y_distorted;
    cv::remap(undistort_x, map_x_distorted, map_x, map_y, cv::INTER_LINEAR,
      cv::BORDER_CONSTANT, cv::Scalar(-1.0));
    cv::remap(undistort_y, map_y_distorted, map_x, map_y, cv::INTER_LINEAR,
      cv::BORDER_CONSTANT, cv::Scalar(-1.0));
    map_x = map_x_distorted;
    map_y = map_y_distorted;
  }

  map_x.setTo(cv::Scalar(-1.0), valid_mask == 0);
  map_y.setTo(cv::Scalar(-1.0), valid_mask == 0);

  RemapTables tables;
  tables.out_w = out_w;
  tables.out_h = out_h;
  cv::convertMaps(map_x, map_y, tables.remap1, tables.remap2, CV_16SC2);
  move_unsourced_outside(tables.remap1, tables.remap2);
  tables.warped.create(out_h, out_w, CV_8UC3);
  return tables;
}

bool tables_reach_frame(const RemapTables & tables, int w_img, int h_img)
{
  for (int r = 0; r < tables.remap1.rows; ++r) {
    const cv::Vec2s * position = tables.remap1.ptr<cv::Vec2s>(r);
    for (int c = 0; c < tables.remap1.cols; ++c) {
      if (position[c][0] >= 0 && position[c][0] < w_img && position[c][1] >= 0 &&
        position[c][1] < h_img)
      {
        return true;
      }
    }
  }
  return false;
}

void warp_frame(const cv::Mat & frame, RemapTables & tables)
{
  cv::remap(frame, tables.warped, tables.remap1, tables.remap2, cv::INTER_LINEAR,
    cv::BORDER_CONSTANT, cv::Scalar());
}

}  // namespace korvane_control
