// AprilTag detection with pose per frame, on synthetic 640 x 480 frames holding 0, 1 and 4
// tags (36h11, 0.16 m, field-of-view camera model), each flat (a grey sheet) and as a camera
// would see it (texture, uneven light, lens blur and sensor noise), plus a textured frame of
// an upright tag facing the camera; one OpenCV thread:
// - detectAprilTags against the bare OpenCV calls it makes (grey, detectMarkers, and per tag
//   both IPPE-square solutions, the single-marker estimator and the reprojection of all three):
//   the cost of its records and bookkeeping, at most kOpenCvBound;
// - detectAprilTags against the old single solve (IPPE square alone, the single-marker
//   estimator only where it missed by more than 2 px): the cost of the pose choice, a figure;
// - detectAprilTags against the AprilTag 3 C library (one thread, no decimation,
//   estimate_tag_pose per detection) on the same frames, a figure for comparison.
// Each ratio is the best of several runs taken in turns with its reference (kOpenCvTurns for
// the bounded one, nine for the figures).
// Exit 1 when a detector misses a drawn tag or finds another, our pose of the facing tag is
// turned more than 5 degrees (or of another tag more than 30), or a ratio to OpenCV is above
// its bound.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <apriltag.h>
#include <apriltag_pose.h>
#include <tag36h11.h>
}

#include "bench_report.hpp"
#include "bench_timing.hpp"
#include "korvane_vision/tag_detection.hpp"
#include "rcutils/logging.h"
#include "synthetic_tags.hpp"
#include "warm_heap.hpp"

namespace
{

using namespace korvane_control;
using namespace korvane_control::testing;

constexpr double kTagSize = 0.16;
// The same OpenCV calls on both sides: measured at 0.93 to 1.04 as the best of 27 turns, and
// with the detection at twice its time 2.00 to 2.17; nine turns alone read 1.23 and 1.43 for
// one frame in some five runs of the program.
constexpr double kOpenCvBound = 1.35;
// Many turns, so that a spell in which one side was slow for several turns in a row is outdone
// by the others.
constexpr int kOpenCvTurns = 27;
constexpr int kOpenCvRepeats = 6;

MarkerPose poseAt(const cv::Vec3d & translation, const cv::Matx33d & turn)
{
  MarkerPose pose;
  pose.rotation = turn * facingRotation();
  pose.translation = translation;
  return pose;
}

struct Frame
{
  std::string name;
  cv::Mat image;
  std::vector<int> ids;  // the tags drawn, in ascending order
  bool facing = false;   // one tag, squarely facing the camera
};

struct DrawnTag
{
  int id;
  MarkerPose pose;
};

// A 640 x 480 BGR frame as a camera sees a room: light and shade at two scales, a faint tint,
// a few shapes, light falling off towards one corner. Fixed seed, so every run times the same
// frame.
cv::Mat texturedBackground(cv::RNG & rng)
{
  const auto smooth = [&rng](cv::Size cells, int type, double amplitude) {
      cv::Mat coarse(cells, type);
      rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(-amplitude), cv::Scalar::all(amplitude));
      cv::Mat out;
      cv::resize(coarse, out, cv::Size(640, 480), 0, 0, cv::INTER_CUBIC);
      return out;
    };
  cv::Mat shade = smooth({20, 15}, CV_32FC1, 45) + smooth({80, 60}, CV_32FC1, 15);
  cv::Mat shade3;
  cv::merge(std::vector<cv::Mat>{shade, shade, shade}, shade3);
  cv::Mat frame(480, 640, CV_32FC3, cv::Scalar(120, 125, 130));
  frame += shade3 + smooth({8, 6}, CV_32FC3, 10);
  for (int i = 0; i < 12; ++i) {
    const cv::Scalar shade = cv::Scalar::all(rng.uniform(40, 220));
    const cv::Point a(rng.uniform(0, 640), rng.uniform(0, 480));
    if (i % 2 == 0) {
      cv::line(frame, a, {rng.uniform(0, 640), rng.uniform(0, 480)}, shade, rng.uniform(1, 6));
    } else {
      cv::ellipse(
        frame, a, {rng.uniform(10, 60), rng.uniform(10, 60)}, rng.uniform(0, 180), 0, 360, shade,
        cv::FILLED);
    }
  }
  cv::Mat light(480, 640, CV_32FC3);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      light.at<cv::Vec3f>(y, x) = cv::Vec3f::all(1.1f - 0.4f * (x + y) / (640.0f + 480.0f));
    }
  }
  frame = frame.mul(light);
  cv::Mat out;
  frame.convertTo(out, CV_8UC3);
  return out;
}

