#include "korvane_common/calibration_rule.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>

namespace korvane_common
{
namespace
{

// The span of frame sizes one side may have: the stated size, or any from 1 to the widest.
struct SideRange
{
  double narrowest;
  double widest;
};

SideRange side_range(const std::optional<double> & stated)
{
  if (stated) {
    return {*stated, *stated};
  }
  return {1.0, static_cast<double>(kWidestFrame)};
}

bool whole_frame_side(double side)
{
  return std::isfinite(side) && side >= 1.0 && side <= kWidestFrame && std::floor(side) == side;
}

bool focal_ok(double f, const SideRange & side)
{
  return std::isfinite(f) && f > 0.0 && f >= side.narrowest / 100.0 && f <= side.widest * 100.0;
}

bool centre_ok(double c, const SideRange & side)
{
  return std::isfinite(c) && std::fabs(c) <= side.widest * 10.0;
}

// The shortest text that reads back as `value` ("64000.01", "4097", "1e+300"), so that a
// refused value never reads like an accepted neighbour.
std::string shortest_text(double value)
{
  if (std::isnan(value)) {
    return "nan";
  }
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

std::optional<CalibrationProblem> calibration_problem(
  double fx, double fy, double cx, double cy, const StatedSize & size,
  const std::vector<double> & distortion)
{
  if (size.width && !whole_frame_side(*size.width)) {
    return CalibrationProblem{"image_width", *size.width, {}};
  }
  if (size.height && !whole_frame_side(*size.height)) {
    return CalibrationProblem{"image_height", *size.height, {}};
  }
  const SideRange width = side_range(size.width);
  const SideRange height = side_range(size.height);
  if (!focal_ok(fx, width)) {
    return CalibrationProblem{"fx", fx, {}};
  }
  if (!focal_ok(fy, height)) {
    return CalibrationProblem{"fy", fy, {}};
  }
  if (!centre_ok(cx, width)) {
    return CalibrationProblem{"cx", cx, {}};
  }
  if (!centre_ok(cy, height)) {
    return CalibrationProblem{"cy", cy, {}};
  }
  for (std::size_t i = 0; i < distortion.size(); ++i) {
    const double d = distortion[i];
    if (!std::isfinite(d) || std::fabs(d) > 10.0) {
      return CalibrationProblem{"distortion_coefficients[" + std::to_string(i) + "]", d, {}};
    }
  }
  return std::nullopt;
}

std::optional<std::string> intrinsics_problem(
  const cv::Mat & matrix, const cv::Mat & distortion, int width, int height)
{
  const double fx = matrix.at<double>(0, 0);
  const double skew = matrix.at<double>(0, 1);
  const double cx = matrix.at<double>(0, 2);
  const double fy = matrix.at<double>(1, 1);
  const double cy = matrix.at<double>(1, 2);
  // A principal point beside the frame passes the calibration rule (ten widths), yet puts
  // every tag metres to the side and aims the bird's-eye view beside the floor it sees.
  if (!(cx >= 0.0 && cx <= width)) {
    return describe({"cx", cx, {}});
  }
  if (!(cy >= 0.0 && cy <= height)) {
    return describe({"cy", cy, {}});
  }
  // The frame's corners and edge midpoints, clockwise from the top left, as ideal rays through
  // the lens model: a model that sends them to infinity or folds an edge back on itself puts
  // image points on the wrong side (PnP solves on corners moved there, the bird's-eye tables
  // take the floor from the wrong pixels).
  const double w = width;
  const double h = height;
  const cv::Point2d frame[] = {
    {0, 0}, {w / 2, 0}, {w, 0}, {w, h / 2}, {w, h}, {w / 2, h}, {0, h}, {0, h / 2}};
  std::vector<cv::Point3d> rays;
  for (const cv::Point2d & p : frame) {
    const double y = (p.y - cy) / fy;
    rays.emplace_back((p.x - cx - skew * y) / fx, y, 1.0);
  }
  const std::string folded = "distortion_coefficients, which fold the frame's edges over";
  std::vector<cv::Point2d> mapped;
  try {
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), matrix, distortion, mapped);
  } catch (const cv::Exception &) {
    return folded;
  }
  if (mapped.size() != rays.size()) {
    return folded;
  }
  for (const cv::Point2d & p : mapped) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      return folded;
    }
  }
  const auto increasing = [](double a, double b, double c) {return a < b && b < c;};
  enum {TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left};
  const auto & m = mapped;
  const bool ordered =
    increasing(m[TopLeft].x, m[Top].x, m[TopRight].x) &&
    increasing(m[BottomLeft].x, m[Bottom].x, m[BottomRight].x) &&
    increasing(m[TopLeft].y, m[Left].y, m[BottomLeft].y) &&
    increasing(m[TopRight].y, m[Right].y, m[BottomRight].y);
  if (!ordered) {
    return folded;
  }
  return std::nullopt;
}

std::string describe(const CalibrationProblem & problem)
{
  return problem.field + "=" + (problem.word.empty() ? shortest_text(problem.value) : problem.word);
}

}  // namespace korvane_common
