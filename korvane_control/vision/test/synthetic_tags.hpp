// Camera frames with markers drawn at a known pose, for the detection tests and benchmarks.
#pragma once

#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace korvane_control::testing
{

// The field-of-view camera matrix of a 640 x 480 frame.
inline cv::Mat fovMatrix640()
{
  return (cv::Mat_<double>(3, 3) << 320 / 0.6618855611956914, 0, 320, 0,
         240 / 0.5051363480895523, 240, 0, 0, 1);
}

// Rotation of a marker squarely facing the camera, upright: its x along the camera's x, its
// y (up on the print) along the camera's -y, its z (out of the face) towards the camera.
inline cv::Matx33d facingRotation() {return cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);}

// Rotation by `degrees` about one camera axis (0: x right, 1: y down, 2: z ahead).
inline cv::Matx33d cameraAxisRotation(int axis, double degrees)
{
  cv::Vec3d rvec(0, 0, 0);
  rvec[axis] = degrees * CV_PI / 180.0;
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  return r;
}

struct MarkerPose
{
  cv::Matx33d rotation = facingRotation();
  cv::Vec3d translation{0, 0, 1};  // camera optical frame, metres
};

// The four corners of a marker of side `size` at `pose`, projected with `k` (no distortion),
// in the detector's order: top-left, top-right, bottom-right, bottom-left as printed.
inline std::vector<cv::Point2f> projectedCorners(
  double size, const MarkerPose & pose, const cv::Mat & k)
{
  const float h = static_cast<float>(size / 2);
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  cv::Vec3d rvec;
  cv::Rodrigues(pose.rotation, rvec);
  std::vector<cv::Point2f> corners;
  cv::projectPoints(object, rvec, pose.translation, k, cv::noArray(), corners);
  return corners;
}

// Draws marker `id` with a white quiet zone of two cells into `frame` (grey or BGR) so that
// the marker's outer pixel edges land on its projected corners.
inline void drawMarkerAt(
  cv::Mat & frame, const cv::Ptr<cv::aruco::Dictionary> & dictionary, int id, double size,
  const MarkerPose & pose, const cv::Mat & k)
{
  const int cells = dictionary->markerSize + 2;
  const int cell = 4;
  const int side = cells * cell;
  const int margin = 2 * cell;
  cv::Mat marker;
  cv::aruco::drawMarker(dictionary, id, side, marker, 1);
  cv::Mat printed(side + 2 * margin, side + 2 * margin, CV_8UC1, cv::Scalar(255));
  marker.copyTo(printed(cv::Rect(margin, margin, side, side)));
  if (frame.channels() == 3) {
    cv::cvtColor(printed, printed, cv::COLOR_GRAY2BGR);
  }
  const float lo = margin - 0.5f;
  const float hi = margin + side - 0.5f;
  const std::vector<cv::Point2f> source = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
  // The quiet zone is part of the print: map the whole sheet through the same homography.
  const cv::Mat h = cv::getPerspectiveTransform(source, projectedCorners(size, pose, k));
  cv::warpPerspective(
    printed, frame, h, frame.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
}

inline cv::Mat greyFrame640() {return cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128));}

}  // namespace korvane_control::testing