// The lens's softness and the sensor's noise over a drawn frame.
void cameraNoise(cv::Mat & frame, cv::RNG & rng)
{
  cv::GaussianBlur(frame, frame, cv::Size(3, 3), 0.8);
  cv::Mat noise(frame.size(), CV_16SC3);
  rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(6));
  cv::Mat noisy;
  frame.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(frame, CV_8UC3);
}

std::vector<Frame> syntheticFrames(const cv::Mat & k)
{
  const cv::Ptr<cv::aruco::Dictionary> dictionary =
    cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
  const std::vector<DrawnTag> one = {{7, poseAt({0.2, -0.1, 1.5}, cameraAxisRotation(1, 20))}};
  // Four tags in the four quadrants, at different ranges and turns.
  const std::vector<DrawnTag> four = {
    {3, poseAt({-0.45, -0.3, 1.4}, cameraAxisRotation(1, 15))},
    {11, poseAt({0.4, -0.28, 1.3}, cameraAxisRotation(0, -20))},
    {25, poseAt({-0.35, 0.25, 1.1}, cameraAxisRotation(2, 10))},
    {40, poseAt({0.42, 0.3, 1.5}, cameraAxisRotation(1, -25))},
  };
  // Upright and squarely facing the camera at 1 m, centre at column 192.
  const double fx = k.at<double>(0, 0);
  const std::vector<DrawnTag> facing = {
    {19, poseAt({(192 - 320) / fx, 0, 1.0}, cv::Matx33d::eye())}};

  const auto drawn = [&](const std::string & name, cv::Mat background,
    const std::vector<DrawnTag> & tags) {
      Frame frame{name, background, {}};
      for (const DrawnTag & tag : tags) {
        drawMarkerAt(frame.image, dictionary, tag.id, kTagSize, tag.pose, k);
        frame.ids.push_back(tag.id);
      }
      std::sort(frame.ids.begin(), frame.ids.end());
      return frame;
    };
  std::vector<Frame> frames = {
    drawn("0 tags", greyFrame640(), {}),
    drawn("1 tag", greyFrame640(), one),
    drawn("4 tags", greyFrame640(), four),
  };
  cv::RNG rng(20240611);
  for (const auto & [name, tags] : std::vector<std::pair<std::string, std::vector<DrawnTag>>>{
      {"0 tags, camera-like", {}}, {"1 tag, camera-like", one}, {"4 tags, camera-like", four},
      {"facing tag, camera-like", facing}})
  {
    Frame frame = drawn(name, texturedBackground(rng), tags);
    cameraNoise(frame.image, rng);
    frames.push_back(frame);
  }
  frames.back().facing = true;
  return frames;
}

// The root mean square reprojection error of one pose over the corners.
double rmsError(
  const std::vector<cv::Point3f> & object, const std::vector<cv::Point2f> & quad,
  const cv::Vec3d & rvec, const cv::Vec3d & tvec, const cv::Mat & k, const cv::Mat & d)
{
  std::vector<cv::Point2f> projected;
  cv::projectPoints(object, rvec, tvec, k, d, projected);
  double sum = 0;
  for (std::size_t i = 0; i < quad.size(); ++i) {
    const cv::Point2f e = projected[i] - quad[i];
    sum += static_cast<double>(e.x) * e.x + static_cast<double>(e.y) * e.y;
  }
  return std::sqrt(sum / (2.0 * static_cast<double>(quad.size())));
}

// The OpenCV calls of detectAprilTags and nothing else: grey, markers, and per marker both
// IPPE-square solutions and the single-marker estimator, each reprojected.
std::vector<int> bareOpenCv(
  const cv::Mat & image, const cv::Ptr<cv::aruco::Dictionary> & dictionary,
  const cv::Ptr<cv::aruco::DetectorParameters> & parameters, const cv::Mat & k, const cv::Mat & d)
{
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  std::vector<int> ids;
  std::vector<std::vector<cv::Point2f>> corners;
  cv::aruco::detectMarkers(gray, dictionary, corners, ids, parameters);
  const float h = static_cast<float>(kTagSize / 2);
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  for (const auto & quad : corners) {
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    cv::solvePnPGeneric(object, quad, k, d, rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < rvecs.size() && j < tvecs.size(); ++j) {
      best = std::min(best, rmsError(object, quad, rvecs[j], tvecs[j], k, d));
    }
    std::vector<cv::Vec3d> r;
    std::vector<cv::Vec3d> t;
    cv::aruco::estimatePoseSingleMarkers(
      std::vector<std::vector<cv::Point2f>>{quad}, static_cast<float>(kTagSize), k, d, r, t);
    best = std::min(best, rmsError(object, quad, r[0], t[0], k, d));
  }
  return ids;
}

// The calls of the old single solve: IPPE square per marker and, where its best solution
// missed by more than 2 px, the single-marker estimator with a reprojection of its pose.
std::vector<int> oldSingleSolve(
  const cv::Mat & image, const cv::Ptr<cv::aruco::Dictionary> & dictionary,
  const cv::Ptr<cv::aruco::DetectorParameters> & parameters, const cv::Mat & k, const cv::Mat & d)
{
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  std::vector<int> ids;
  std::vector<std::vector<cv::Point2f>> corners;
  cv::aruco::detectMarkers(gray, dictionary, corners, ids, parameters);
  const float h = static_cast<float>(kTagSize / 2);
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  for (const auto & quad : corners) {
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    cv::Mat errors;
    cv::solvePnPGeneric(
      object, quad, k, d, rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE, cv::noArray(),
      cv::noArray(), errors);
    double best = std::numeric_limits<double>::infinity();
    for (int j = 0; j < errors.rows && j < static_cast<int>(tvecs.size()); ++j) {
      const double z = tvecs[static_cast<std::size_t>(j)].at<double>(2);
      if (z > 0) {
        best = std::min(best, static_cast<double>(errors.at<float>(j)));
      }
    }
    if (!(best <= 2.0)) {
      std::vector<cv::Vec3d> r;
      std::vector<cv::Vec3d> t;
      cv::aruco::estimatePoseSingleMarkers(
        std::vector<std::vector<cv::Point2f>>{quad}, static_cast<float>(kTagSize), k, d, r, t);
      rmsError(object, quad, r[0], t[0], k, d);
    }
  }
  return ids;
}

// The AprilTag 3 library's detector, one thread, full resolution.
class AprilTagLibrary
{
public:
  AprilTagLibrary()
  : family_(tag36h11_create()), detector_(apriltag_detector_create())
  {
    apriltag_detector_add_family(detector_, family_);
    detector_->nthreads = 1;
    detector_->quad_decimate = 1;
  }
  ~AprilTagLibrary()
  {
    apriltag_detector_destroy(detector_);
    tag36h11_destroy(family_);
  }
  AprilTagLibrary(const AprilTagLibrary &) = delete;
  AprilTagLibrary & operator=(const AprilTagLibrary &) = delete;

  std::vector<int> detect(const cv::Mat & image, const cv::Mat & k)
  {
    cv::cvtColor(image, gray_, cv::COLOR_BGR2GRAY);
    image_u8_t frame = {gray_.cols, gray_.rows, static_cast<int32_t>(gray_.step), gray_.data};
    zarray_t * detections = apriltag_detector_detect(detector_, &frame);
    std::vector<int> ids;
    for (int i = 0; i < zarray_size(detections); ++i) {
      apriltag_detection_t * detection = nullptr;
      zarray_get(detections, i, &detection);
      ids.push_back(detection->id);
      apriltag_detection_info_t info{
        detection, kTagSize, k.at<double>(0, 0), k.at<double>(1, 1), k.at<double>(0, 2),
        k.at<double>(1, 2)};
      apriltag_pose_t pose{nullptr, nullptr};
      estimate_tag_pose(&info, &pose);
      // The library exports no matrix destructor; each matrix is one allocation.
      std::free(pose.R);
      std::free(pose.t);
    }
    apriltag_detections_destroy(detections);
    return ids;
  }

private:
  apriltag_family_t * family_;
  apriltag_detector_t * detector_;
  cv::Mat gray_;
};

std::vector<int> sorted(std::vector<int> ids)
{
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string idText(const std::vector<int> & ids)
{
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(ids[i]);
  }
  return text + "]";
}

}  // namespace

int main()
{
  korvane_bench::report_title("vision_tags_bench",
    "AprilTag detection with pose against the bare OpenCV calls it makes, one thread");
  korvane_bench::keep_freed_memory();
  cv::setNumThreads(1);
  // The once-per-model INFO and the field-of-view WARN are not part of what is timed.
  if (rcutils_logging_set_logger_level("frame_inspector_node", RCUTILS_LOG_SEVERITY_ERROR) !=
    RCUTILS_RET_OK)
  {
    std::fprintf(stderr, "could not quieten the vision logger\n");
  }

  PipelineSettings settings;
  settings.config.tagSizeMeters = kTagSize;
  CameraModel camera;
  TagDetector detector;
  const PoseCameraModel model = camera.poseCameraModel(640, 480);
  const std::vector<Frame> frames = syntheticFrames(model.matrix);

  const cv::Ptr<cv::aruco::Dictionary> dictionary =
    cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
  const cv::Ptr<cv::aruco::DetectorParameters> parameters =
    cv::aruco::DetectorParameters::create();
  AprilTagLibrary library;

  bool ok = true;
  for (const Frame & frame : frames) {
    cv::Mat work = frame.image.clone();
    std::vector<int> ours;
    for (const TagDetection & tag :
      detector.detectAprilTags(work, "processed", false, settings, camera))
    {
      ours.push_back(tag.id);
      // Every tag drawn here faces the camera within 25 degrees; the facing one squarely.
      const double turned =
        std::max({std::fabs(tag.yaw), std::fabs(tag.pitch), std::fabs(tag.roll)});
      std::printf(
        "%s: tag %d yaw %.1f pitch %.1f roll %.1f deg\n", frame.name.c_str(), tag.id, tag.yaw,
        tag.pitch, tag.roll);
      const double limit = frame.facing ? 5.0 : 30.0;
      char what[96];
      std::snprintf(what, sizeof(what), "%s: tag %d turned at most %.0f degrees",
        frame.name.c_str(), tag.id, limit);
      ok &= korvane_bench::report_check(what, turned <= limit);
    }
    const std::vector<int> opencvIds =
      bareOpenCv(frame.image, dictionary, parameters, model.matrix, model.distortion);
    const std::vector<int> libraryIds = library.detect(frame.image, model.matrix);
    std::printf(
      "%s: ids drawn %s, ours %s, OpenCV %s, AprilTag library %s\n", frame.name.c_str(),
      idText(frame.ids).c_str(), idText(sorted(ours)).c_str(), idText(sorted(opencvIds)).c_str(),
      idText(sorted(libraryIds)).c_str());
    ok &= korvane_bench::report_check(
      (frame.name + ": every detector found the drawn tags and no other").c_str(),
      sorted(ours) == frame.ids && sorted(opencvIds) == frame.ids &&
      sorted(libraryIds) == frame.ids);

    const auto detect = [&] {
        cv::Mat image = frame.image;
        detector.detectAprilTags(image, "processed", false, settings, camera);
      };
    const std::string opencvLabel = frame.name + ", detectAprilTags vs bare OpenCV calls";
    const korvane_control::bench::BestOfTurns best = korvane_control::bench::compareBestOfTurns(
      opencvLabel.c_str(), detect,
      [&] {bareOpenCv(frame.image, dictionary, parameters, model.matrix, model.distortion);},
      kOpenCvTurns, kOpenCvRepeats);
    ok &= korvane_bench::report_ratio((frame.name + ": detectAprilTags / bare OpenCV").c_str(),
      best.ratio, kOpenCvBound);
    const std::string oldLabel = frame.name + ", detectAprilTags vs the old single solve";
    korvane_bench::report_figure((frame.name + ": detectAprilTags / old single solve").c_str(),
      korvane_control::bench::compareBestOfTurns(
        oldLabel.c_str(), detect,
        [&] {oldSingleSolve(frame.image, dictionary, parameters, model.matrix, model.distortion);})
      .ratio, "the cost of the pose choice");
    const std::string libraryLabel = frame.name + ", detectAprilTags vs AprilTag library";
    korvane_bench::report_figure((frame.name + ": detectAprilTags / AprilTag library").c_str(),
      korvane_control::bench::compareBestOfTurns(
        libraryLabel.c_str(), detect, [&] {library.detect(frame.image, model.matrix);}).ratio,
      "another detector, for comparison");
  }
  return ok ? 0 : 1;
}
